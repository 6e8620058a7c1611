// One publish to 1, 100 and 1,000 subscribers; and the CPU that 1,000 idle streams use between
// pings. Run: build/rel/bench_broadcaster_bench
#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vokmar/core/log/log.h"
#include "vokmar/http/broadcaster.h"
#include "vokmar/http/event_stream.h"

namespace {

namespace asio = boost::asio;
using vokmar::http::EventBroadcaster;

void BM_PublishToSubscribers(benchmark::State& state) {
  asio::io_context io;
  EventBroadcaster b(io.get_executor(), 0);
  std::vector<vokmar::http::SubscriberQueuePtr> queues;
  for (int i = 0; i < state.range(0); ++i) queues.push_back(b.subscribe("camp"));
  boost::json::object data{
      {"done", 10}, {"total", 200}, {"prospect_id", "3f6c2a1e-0000-4000-8000-000000000000"}};
  for (auto _ : state) {
    b.publish_sync("camp", vokmar::http::make_run_event("progress", data));
    state.PauseTiming();
    for (auto& q : queues) q->try_pop();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PublishToSubscribers)->Arg(1)->Arg(100)->Arg(1000);

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// 1,000 streams wait for records that never come; the loop runs for two seconds of wall time.
void BM_IdleStreamsCpu(benchmark::State& state) {
  for (auto _ : state) {
    auto owner = std::make_unique<asio::io_context>();
    asio::io_context& io = *owner;
    EventBroadcaster b(io.get_executor());
    vokmar::http::StreamWriter write = [](std::string_view) -> asio::awaitable<bool> { co_return true; };
    for (int i = 0; i < 1000; ++i) {
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            vokmar::http::Subscription sub(b, "camp");
            co_await vokmar::http::pump_run_events(sub, write);
          },
          asio::detached);
    }
    io.poll();  // all streams subscribed and waiting
    double before = cpu_seconds();
    io.run_for(std::chrono::seconds(2));
    double used = cpu_seconds() - before;
    state.counters["cpu_ms_per_2s_idle"] = used * 1000;
    io.stop();
    owner.reset();  // suspended streams unsubscribe while the broadcaster still exists
  }
}
BENCHMARK(BM_IdleStreamsCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Debug events of subscribe/unsubscribe would dominate; measure the broadcaster alone.
  class Quiet : public vokmar::core::log::Sink {
    void write(std::string_view, vokmar::core::log::Event) override {}
  };
  vokmar::core::log::set_sink(std::make_shared<Quiet>());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
