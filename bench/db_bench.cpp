// Writing and reading the address book: 100,000 prospects inserted in one unit of work, then read
// back whole, side by side in the same run with Python's sqlite3 doing the same on the same table
// (executemany of prepared tuples in one transaction, then fetchall). Reports rows per second
// (items_per_second) of both and the ratios; and the time of the start-up schema work on an
// up-to-date database of that size. Beside them, the floors: SQLite's own step over the same rows
// (no reader goes faster), records built from every row without keeping them, and SQLite's own
// insert of values made beforehand through statements of 1, 32 and 64 rows (no writer goes
// faster). The Python side runs /usr/bin/python3, or the interpreter named by VOKMAR_TEST_PYTHON;
// it is skipped when none can be started.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "bench/support/python_figures.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/time.h"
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

// Like with like: Python's tuples (identifiers, clock, texts) are made before its clock starts, and
// so are the records here; the timed part is the unit of work that stores them.
void BM_InsertProspectsInOneUnit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Database database;
      std::vector<models::Prospect> records;
      records.reserve(ROWS);
      for (int i = 0; i < ROWS; ++i) records.push_back(make_prospect(i));
      state.ResumeTiming();
      db::session_scope([&](db::Session& s) {
        for (const auto& record : records) s.insert(record);
      });
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_InsertProspectsInOneUnit)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same with each record built inside the timed part (identifier, clock, texts), as a caller
// that makes records while it stores them.
void BM_BuildAndInsertProspects(benchmark::State& state) {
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
BENCHMARK(BM_BuildAndInsertProspects)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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
BENCHMARK(BM_ReadBackAllProspects)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Start-up on an up-to-date database holding 100,000 prospects.
void BM_InitDbUpToDate(benchmark::State& state) {
  Database database;
  db::init_db();
  insert_all();
  for (auto _ : state) db::init_db();
}
BENCHMARK(BM_InitDbUpToDate)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The floor under any reader of rows: SQLite's own step over the same rows on a connection of
// this system, each column's value asked for its type and, for a text, its bytes, nothing kept.
void BM_ReadBackBareSqlite(benchmark::State& state) {
  Database database;
  insert_all();
  for (auto _ : state) {
    std::size_t rows = 0, bytes = 0;
    db::read_scope([&](db::Session& s) {
      sqlite3* h = s.connection().getHandle();
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(h, models::select_sql<models::Prospect>().c_str(), -1, &st, nullptr);
      const int columns = sqlite3_column_count(st);
      while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < columns; ++c) {
          sqlite3_value* v = sqlite3_column_value(st, c);
          if (sqlite3_value_type(v) == SQLITE_TEXT) bytes += sqlite3_value_bytes(v) + (sqlite3_value_text(v) != nullptr);
        }
      }
      sqlite3_finalize(st);
    });
    benchmark::DoNotOptimize(bytes);
    if (rows != ROWS) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_ReadBackBareSqlite)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Building records without keeping them: every row read into one reused record through the
// record layer's row reader. Against the bare step above it gives what building a record costs per
// row; against the whole read, what keeping 100,000 records costs (memory, faults, freeing).
void BM_ReadIntoOneRecord(benchmark::State& state) {
  Database database;
  insert_all();
  for (auto _ : state) {
    std::size_t rows = 0;
    db::read_scope([&](db::Session& s) {
      auto record = models::blank_record<models::Prospect>();
      s.for_each_row(db::Sql::assembled(models::select_sql<models::Prospect>()), [&](sqlite3_stmt* st) {
        models::read_row_into(st, record);
        ++rows;
      });
    });
    if (rows != ROWS) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_ReadIntoOneRecord)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The floor under any writer of rows: SQLite's own insert of the same rows in one transaction
// (commit included), with the values made before the clock starts (as Python's tuples are) and
// bound without copies, through one statement of 1, 32 or 64 rows (the tail one row at a time).
void BM_InsertBareSqlite(benchmark::State& state) {
  const int per_statement = static_cast<int>(state.range(0));
  struct Row {
    std::string id, full_name, email, company_name;
  };
  std::vector<Row> data;
  data.reserve(ROWS);
  for (int i = 0; i < ROWS; ++i) {
    auto p = make_prospect(i);
    data.push_back({p.id, *p.full_name, *p.email, p.company_name});
  }
  const std::string stamp = core::format_stored_instant(core::now_utc());
  const std::string raw_row = R"({"Nome":"Persona","Azienda":"Azienda"})";
  auto statement_text = [](int rows) {
    const std::size_t columns = models::column_names<models::Prospect>().size();
    std::string sql = "INSERT INTO \"prospect\" (" + models::column_list<models::Prospect>() + ") VALUES ";
    for (int r = 0; r < rows; ++r) {
      sql += r ? ", (" : "(";
      for (std::size_t c = 0; c < columns; ++c) sql += c ? ", ?" : "?";
      sql += ')';
    }
    return sql;
  };
  auto bind_row = [&](sqlite3_stmt* st, int base, const Row& r) {
    auto text = [&](int i, std::string_view v) {
      sqlite3_bind_text(st, base + i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    };
    text(1, r.id), text(2, "campaign-1"), text(3, r.full_name), text(4, r.email), text(5, r.company_name);
    sqlite3_bind_null(st, base + 6);
    text(7, "categoria"), text(8, raw_row), text(9, "new"), text(10, stamp), text(11, stamp), text(12, "");
    text(13, "");
    sqlite3_bind_double(st, base + 14, 0.0);
    text(15, "");
  };
  constexpr int COLUMNS = 15;
  if (models::column_names<models::Prospect>().size() != COLUMNS)
    state.SkipWithError("prospect columns changed");
  for (auto _ : state) {
    state.PauseTiming();
    {
      Database database;
      db::Connection c(database.engine->file(), std::chrono::seconds(30));
      sqlite3* h = c.db.getHandle();
      state.ResumeTiming();
      sqlite3_stmt* many = nullptr;
      sqlite3_stmt* one = nullptr;
      sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      sqlite3_prepare_v2(h, statement_text(per_statement).c_str(), -1, &many, nullptr);
      sqlite3_prepare_v2(h, statement_text(1).c_str(), -1, &one, nullptr);
      bool ok = true;
      int i = 0;
      for (; ok && i + per_statement <= ROWS; i += per_statement) {
        for (int r = 0; r < per_statement; ++r) bind_row(many, r * COLUMNS, data[i + r]);
        ok = sqlite3_step(many) == SQLITE_DONE;
        sqlite3_reset(many);
      }
      for (; ok && i < ROWS; ++i) {
        bind_row(one, 0, data[i]);
        ok = sqlite3_step(one) == SQLITE_DONE;
        sqlite3_reset(one);
      }
      sqlite3_finalize(many);
      sqlite3_finalize(one);
      ok = ok && sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
      state.PauseTiming();
      if (!ok) state.SkipWithError(sqlite3_errmsg(h));
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_InsertBareSqlite)->Arg(1)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->UseRealTime();

// The same work in Python's sqlite3 on a table created by this system's schema code, with the
// page cache its connections have here (as on this system's connections). Prints
// "insert <rows/s>" and "fetchall <rows/s>" (the best of 5 reads) by the wall clock, and the same
// by the process's CPU time ("insert_cpu", "fetchall_cpu").
constexpr const char* PYTHON_SIDE = R"PY(
import sqlite3, sys, time, uuid, datetime
path, rows = sys.argv[1], int(sys.argv[2])
con = sqlite3.connect(path)
con.execute("PRAGMA cache_size = -65536")  # as every connection of this system
cols = [r[1] for r in con.execute('PRAGMA table_info("prospect")')]
now = datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M:%S.%f")
data = [(str(uuid.uuid4()), "campaign-1", "Persona %d" % i, "persona%d@example.it" % i,
         "Azienda %d" % (i % 997), None, "categoria", '{"Nome":"Persona","Azienda":"Azienda"}',
         "new", now, now, "", "", 0.0, "") for i in range(rows)]
names = ", ".join('"%s"' % c for c in cols)
insert = 'INSERT INTO "prospect" (%s) VALUES (%s)' % (names, ", ".join("?" * len(cols)))
t0, c0 = time.perf_counter(), time.process_time()
with con:
    con.executemany(insert, data)
t1, c1 = time.perf_counter(), time.process_time()
best = best_cpu = None
for _ in range(5):
    t2, c2 = time.perf_counter(), time.process_time()
    got = con.execute('SELECT %s FROM "prospect"' % names).fetchall()
    t3, c3 = time.perf_counter(), time.process_time()
    assert len(got) == rows
    best = t3 - t2 if best is None else min(best, t3 - t2)
    best_cpu = c3 - c2 if best_cpu is None else min(best_cpu, c3 - c2)
print("insert %f" % (rows / (t1 - t0)))
print("fetchall %f" % (rows / best))
print("insert_cpu %f" % (rows / (c1 - c0)))
print("fetchall_cpu %f" % (rows / best_cpu))
)PY";

std::map<std::string, double> run_python_side() {
  const std::string python = vokmar::testing::python3();
  auto dir = fresh_dir();
  std::map<std::string, double> out;
  {
    db::Connection c(dir / "python.db", std::chrono::seconds(30));
    db::create_missing_tables(c.db);
  }
  std::ofstream(dir / "side.py") << PYTHON_SIDE;
  std::string command = "'" + python + "' '" + (dir / "side.py").string() + "' '" + (dir / "python.db").string() +
                        "' " + std::to_string(ROWS);
  out = bench_support::command_figures(command);
  std::filesystem::remove_all(dir);
  return out;
}

// Keeps the rows per second of each benchmark for the closing comparison.
class Reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  std::map<std::string, double> cpu_rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
      if (run.cpu_accumulated_time > 0)
        cpu_rates[run.benchmark_name()] = static_cast<double>(run.iterations) * ROWS / run.cpu_accumulated_time;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double rate_of(const std::map<std::string, double>& rates, const std::string& prefix) {
  for (const auto& [name, value] : rates)
    if (name.rfind(prefix, 0) == 0) return value;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  struct Quiet : vokmar::core::log::Sink {
    void write(std::string_view, vokmar::core::log::Event) override {}
  };
  vokmar::core::log::set_sink(std::make_shared<Quiet>());
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto python = run_python_side();
  if (python.count("insert") == 0 || python.count("fetchall") == 0) {
    std::printf("\nPython side: not run (no interpreter with sqlite3)\n");
    return 0;
  }
  // By the wall clock, as measured; and by CPU time, which a machine busy with other work
  // disturbs less (the insert's wall time also holds the commit's wait for the disk).
  for (bool cpu : {false, true}) {
    const auto& rates = cpu ? reporter.cpu_rates : reporter.rates;
    const double py_insert = python[cpu ? "insert_cpu" : "insert"];
    const double py_read = python[cpu ? "fetchall_cpu" : "fetchall"];
    const double insert = rate_of(rates, "BM_InsertProspectsInOneUnit");
    const double build_and_insert = rate_of(rates, "BM_BuildAndInsertProspects");
    const double read = rate_of(rates, "BM_ReadBackAllProspects");
    const double bare = rate_of(rates, "BM_ReadBackBareSqlite");
    const double one_record = rate_of(rates, "BM_ReadIntoOneRecord");
    std::printf("\n%-34s %14s %14s %8s %8s\n", cpu ? "100,000 rows, by CPU time" : "100,000 rows, by wall clock",
                "this system", "python3", "ratio", "goal");
    if (insert > 0 && py_insert > 0)
      std::printf("%-34s %12.0f/s %12.0f/s %7.2fx %7.1fx\n", "insert (one unit / executemany)", insert, py_insert,
                  insert / py_insert, 1.5);
    if (read > 0 && py_read > 0)
      std::printf("%-34s %12.0f/s %12.0f/s %7.2fx %7.1fx\n", "read all (select / fetchall)", read, py_read,
                  read / py_read, 5.0);
    if (build_and_insert > 0 && py_insert > 0)
      std::printf("%-34s %12.0f/s %12.0f/s %7.2fx\n", "records built inside the clock", build_and_insert, py_insert,
                  build_and_insert / py_insert);
    for (int per : {1, 32, 64}) {
      const double floor = rate_of(rates, "BM_InsertBareSqlite/" + std::to_string(per) + "/");
      if (floor > 0 && py_insert > 0)
        std::printf("%-34s %12.0f/s %12.0f/s %7.2fx\n",
                    ("SQLite's own insert, " + std::to_string(per) + (per == 1 ? " row" : " rows")).c_str(), floor,
                    py_insert, floor / py_insert);
    }
    if (one_record > 0 && py_read > 0)
      std::printf("%-34s %12.0f/s %12.0f/s %7.2fx\n", "read into one record, none kept", one_record, py_read,
                  one_record / py_read);
    if (bare > 0 && py_read > 0)
      std::printf("%-34s %12.0f/s %12.0f/s %7.2fx\n", "SQLite's own step, no records", bare, py_read, bare / py_read);
  }
  return 0;
}
