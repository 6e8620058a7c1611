// A companies-mode scout run over 300 local company sites (fake search in pages of 100, the
// dry model answer of one query, concurrency 12, no pause, a fresh in-memory domain cache each
// round) against tests/support/scout_sites.py, beside the floor: the same 300 sites read by the
// same site fetcher 12 at a time without the engine, each with the same stop predicate so that
// both read the same pages, in the same run. A 1 ms ticker on the loop measures its longest
// stall during each. Three rounds alternating, the best of each counts.
// Goals: `ratio` (run wall time / floor wall time) at most 1.2; `stall_ratio` (the run's longest
// stall / the floor's) at most 3.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bench/support/research_fakes.h"
#include "tests/support/fake_web_search.h"
#include "tests/support/scout_site_farm.h"
#include "tests/support/scout_sites.h"
#include "tests/support/temp_dir.h"
#include "vokmar/core/scout/cache.h"
#include "vokmar/core/scout/engine.h"
#include "vokmar/core/scout/fetcher.h"
#include "vokmar/core/scout/stop_rule.h"
#include "vokmar/scout/page_client.h"

namespace {

namespace asio = boost::asio;
namespace cs = vokmar::core::scout;
using Clock = std::chrono::steady_clock;

constexpr int kSites = 300;
constexpr int kAtOnce = 12;
constexpr int kMaxPages = 6;
const std::string kAgent = "VokmarScout/1.0 (+https://vokmar.example/bot)";

struct Outcome {
  double wall_s = 0;
  double stall_ms = 0;
  std::size_t pages = 0;  // pages read (floor) or contacts found (run)
};

// Runs `work` on a fresh loop with the ticker beside it.
template <class Work>
Outcome timed(Work work) {
  asio::io_context loop;
  bool going = true;
  Clock::duration worst{};
  Outcome out;
  asio::co_spawn(loop, vokmar::bench::tick_stalls(worst, [&] { return going; }), asio::detached);
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        auto whole = work(out);
        co_await std::move(whole);
        going = false;
      },
      asio::detached);
  const auto start = Clock::now();
  loop.run();
  out.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  out.stall_ms = std::chrono::duration<double, std::milli>(worst).count();
  return out;
}

std::shared_ptr<cs::SiteFetcher> new_fetcher(const vokmar::scout::PageClientOptions& options) {
  return std::make_shared<cs::SiteFetcher>(kAgent, 0.0, std::make_shared<vokmar::scout::CurlPageClient>(options));
}

cs::CandidateCompany company(int i) {
  return {"Ditta Rossi " + std::to_string(i), vokmar::testing::farm_host(i), vokmar::testing::farm_url(i)};
}

void BM_ScoutRunAgainstBareReading(benchmark::State& state) {
  vokmar::core::log::set_sink(std::make_shared<vokmar::bench::NullSink>());
  vokmar::testing::TempDir dir("scout-run-bench");
  vokmar::testing::write_company_sites(dir.path() / "sites", kSites, 120);
  vokmar::testing::ScoutSites sites(dir.path() / "sites");
  const vokmar::scout::PageClientOptions options = sites.client_options();

  const auto run_engine = [&] {
    return timed([&](Outcome& out) -> asio::awaitable<void> {
      auto search = std::make_shared<vokmar::testing::FakeWebSearch>();
      for (int page = 1; page <= 3; ++page)
        search->pages[{"q1", page}] = vokmar::testing::farm_results(100 * (page - 1) + 1, 100 * page);
      cs::ScoutParams params;
      params.max_companies = kSites;
      params.max_pages_per_site = kMaxPages;
      params.concurrency = kAtOnce;
      cs::ScoutRunPorts ports{
          .search = search,
          .llm_complete = [](std::string) -> asio::awaitable<std::string> { co_return R"({"queries": ["q1"]})"; },
          .fetcher = new_fetcher(options),
          .read_prompt = [](std::string_view) { return std::string("ISTRUZIONI"); },
          .on_progress = [](const cs::ScoutProgress&) {},
          .stop_event = std::make_shared<cs::StopSignal>(),
          .domain_cache = std::make_shared<cs::InMemoryDomainCache>(),
      };
      auto whole = cs::run_scout_core(params, std::move(ports));
      out.pages = (co_await std::move(whole)).size();
    });
  };
  const auto run_floor = [&] {
    return timed([&](Outcome& out) -> asio::awaitable<void> {
      auto fetcher = new_fetcher(options);
      int next = 1;
      int readers = kAtOnce;
      asio::steady_timer all_done(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      for (int r = 0; r < kAtOnce; ++r)
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [&]() -> asio::awaitable<void> {
              while (next <= kSites) {
                const int i = next++;
                cs::FetchOptions fetch{{}, cs::_should_stop_for(company(i))};
                auto visit = fetcher->fetch_pages(vokmar::testing::farm_url(i), kMaxPages, std::move(fetch));
                out.pages += (co_await std::move(visit)).size();
              }
              if (--readers == 0) all_done.cancel();
            },
            asio::detached);
      auto wait = all_done.async_wait(asio::as_tuple(asio::use_awaitable));
      co_await std::move(wait);
    });
  };

  for (auto _ : state) {
    std::size_t requests_before = sites.requests().size();
    Outcome engine = run_engine();
    const std::size_t engine_requests = sites.requests().size() - requests_before;
    requests_before = sites.requests().size();
    Outcome floor = run_floor();
    const std::size_t floor_requests = sites.requests().size() - requests_before;
    for (int round = 0; round < 2; ++round) {
      const Outcome e = run_engine();
      const Outcome f = run_floor();
      engine.wall_s = std::min(engine.wall_s, e.wall_s);
      engine.stall_ms = std::min(engine.stall_ms, e.stall_ms);
      floor.wall_s = std::min(floor.wall_s, f.wall_s);
      floor.stall_ms = std::min(floor.stall_ms, f.stall_ms);
    }
    state.SetIterationTime(engine.wall_s);
    state.counters["sites"] = kSites;
    state.counters["contacts"] = static_cast<double>(engine.pages);
    state.counters["run_requests"] = static_cast<double>(engine_requests);
    state.counters["floor_requests"] = static_cast<double>(floor_requests);
    state.counters["floor_pages"] = static_cast<double>(floor.pages);
    state.counters["run_wall_s"] = engine.wall_s;
    state.counters["floor_wall_s"] = floor.wall_s;
    state.counters["ratio"] = engine.wall_s / floor.wall_s;
    state.counters["run_stall_ms"] = engine.stall_ms;
    state.counters["floor_stall_ms"] = floor.stall_ms;
    state.counters["stall_ratio"] = engine.stall_ms / floor.stall_ms;
  }
}
BENCHMARK(BM_ScoutRunAgainstBareReading)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
