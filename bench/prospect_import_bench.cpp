// The whole import of the large prospects workbook (104,889 rows), as the two routes do it:
// step 1 stores the upload, reads it and builds the preview; step 2 reads it again, maps and
// validates the rows and stores them as prospects taking part in a campaign, in one unit of work.
// Reports the wall time of each step and of the whole import, and the peak resident memory of the
// process. The workbook is not in the repository; the benchmark is skipped when it is absent.
// Goal: the whole import under 3 s.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "vokmar/config/paths.h"
#include "vokmar/core/log/log.h"
#include "vokmar/imports/load_file.h"
#include "vokmar/imports/upload_storage.h"
#include "vokmar/prospects/import_routes.h"
#include "vokmar/prospects/import_store.h"

namespace {

using namespace vokmar;
using Clock = std::chrono::steady_clock;

const char* kLargeWorkbook = VOKMAR_TEST_DATA_DIR "/spreadsheets/prospects-a-100000-utf8.xlsx";

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ImportLargeWorkbook(benchmark::State& state) {
  if (!std::filesystem::exists(kLargeWorkbook)) {
    state.SkipWithError("large workbook not present");
    return;
  }
  std::ifstream in(kLargeWorkbook, std::ios::binary);
  const std::string content(std::istreambuf_iterator<char>(in), {});
  double preview_s = 0, import_s = 0;
  std::size_t imported = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir root("import-bench");
    paths::override_data_root_for_testing(root.path());
    auto database = std::make_unique<testing::TempDatabase>();
    state.ResumeTiming();

    // Step 1: upload and preview.
    auto t0 = Clock::now();
    auto stored = imports::upload_storage::store_upload(content, "prospects-a-100000-utf8.xlsx");
    auto preview = prospects::preview_json(stored.token, imports::load_file(stored.path));
    preview_s += seconds_since(t0);

    // Step 2: import with the suggested mapping.
    auto t1 = Clock::now();
    core::ingestion::ColumnMap mapping;
    for (const auto& [header, field] : preview.at("suggested_mapping").as_object())
      mapping.emplace_back(std::string(header), std::string(field.as_string()));
    auto result = imports::ingest_file(*imports::upload_storage::get_upload_path(stored.token), mapping,
                                       std::nullopt, prospects::validate_rows);
    auto counts = db::session_scope(
        [&](db::Session& s) { return prospects::store_valid_rows(s, "campaign-1", result.valid); });
    imports::upload_storage::delete_upload(stored.token);
    import_s += seconds_since(t1);
    imported = counts.imported;

    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["preview_s"] = preview_s / n;
  state.counters["import_s"] = import_s / n;
  state.counters["total_s"] = (preview_s + import_s) / n;
  state.counters["imported"] = static_cast<double>(imported);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ImportLargeWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  struct Quiet : core::log::Sink {
    void write(std::string_view, core::log::Event) override {}
  };
  core::log::set_sink(std::make_shared<Quiet>());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
