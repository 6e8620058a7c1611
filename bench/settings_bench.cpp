// get_settings() after the first load must cost no more than reading a cached pointer, also with
// many threads calling it at once. Run: build/rel/bench_settings_bench
#include <atomic>

#include <benchmark/benchmark.h>

#include "vokmar/config/settings.h"

namespace {

std::atomic<const int*> g_plain_pointer{new int(150)};

void BM_CachedPointerRead(benchmark::State& state) {
  for (auto _ : state) {
    const int* p = g_plain_pointer.load(std::memory_order_acquire);
    benchmark::DoNotOptimize(*p);
  }
}
BENCHMARK(BM_CachedPointerRead)->Threads(1)->Threads(16);

void BM_GetSettings(benchmark::State& state) {
  (void)vokmar::get_settings();  // first load happens outside the timed loop
  for (auto _ : state) {
    const vokmar::Settings& s = vokmar::get_settings();
    benchmark::DoNotOptimize(s.send_daily_cap);
  }
}
BENCHMARK(BM_GetSettings)->Threads(1)->Threads(16);

}  // namespace

BENCHMARK_MAIN();
