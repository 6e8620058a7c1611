// Writing and reading the address book: 100,000 prospects inserted in one unit of work, then read
// back whole. Reports rows per second (items_per_second); and the time of the start-up schema work
// on an up-to-date database of that size.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "vokmar/core/log.h"
#include "vokmar/db/engine.h"
#include "vokmar/db/init.h"
#include "vokmar/db/schema.h"
#include "vokmar/models/all.h"

namespace {

using namespace vokmar;

constexpr int ROWS = 100000;

std::filesystem::path fresh_dir() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("vokmar-bench-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

struct Database {
  std::filesystem::path dir = fresh_dir();
  std::shared_ptr<db::Engine> engine = std::make_shared<db::Engine>(dir / "vokmar.db");
  Database() {
    db::set_engine_for_testing(engine);
    db::Connection c(engine->file(), std::chrono::seconds(30));
    db::create_missing_tables(c.db);
  }
  ~Database() {
    db::set_engine_for_testing(nullptr);
    engine.reset();
    std::filesystem::remove_all(dir);
  }
};

models::Prospect make_prospect(int i) {
  return models::Prospect{.campaign_id = "campaign-1",
                          .full_name = "Persona " + std::to_string(i),
                          .email = "persona" + std::to_string(i) + "@example.it",
                          .company_name = "Azienda " + std::to_string(i % 997),
                          .category = "categoria",
                          .raw_row = R"({"Nome":"Persona","Azienda":"Azienda"})"};
}

void insert_all() {
  db::session_scope([](db::Session& s) {
    for (int i = 0; i < ROWS; ++i) s.insert(make_prospect(i));
  });
}

void BM_InsertProspectsInOneUnit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Database database;
      state.ResumeTiming();
      insert_all();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_InsertProspectsInOneUnit)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadBackAllProspects(benchmark::State& state) {
  Database database;
  insert_all();
  for (auto _ : state) {
    auto rows = db::read_scope([](db::Session& s) { return s.select<models::Prospect>(); });
    if (rows.size() != ROWS) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_ReadBackAllProspects)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Start-up on an up-to-date database holding 100,000 prospects.
void BM_InitDbUpToDate(benchmark::State& state) {
  Database database;
  db::init_db();
  insert_all();
  for (auto _ : state) db::init_db();
}
BENCHMARK(BM_InitDbUpToDate)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  struct Quiet : vokmar::core::log::Sink {
    void write(std::string_view, vokmar::core::log::Event) override {}
  };
  vokmar::core::log::set_sink(std::make_shared<Quiet>());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
