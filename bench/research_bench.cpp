// 200 prospect researches against local fakes of the search service and of the model, 20 in
// flight at once, every fake answer arriving after 50 ms: the total wall time and the longest
// stall of the event loop (a 1 ms ticker on the loop measures how late it wakes). Each prospect
// has its own company, so nothing is served from the research cache. One research's sequential
// latency is measured beside it (10 researches one at a time). Goal: wall time near 200 x that
// latency / 20 (`batch_goal_ms`), and no stall over 5 ms; the idle-loop figure gives the stall
// this machine causes by itself. `loop_cpu_ms` is the processor time the loop's thread spent on
// the batch: the work that, arriving in bursts, makes the stalls (and varies little with the
// machine's load, unlike the stall itself).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "bench/support/research_fakes.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/db/engine.h"
#include "vokmar/llm/chat_client.h"
#include "vokmar/research/research_prospect.h"
#include "vokmar/search/search_service.h"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using vokmar::testing::FakeHttpServer;

constexpr int kResearches = 200;
constexpr int kInFlight = 20;
constexpr std::chrono::milliseconds kLatency{50};

// Processor time of the calling thread.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The fakes of the search service and of the model, answering after kLatency, and the real
// clients pointed at them.
struct Fakes {
  const std::string search_body = vokmar::bench::organic_results_body();
  const std::string model_body = vokmar::bench::research_tool_completion();
  FakeHttpServer search_server{
      [this](const FakeHttpServer::Request&) { return vokmar::bench::delayed(search_body, kLatency); }};
  FakeHttpServer model_server{
      [this](const FakeHttpServer::Request&) { return vokmar::bench::delayed(model_body, kLatency); }};
  std::shared_ptr<vokmar::search::SerperClient> search;
  std::unique_ptr<vokmar::llm::HttpLLMClient> llm_client;
  vokmar::llm::HttpLLMClient& llm;

  Fakes() : search(make_search()), llm_client(make_llm()), llm(*llm_client) {}
  ~Fakes() {
    ::unsetenv("SERPER_API_KEY");
    vokmar::clear_settings_cache();
  }

 private:
  std::shared_ptr<vokmar::search::SerperClient> make_search() {
    vokmar::core::log::set_sink(std::make_shared<vokmar::bench::NullSink>());
    ::setenv("SERPER_API_KEY", "bench-key", 1);
    vokmar::clear_settings_cache();
    vokmar::search::SerperClientOptions options;
    options.direct_url = search_server.base_url() + "/search";
    return vokmar::search::make_search_client(std::move(options));
  }
  std::unique_ptr<vokmar::llm::HttpLLMClient> make_llm() {
    return std::make_unique<vokmar::llm::HttpLLMClient>(
        vokmar::llm::direct_route(model_server.base_url() + "/v1", "sk-bench", "", ""),
        [] { return vokmar::llm::ModelNames{"gen", "research"}; }, [] { return std::string(); },
        vokmar::llm::chat_transport());
  }
};

// `count` prospects, each with a company of its own (so nothing comes from the research cache).
std::vector<vokmar::models::Prospect> seed_prospects(int count) {
  std::vector<vokmar::models::Prospect> prospects;
  vokmar::db::session_scope([&](vokmar::db::Session& s) {
    for (int i = 0; i < count; ++i) {
      vokmar::models::Prospect p;
      p.campaign_id = "c";
      p.full_name = "Persona " + std::to_string(i);
      p.email = "persona" + std::to_string(i) + "@azienda" + std::to_string(i) + ".it";
      p.company_name = "Azienda " + std::to_string(i) + " Srl";
      p.category = "cliente";
      s.insert(p);
      prospects.push_back(p);
    }
  });
  return prospects;
}

// The same ticker on an idle loop for 3 s: the stall the machine itself causes (scheduling under
// load), to read the figures above against.
void BM_IdleLoopStall(benchmark::State& state) {
  double stall_ms = 0;
  for (auto _ : state) {
    asio::io_context loop;
    std::chrono::steady_clock::duration worst{};
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
          std::function<bool()> going = [end] { return std::chrono::steady_clock::now() < end; };
          co_await vokmar::bench::tick_stalls(worst, going);
        },
        asio::detached);
    loop.run();
    stall_ms = std::chrono::duration<double, std::milli>(worst).count();
  }
  state.counters["max_stall_ms"] = stall_ms;
}
BENCHMARK(BM_IdleLoopStall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResearchBatch(benchmark::State& state) {
  const std::string window = state.range(0) == 0 ? "none" : "6m";
  Fakes fakes;

  double wall_ms = 0, stall_ms = 0, loop_cpu_ms = 0;
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vokmar::testing::TempDatabase db;
    std::vector<vokmar::models::Prospect> prospects = seed_prospects(kResearches);
    state.ResumeTiming();

    asio::io_context loop;
    std::atomic<int> next{0};
    int running = kInFlight;
    bool done = false;
    std::chrono::steady_clock::duration worst{};
    const vokmar::research::ResearchOptions research_options{true, window};
    const auto start = std::chrono::steady_clock::now();
    for (int w = 0; w < kInFlight; ++w) {
      asio::co_spawn(
          loop,
          [&]() -> asio::awaitable<void> {
            for (int i = next++; i < kResearches; i = next++) {
              try {
                vokmar::research::ResearchRequest request;
                request.options = research_options;
                auto call = vokmar::research::research_prospect(prospects[static_cast<std::size_t>(i)], nullptr,
                                                                fakes.llm, *fakes.search, std::move(request));
                co_await std::move(call);
              } catch (const std::exception&) {
                ++failures;
              }
            }
            if (--running == 0) done = true;
          },
          asio::detached);
    }
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          std::function<bool()> going = [&done] { return !done; };
          co_await vokmar::bench::tick_stalls(worst, going);
        },
        asio::detached);
    const double cpu_before = thread_cpu_ms();
    loop.run();
    loop_cpu_ms = thread_cpu_ms() - cpu_before;
    wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    stall_ms = std::chrono::duration<double, std::milli>(worst).count();
  }
  state.counters["wall_ms"] = wall_ms;
  state.counters["max_stall_ms"] = stall_ms;
  state.counters["loop_cpu_ms"] = loop_cpu_ms;
  state.counters["failures"] = failures;
  state.counters["search_calls"] = static_cast<double>(fakes.search_server.requests().size());
}

// One research at a time (same fakes, same prospects): the sequential latency of one research,
// which the batch above is measured against (goal: 200 x this / 20).
void BM_OneResearchAtATime(benchmark::State& state) {
  const std::string window = state.range(0) == 0 ? "none" : "6m";
  Fakes fakes;
  constexpr int kSequential = 10;
  vokmar::testing::TempDatabase db;
  std::vector<vokmar::models::Prospect> prospects = seed_prospects(kSequential);
  double mean_ms = 0;
  for (auto _ : state) {
    asio::io_context loop;
    const vokmar::research::ResearchOptions research_options{true, window};
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          for (auto& prospect : prospects) {
            vokmar::research::ResearchRequest request;
            request.options = research_options;
            auto call = vokmar::research::research_prospect(prospect, nullptr, fakes.llm, *fakes.search, std::move(request));
            co_await std::move(call);
          }
        },
        asio::detached);
    loop.run();
    mean_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kSequential;
  }
  state.counters["research_ms"] = mean_ms;
  state.counters["batch_goal_ms"] = mean_ms * kResearches / kInFlight;
}
BENCHMARK(BM_OneResearchAtATime)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0: no time window (three searches, then the model); 1: six months (a fourth search).
BENCHMARK(BM_ResearchBatch)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
