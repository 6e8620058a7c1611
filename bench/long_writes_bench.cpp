// The long writers and what large imports leave behind.
//
// - Pruning the irrelevant prospects of a campaign with 120,000 drafts (60,000 of them pending with a
//   red offer-relevance score), and deleting a campaign of 1,000,000 participations together with
//   its 1,000,000 exclusive contacts: wall time of each, side by side in the same run with Python's
//   sqlite3 (/usr/bin/python3, or the interpreter named by VOKMAR_TEST_PYTHON) running the same
//   set-based statements on a copy of the same database with the same page cache (goal: within 3x).
// - The resident memory after eight imports of the 104,889-row prospects workbook, each on a worker
//   thread of its own as the server's pool gives them out (skipped when the workbook is absent):
//   as the server does it (freed memory handed back after a large job), with nothing handed back,
//   and with the malloc arenas bounded to 2 at start-up instead; each in a process of its own.
//   Goal: after the eighth import within 1.5x of after the first.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "bench/support/python_figures.h"
#include "vokmar/campaigns/draft_lists.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/db/maintenance.h"
#include "vokmar/db/schema.h"
#include "vokmar/imports/load_file.h"
#include "vokmar/imports/memory_return.h"
#include "vokmar/models/all.h"
#include "vokmar/prospects/import_store.h"

namespace {

using namespace vokmar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int PRUNE_DRAFTS = 120000;
constexpr int DELETE_PARTICIPATIONS = 1000000;
constexpr int IMPORTS = 8;
// The macro has to expand to a string literal, because the compiler joins it to the relative path
// that follows. The imports part of main is skipped when no file exists at this path.
const char* kLargeWorkbook = VOKMAR_TEST_DATA_DIR "/spreadsheets/prospects-a-100000-utf8.xlsx";

// The random suffix keeps the directories of the parent, its import children and other runs apart.
// The caller owns the directory and removes it.
fs::path fresh_dir() {
  std::random_device rd;
  auto dir = fs::temp_directory_path() / ("vokmar-bench-" + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string python_path() {
  const char* env = std::getenv("VOKMAR_TEST_PYTHON");
  // A variable that is set but empty counts as unset.
  return env && *env ? env : "/usr/bin/python3";
}

models::Campaign campaign_row(const std::string& id) {
  models::Campaign c;
  c.id = id;
  c.name = id;
  c.event_reference = "";
  c.signature_block = "s";
  c.opt_out_text = "o";
  c.sender_account_id = "m";
  c.created_by_user_id = "u";
  return c;
}

// ---- the databases, made once and copied for every run ----

struct Fixture {
  // dir must stay the first member: members are initialised in declaration order, and both
  // database paths are built from it. The working copies and the Python script are put in the same
  // directory, so the destructor's remove_all clears them too.
  fs::path dir = fresh_dir();
  fs::path prune_db = dir / "prune.db";
  fs::path delete_db = dir / "delete.db";
  ~Fixture() { fs::remove_all(dir); }
};

void build_database(const fs::path& file, const std::function<void(db::Session&)>& fill) {
  {
    // The schema is created over a connection of its own, which is closed at the end of this block
    // before the engine opens the file.
    db::Connection c(file, std::chrono::seconds(30));
    db::create_missing_tables(c.db);
  }
  auto engine = std::make_shared<db::Engine>(file);
  // session_scope takes no engine argument, so the engine has to be installed for the process
  // before the fill runs. It is uninstalled afterwards, leaving the slot free for Copy.
  db::set_engine_for_testing(engine);
  db::session_scope(fill);
  db::set_engine_for_testing(nullptr);
}

// Builds both databases on the first call, whichever one the caller needs, and returns the same
// object from then on. The benchmarks call it before their loop, so the long build is not timed,
// and the Python side later copies the same source files.
Fixture& fixture() {
  static Fixture f;
  static bool built = false;
  if (built) return f;
  built = true;
  const auto base = *core::parse_stored_instant("2024-05-01 08:00:00");
  // 120,000 prospects with one participation and one draft each: every other one pending and red.
  build_database(f.prune_db, [&](db::Session& s) {
    s.insert(campaign_row("c"));
    for (int i = 0; i < PRUNE_DRAFTS; ++i) {
      models::Prospect p;
      p.campaign_id = "c";
      p.full_name = "P" + std::to_string(i);
      p.email = "p" + std::to_string(i) + "@example.it";
      p.category = "k";
      s.insert(p);
      // The participation and the draft both refer to p.id, so they follow the prospect's own
      // insert.
      s.insert(models::CampaignProspect{.campaign_id = "c", .prospect_id = p.id});
      models::Draft d;
      d.campaign_id = "c";
      d.prospect_id = p.id;
      d.subject = "Oggetto";
      d.body = "Testo";
      d.review_status = "pending";
      // Even numbers get 20, under the limit of 35 that the Python side applies, and odd ones 80.
      // With every draft pending, the score alone decides: 60,000 of the 120,000 prospects are to
      // go and 60,000 stay.
      d.offer_relevance_score = i % 2 == 0 ? 20 : 80;
      // Drafts are one second apart, which gives the ordering by created_at distinct keys. The
      // last, i = 119,999, falls on 2024-05-02 at 17:19:59.
      d.created_at = core::utc_datetime(base.instant() + std::chrono::seconds(i));
      s.insert(d);
    }
  });
  // 1,000,000 contacts taking part in "c" only, and a second campaign with 1,000 of its own.
  build_database(f.delete_db, [&](db::Session& s) {
    s.insert(campaign_row("c"));
    s.insert(campaign_row("other"));
    // Numbers 0 to 999,999 go to "c" and 1,000,000 to 1,000,999 to "other". Each contact gets
    // exactly one participation, so all contacts of "c" are exclusive to it and are deleted with
    // it, while the 1,000 others must survive.
    for (int i = 0; i < DELETE_PARTICIPATIONS + 1000; ++i) {
      models::Prospect p;
      p.campaign_id = i < DELETE_PARTICIPATIONS ? "c" : "other";
      p.full_name = "P" + std::to_string(i);
      p.email = "p" + std::to_string(i) + "@example.it";
      p.category = "k";
      s.insert(p);
      s.insert(models::CampaignProspect{.campaign_id = *p.campaign_id, .prospect_id = p.id});
    }
  });
  return f;
}

// A copy of `file` installed as the process engine while it lives.
class Copy {
 public:
  // The working file has one fixed name beside the source, so only one Copy may exist at a time.
  // The engine is opened only after the file has been copied in full.
  explicit Copy(const fs::path& file) : path_(file.parent_path() / "run.db") {
    fs::copy_file(file, path_, fs::copy_options::overwrite_existing);
    db::set_engine_for_testing(std::make_shared<db::Engine>(path_));
  }
  ~Copy() {
    // The engine is uninstalled before its file is deleted. Removing the journal is harmless when
    // there is none, since fs::remove then just returns false.
    db::set_engine_for_testing(nullptr);
    fs::remove(path_);
    fs::remove(fs::path(path_.string() + "-journal"));
  }

 private:
  fs::path path_;
};

// Pruning deletes the rows it measures, so each iteration needs an untouched copy. Making the
// copy, opening its engine and tearing both down all happen while the timer is paused.
void BM_PruneIrrelevant120kDrafts(benchmark::State& state) {
  auto& f = fixture();
  std::size_t removed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<Copy>(f.prune_db);
    state.ResumeTiming();
    // The counter keeps the last iteration's count, which for this fixture should be 60,000.
    removed = campaigns::prune_irrelevant_prospects("c").prospect_ids.size();
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  state.counters["removed"] = static_cast<double>(removed);
}
BENCHMARK(BM_PruneIrrelevant120kDrafts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Same pattern as the prune benchmark, with a single iteration because one deletion already covers
// a million participations. The counter takes the "prospects" entry of the returned figures,
// 1,000,000 for this fixture.
void BM_DeleteCampaign1MParticipations(benchmark::State& state) {
  auto& f = fixture();
  double prospects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<Copy>(f.delete_db);
    state.ResumeTiming();
    prospects = static_cast<double>(maintenance::delete_campaign("c", true).at("prospects"));
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  state.counters["prospects"] = prospects;
}
BENCHMARK(BM_DeleteCampaign1MParticipations)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- the Python side ----

const char* PYTHON_SIDE = R"PY(
import shutil, sqlite3, sys, time
source, work, what, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
best = None
for _ in range(runs):
    shutil.copyfile(source, work)
    con = sqlite3.connect(work, isolation_level=None)
    con.execute("PRAGMA cache_size = -65536")
    t0 = time.perf_counter()
    con.execute("BEGIN IMMEDIATE")
    if what == "prune":
        con.execute("SELECT id FROM campaign WHERE id = ?", ("c",)).fetchall()
        rows = con.execute("SELECT prospect_id, review_status, offer_relevance_score FROM draft "
                           "WHERE campaign_id = ? ORDER BY created_at ASC", ("c",)).fetchall()
        latest, order = {}, []
        for pid, status, score in rows:
            if pid not in latest:
                order.append(pid)
            latest[pid] = (status, score)
        doomed = [p for p in order if latest[p][0] == "pending" and latest[p][1] is not None and latest[p][1] < 35]
        con.execute("CREATE TEMP TABLE IF NOT EXISTS id_set (id TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID")
        con.executemany("INSERT OR IGNORE INTO temp.id_set (id) VALUES (?)", ((p,) for p in doomed))
        con.execute("DELETE FROM campaign_prospect WHERE campaign_id = ? AND prospect_id IN (SELECT id FROM temp.id_set)", ("c",))
        con.execute("DELETE FROM draft WHERE campaign_id = ? AND prospect_id IN (SELECT id FROM temp.id_set) AND "
                    "review_status != 'sent' AND NOT EXISTS (SELECT 1 FROM send_record AS r WHERE r.draft_id = draft.id AND "
                    "r.prospect_id = draft.prospect_id AND r.status = 'sent')", ("c",))
        con.execute("DELETE FROM temp.id_set")
    else:
        con.execute("SELECT * FROM campaign WHERE id = ?", ("c",)).fetchall()
        con.execute("SELECT file_path FROM brief WHERE campaign_id = ?", ("c",)).fetchall()
        con.execute("DELETE FROM brief WHERE campaign_id = ?", ("c",))
        con.execute("DELETE FROM draft WHERE campaign_id = ?", ("c",))
        con.execute("DELETE FROM send_run WHERE campaign_id = ?", ("c",))
        con.execute("CREATE TEMP TABLE IF NOT EXISTS id_set (id TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID")
        con.execute("INSERT OR IGNORE INTO temp.id_set (id) SELECT cp.prospect_id FROM campaign_prospect AS cp "
                    "WHERE cp.campaign_id = ? AND NOT EXISTS (SELECT 1 FROM campaign_prospect AS o "
                    "WHERE o.prospect_id = cp.prospect_id AND o.campaign_id != ?)", ("c", "c"))
        for table in ("research", "send_record", "tracking_event"):
            con.execute("DELETE FROM %s WHERE prospect_id IN (SELECT id FROM temp.id_set)" % table)
        con.execute("DELETE FROM prospect WHERE id IN (SELECT id FROM temp.id_set)")
        con.execute("SELECT count(*) FROM temp.id_set").fetchall()
        con.execute("DELETE FROM temp.id_set")
        con.execute("DELETE FROM campaign_prospect WHERE campaign_id = ?", ("c",))
        con.execute("DELETE FROM campaign WHERE id = ?", ("c",))
    con.execute("COMMIT")
    t1 = time.perf_counter()
    con.close()
    best = t1 - t0 if best is None else min(best, t1 - t0)
print("%s %f" % (what, best))
)PY";

// Seconds of the best Python run of `what` on copies of `source`; 0 when Python could not run.
double run_python(const fs::path& source, const std::string& what, int runs) {
  auto dir = source.parent_path();
  // The temporary stream is destroyed at the end of this statement, so the script is flushed and
  // closed before the interpreter starts.
  std::ofstream(dir / "side.py") << PYTHON_SIDE;
  // The argument order is the one the script reads from sys.argv: source database, working copy,
  // operation, number of runs.
  std::string command = "'" + python_path() + "' '" + (dir / "side.py").string() + "' '" + source.string() + "' '" +
                        (dir / "python.db").string() + "' " + what + " " + std::to_string(runs);
  const std::map<std::string, double> figures = bench_support::command_figures(command);
  // The script leaves its last working copy behind, so it is deleted here.
  fs::remove(dir / "python.db");
  const auto found = figures.find(what);
  // The script prints the operation's name followed by its best time, hence the lookup by name. 0
  // stands for no result, and main prints "not run" for it.
  return found == figures.end() ? 0 : found->second;
}

// ---- memory after imports ----

double resident_mib() {
  // The first two fields of statm are total and resident size, counted in pages. With 4,096-byte
  // pages, 25,600 resident pages give 100 MiB.
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs in a process of its own: eight imports, each on a thread that stays alive (as the pool's
// workers do), the resident memory printed after each.
int run_imports(const std::string& mode) {
  // The limit has to be set before the first worker starts, because threads get their malloc
  // arenas as they begin to allocate. A mode that is neither "arena_max" nor "server", such as
  // "none", changes nothing and serves as the baseline.
  if (mode == "arena_max") ::mallopt(M_ARENA_MAX, 2);
  const bool give_back = mode == "server";
  auto dir = fresh_dir();
  {
    db::Connection c(dir / "imports.db", std::chrono::seconds(30));
    db::create_missing_tables(c.db);
  }
  db::set_engine_for_testing(std::make_shared<db::Engine>(dir / "imports.db"));
  std::printf("before %f\n", resident_mib());
  std::vector<std::thread> workers;
  std::vector<std::unique_ptr<std::promise<void>>> stop;
  for (int k = 0; k < IMPORTS; ++k) {
    // Two signals per worker: done tells this thread that the import is over, and the stop promise
    // keeps the worker alive until all imports have been measured.
    std::promise<void> done;
    auto finished = done.get_future();
    stop.push_back(std::make_unique<std::promise<void>>());
    auto stopped = stop.back()->get_future();
    const auto t0 = Clock::now();
    // k is copied because the worker outlives its loop iteration, and the promise and future are
    // moved in for the same reason. mutable is needed since set_value and wait act on the lambda's
    // own members and set_value is not const.
    workers.emplace_back([&, k, done = std::move(done), stopped = std::move(stopped)]() mutable {
      {
        // Declared before result so that it is destroyed after it: the parsed rows are already
        // freed when the guard's destructor runs. Swapping the two would end the guard while the
        // rows still occupy memory.
        std::optional<imports::ReturnMemoryAfterJob> guard;
        if (give_back) guard.emplace();
        auto result = imports::ingest_file(kLargeWorkbook, std::nullopt, std::nullopt, prospects::validate_rows);
        // Rejected rows count too, as they were held in memory just like the valid ones.
        if (guard) guard->note_rows(result.valid.size() + result.rejected.size());
        db::session_scope([&](db::Session& s) {
          return prospects::store_valid_rows(s, "campaign-" + std::to_string(k), result.valid);
        });
      }
      // Signalled outside the inner block, so the reading that follows is taken after the rows and
      // the guard are gone.
      done.set_value();
      stopped.wait();  // the worker stays, with its arena
    });
    // Waiting here makes the imports run one after another, while the earlier workers stay parked
    // with their threads alive.
    finished.wait();
    std::printf("import %d %f %f\n", k + 1, resident_mib(), seconds_since(t0));
    // Standard output is a pipe here and would be buffered in full. Flushing gets each finished
    // import to the parent even if a later one ends the process.
    std::fflush(stdout);
  }
  // All workers are released before any join, which would otherwise wait forever on a parked
  // thread.
  for (auto& s : stop) s->set_value();
  for (auto& w : workers) w.join();
  // The engine is dropped first so that the database is no longer in use through it when its
  // directory is removed.
  db::set_engine_for_testing(nullptr);
  fs::remove_all(dir);
  return 0;
}

struct ImportFigures {
  std::vector<double> resident;  // after each import, MiB
  double seconds = 0;            // all imports
};

// Starts this same program with the mode in an environment variable, which makes main call
// run_imports instead of the benchmarks. The assignment prefix applies to that one command only.
ImportFigures imports_in_a_child(const std::string& self, const std::string& mode) {
  ImportFigures out;
  std::string command = "VOKMAR_BENCH_IMPORTS=" + mode + " '" + self + "'";
  std::istringstream lines(vokmar::testing::run_command(command).output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string key;
    int n = 0;
    double mib = 0, s = 0;
    // Only lines with all four fields pass. "before 120.5" fails: 120 is read as the integer, .5
    // as the memory, and nothing is left for the seconds.
    if (in >> key >> n >> mib >> s && key == "import") {
      out.resident.push_back(mib);
      out.seconds += s;
    }
  }
  return out;
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;  // best real time per benchmark
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // A run that was skipped or failed may carry no iterations, and the division below needs at
      // least one.
      if (run.iterations == 0) continue;
      const double s = run.real_accumulated_time / static_cast<double>(run.iterations);
      // function_name is the bare name, without suffixes such as the iteration count, so it
      // matches the names in main's table. When a benchmark is reported more than once, the
      // smaller time per iteration is kept.
      auto [it, fresh] = seconds.try_emplace(run.run_name.function_name, s);
      if (!fresh) it->second = std::min(it->second, s);
    }
    // Overriding ReportRuns replaces the console output, so the base class is called to print the
    // usual table as well.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  struct Quiet : core::log::Sink {
    void write(std::string_view, core::log::Event) override {}
  };
  core::log::set_sink(std::make_shared<Quiet>());
  // Must come before any benchmark set-up: a child process does its imports and exits here, and so
  // never starts children of its own. The quiet log sink is installed earlier and therefore covers
  // the child too.
  if (const char* mode = std::getenv("VOKMAR_BENCH_IMPORTS")) return run_imports(mode);

  // The imports run unless a filter leaves them out ("Imports" in the filter keeps them).
  bool imports_wanted = true;
  // Scanned before Initialize, which removes the flags it recognises from argv. A filter for
  // BM_Prune turns the imports off. A filter of just "Imports" matches no benchmark, so only the
  // import part runs.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--benchmark_filter")) imports_wanted = arg.find("Imports") != std::string_view::npos;
  }
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-44s %12s %12s %8s %6s\n", "long writes (best wall time)", "this system", "python3", "ratio", "goal");
  // bench must equal the benchmark's function name, the key under which Reporter stores its time.
  // python selects the script's branch and also names its result, and runs equals the iteration
  // count registered for the benchmark. db points to the Fixture member holding the source file.
  const struct {
    const char* bench;
    const char* label;
    const char* python;
    int runs;
    fs::path Fixture::*db;
  } sides[] = {
      {"BM_PruneIrrelevant120kDrafts", "prune, 120,000 drafts", "prune", 3, &Fixture::prune_db},
      {"BM_DeleteCampaign1MParticipations", "delete campaign, 1,000,000 participations", "delete", 1,
       &Fixture::delete_db},
  };
  for (const auto& side : sides) {
    auto it = reporter.seconds.find(side.bench);
    // A benchmark left out by the filter has no time, so its Python counterpart is not run either.
    if (it == reporter.seconds.end()) continue;
    const double py = run_python(fixture().*side.db, side.python, side.runs);
    if (py <= 0) {
      std::printf("%-44s %10.3f s %12s\n", side.label, it->second, "not run");
      continue;
    }
    // The ratio is our time over Python's: 2.4 s against 1.2 s prints 2.00x. The goal is only
    // printed beside it; missing it does not change the exit code.
    std::printf("%-44s %10.3f s %10.3f s %7.2fx %5.1fx\n", side.label, it->second, py, it->second / py, 3.0);
    std::fflush(stdout);
  }

  if (!imports_wanted) return 0;
  if (!fs::exists(kLargeWorkbook)) {
    std::printf("\nimports: skipped (%s not present)\n", kLargeWorkbook);
    return 0;
  }
  std::printf("\n%-44s %10s %10s %8s %6s %10s\n", "resident memory, eight 104,889-row imports", "1st, MiB",
              "8th, MiB", "ratio", "goal", "imports s");
  // Resolved to a real path here, because within the child's shell /proc/self would mean the shell
  // itself. It also works whatever argv[0] or the current directory is.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const auto& [mode, label] : {std::pair{"server", "freed memory handed back after the job"},
                                    std::pair{"none", "nothing handed back (before)"},
                                    std::pair{"arena_max", "M_ARENA_MAX 2 at start-up, nothing handed back"}}) {
    // A new process for each mode, so that neither memory kept by the benchmarks nor the malloc
    // settings of another mode affect the reading.
    const auto figures = imports_in_a_child(self, mode);
    // An exception that leaves a worker terminates the child, which then has printed fewer than
    // eight import lines. No ratio is given in that case, and the next mode still runs.
    if (figures.resident.size() != IMPORTS) {
      std::printf("%-44s did not finish\n", label);
      continue;
    }
    // Compares the eighth reading with the first: 400 MiB growing to 520 MiB prints 1.30x against
    // the goal of 1.5x.
    std::printf("%-44s %10.0f %10.0f %7.2fx %5.1fx %10.1f\n", label, figures.resident.front(),
                figures.resident.back(), figures.resident.back() / figures.resident.front(), 1.5, figures.seconds);
  }
  return 0;
}
