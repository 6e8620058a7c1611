// Reading the large prospects workbook (104,889 rows): wall time per read and peak memory.
// The workbook is tests/data/spreadsheets/prospects-a-100000-utf8.xlsx; the benchmark is skipped when it is absent.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "vokmar/core/log/log.h"
#include "vokmar/imports/load_file.h"
#include "vokmar/imports/xlsx_reader.h"

namespace {

const char* kLargeWorkbook = VOKMAR_TEST_DATA_DIR "/spreadsheets/prospects-a-100000-utf8.xlsx";

// Resident set size now, in bytes.
long current_rss() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Highest resident set size of the process so far, in bytes.
long peak_rss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
}

class QuietSink : public vokmar::core::log::Sink {
 public:
  void write(std::string_view, vokmar::core::log::Event) override {}
};

// `threads` 0 reads as load_file does; 1 reads the worksheet with a single parser.
void read_large_workbook(benchmark::State& state, std::size_t threads) {
  if (!std::filesystem::exists(kLargeWorkbook)) {
    state.SkipWithError("large workbook not present");
    return;
  }
  vokmar::core::log::set_sink(std::make_shared<QuietSink>());
  vokmar::imports::XlsxOptions options;
  options.threads = threads;
  auto read = [&] {
    return threads == 0 ? vokmar::imports::load_file(kLargeWorkbook)
                        : vokmar::imports::read_xlsx(kLargeWorkbook, ".xlsx", options);
  };
  // Run each benchmark in its own process (--benchmark_filter) for a meaningful peak: the first
  // read's growth of the peak resident set is the memory one read needs.
  long before = current_rss();
  std::size_t rows = read().row_count();
  long peak = peak_rss() - before;
  for (auto _ : state) {
    auto table = read();
    benchmark::DoNotOptimize(table.row_count());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

void BM_LoadLargeWorkbook(benchmark::State& state) { read_large_workbook(state, 0); }
BENCHMARK(BM_LoadLargeWorkbook)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_LoadLargeWorkbookOneParser(benchmark::State& state) { read_large_workbook(state, 1); }
BENCHMARK(BM_LoadLargeWorkbookOneParser)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
