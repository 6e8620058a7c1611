// One SiteFetcher reading 333 local company sites (robots file, home page, three linked pages,
// the sitemap and two pages it lists: about 2,000 pages and 2,700 requests), 12 sites at a time,
// no pause, against tests/support/scout_sites.py; beside it the floor: the very requests the
// server logged, sent straight through net::CurlTransport::send_async with the same options,
// 12 at a time, in the same run. Each side runs three times, alternating; the best of each counts.
// Goal: `ratio` (fetcher wall time / floor wall time) at most 1.3. Printed beside it: the pages
// per second of each (`pages_per_s`, `floor_pages_per_s`: answers 200 per second of the floor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/support/scout_sites.h"
#include "tests/support/temp_dir.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/fetcher.h"
#include "vokmar/net/async_http.h"
#include "vokmar/scout/page_client.h"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int kSites = 333;
constexpr int kAtOnce = 12;
constexpr int kMaxPages = 6;

std::string page(const std::string& title, const std::string& links) {
  std::string filler;
  for (int i = 0; i < 120; ++i)
    filler += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.</p>\n";
  return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>" + links + filler +
         "</body></html>\n";
}

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void make_sites(const std::filesystem::path& root) {
  for (int i = 0; i < kSites; ++i) {
    const std::string host = "sito" + std::to_string(i) + ".bench.test";
    const std::filesystem::path dir = root / host;
    write(dir / "robots.txt", "User-agent: *\nDisallow: /privato\nSitemap: http://" + host + "/sitemap.xml\n");
    write(dir / "index.html", page("Home", "<a href=\"/contatti\">Contatti</a> <a href=\"/chi-siamo\">Chi siamo</a> "
                                           "<a href=\"/team\">Team</a> <a href=\"/blog/notizia\">Blog</a> "
                                           "<a href=\"/privato/staff\">Staff</a>"));
    for (const char* p : {"contatti", "chi-siamo", "team", "persone", "dove-siamo"})
      write(dir / (std::string(p) + ".html"), page(p, ""));
    write(dir / "sitemap.xml", "<?xml version=\"1.0\"?>\n<urlset>\n<url><loc>http://" + host +
                                   "/persone</loc></url>\n<url><loc>http://" + host +
                                   "/dove-siamo</loc></url>\n<url><loc>http://" + host + "/</loc></url>\n</urlset>\n");
  }
}

// Runs `work(i)` for i in [0, n), `kAtOnce` at a time, on one event loop; returns the wall time.
template <class Work>
double run_pool(int n, Work work) {
  asio::io_context loop;
  int next = 0;
  for (int w = 0; w < kAtOnce; ++w) {
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          while (next < n) {
            const int i = next++;
            co_await work(i);
          }
        },
        asio::detached);
  }
  const auto start = Clock::now();
  loop.run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_SiteFetcherAgainstFloor(benchmark::State& state) {
  vokmar::core::log::set_sink(nullptr);
  vokmar::testing::TempDir dir("scout-bench");
  make_sites(dir.path() / "sites");
  vokmar::testing::ScoutSites sites(dir.path() / "sites");
  const vokmar::scout::PageClientOptions options = sites.client_options();
  const std::string agent = "VokmarScout/1.0 (+https://vokmar.example/bot)";

  std::size_t pages = 0;
  const auto fetch_all = [&] {
    auto fetcher = std::make_shared<vokmar::core::scout::SiteFetcher>(
        agent, 0.0, std::make_shared<vokmar::scout::CurlPageClient>(options));
    pages = 0;
    return run_pool(kSites, [&](int i) -> asio::awaitable<void> {
      auto visit = fetcher->fetch_pages("http://sito" + std::to_string(i) + ".bench.test", kMaxPages);
      pages += (co_await std::move(visit)).size();
    });
  };

  for (auto _ : state) {
    const std::size_t logged_before = sites.requests().size();
    double best_fetch = fetch_all();
    const auto logged = sites.requests();
    std::vector<std::string> urls;
    for (std::size_t i = logged_before; i < logged.size(); ++i)
      urls.push_back("http://" + logged[i].host + logged[i].path);

    auto transport = std::make_shared<vokmar::net::CurlTransport>(vokmar::scout::page_client_http_options(options));
    std::size_t answered = 0;
    const auto floor_all = [&] {
      answered = 0;
      return run_pool(static_cast<int>(urls.size()), [&](int i) -> asio::awaitable<void> {
        auto exchange = vokmar::net::async_send(
            transport, vokmar::scout::page_http_request({urls[i], agent, vokmar::core::scout::MAX_BYTES}));
        const auto r = co_await std::move(exchange);
        answered += r.status == 200;
      });
    };
    double best_floor = floor_all();
    for (int round = 0; round < 2; ++round) {
      best_fetch = std::min(best_fetch, fetch_all());
      best_floor = std::min(best_floor, floor_all());
    }
    state.SetIterationTime(best_fetch);
    state.counters["sites"] = kSites;
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["requests"] = static_cast<double>(urls.size());
    state.counters["floor_answered_200"] = static_cast<double>(answered);
    state.counters["fetch_wall_s"] = best_fetch;
    state.counters["floor_wall_s"] = best_floor;
    state.counters["ratio"] = best_fetch / best_floor;
    state.counters["pages_per_s"] = static_cast<double>(pages) / best_fetch;
    state.counters["floor_pages_per_s"] = static_cast<double>(answered) / best_floor;
  }
}
BENCHMARK(BM_SiteFetcherAgainstFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
