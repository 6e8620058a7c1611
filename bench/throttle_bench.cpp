// The send gate's database work: `count_sent_today` and `can_send` (inside the window: the count
// and the mailbox's cap) against 500,000 send records over 50 mailboxes (100 days, a tenth of them
// failed), beside Python's sqlite3 running the same aggregate query with the same bound on the same
// file in the same run. Prints the time per call of each, the ratio (goal: the count within 1.5x of
// Python's) and the query plan of the count, which should search the index
// (sender_account_id, status, sent_at) alone. The Python side runs /usr/bin/python3, or the
// interpreter named by VOKMAR_TEST_PYTHON; it is skipped when none can be started.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "bench/support/python_figures.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/clock.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/sending/window.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/db/init.h"
#include "vokmar/db/schema.h"
#include "vokmar/models/all.h"
#include "vokmar/sending/throttle.h"

namespace {

using namespace vokmar;
using std::chrono::hours;
using std::chrono::minutes;

constexpr int ROWS = 500000;
constexpr int MAILBOXES = 50;
constexpr int DAYS = 100;
constexpr const char* COUNT_SQL =
    "SELECT count(*) FROM send_record WHERE sender_account_id = ? AND status = ? AND sent_at >= ?";

// Tuesday 15 July 2025, 10:00 in Rome: inside the default window.
const core::Instant NOW = core::Instant{date::sys_days{date::year{2025} / 7 / 15} + hours{8}};

std::string mailbox(int i) { return "mailbox-" + std::to_string(i % MAILBOXES); }

struct Database {
  std::filesystem::path dir;
  std::shared_ptr<db::Engine> engine;
  Database() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("vokmar-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    engine = std::make_shared<db::Engine>(dir / "vokmar.db");
    db::set_engine_for_testing(engine);
    {
      db::Connection c(engine->file(), std::chrono::seconds(30));
      db::create_missing_tables(c.db);
    }
    std::mt19937 random(7);
    db::session_scope([&](db::Session& s) {
      for (int m = 0; m < MAILBOXES; ++m) {
        models::SenderAccount a;
        a.id = mailbox(m);
        a.owner_user_id = "owner";
        a.mailbox_email = mailbox(m) + "@example.it";
        a.display_name = mailbox(m);
        if (m % 2) a.daily_cap_override = 1000;
        s.insert(a);
      }
      // Spread evenly over the last DAYS days up to now.
      const auto span = std::chrono::duration_cast<core::Micros>(hours{24 * DAYS});
      for (int i = 0; i < ROWS; ++i) {
        models::SendRecord r;
        r.prospect_id = "prospect-" + std::to_string(i);
        r.draft_id = "draft-" + std::to_string(i);
        r.sender_account_id = mailbox(i);
        r.status = random() % 10 == 0 ? "failed" : "sent";
        core::Instant at = NOW - span + span * (i + 1) / ROWS - std::chrono::seconds(1);
        r.sent_at = core::DateTime{date::local_time<core::Micros>{at.time_since_epoch()}, std::nullopt};
        s.insert(r);
      }
    });
  }
  ~Database() {
    db::set_engine_for_testing(nullptr);
    engine.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_CountSentToday(benchmark::State& state) {
  core::FixedClock clock(NOW);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sending::count_sent_today(mailbox(i++)));
}
BENCHMARK(BM_CountSentToday)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_DailyCapFor(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sending::daily_cap_for(mailbox(i++)));
}
BENCHMARK(BM_DailyCapFor)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_InSendWindow(benchmark::State& state) {
  core::FixedClock clock(NOW);
  for (auto _ : state) benchmark::DoNotOptimize(sending::in_send_window());
}
BENCHMARK(BM_InSendWindow)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_CanSendInsideTheWindow(benchmark::State& state) {
  core::FixedClock clock(NOW);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sending::can_send(mailbox(i++)));
}
BENCHMARK(BM_CanSendInsideTheWindow)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_CanSendOutsideTheWindow(benchmark::State& state) {
  core::FixedClock clock(NOW + hours{10});  // 20:00 in Rome
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sending::can_send(mailbox(i++)));
}
BENCHMARK(BM_CanSendOutsideTheWindow)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The same aggregate, same parameters, over the same mailboxes in turn, on the same file with the
// page cache of this system's connections. Prints "count <seconds per call>" (the best of 5 rounds
// of 5,000 calls), "count_cpu <seconds per call>" by the process's CPU time, the result of each
// mailbox's count summed ("total") and the query plan ("plan ...").
constexpr const char* PYTHON_SIDE = R"PY(
import sqlite3, sys, time
path, since, mailboxes, sql = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
con = sqlite3.connect(path)
con.execute("PRAGMA cache_size = -65536")
names = ["mailbox-%d" % i for i in range(mailboxes)]
calls = 5000
best = best_cpu = None
for _ in range(5):
    t0, c0 = time.perf_counter(), time.process_time()
    for i in range(calls):
        con.execute(sql, (names[i % mailboxes], "sent", since)).fetchone()[0]
    t1, c1 = time.perf_counter(), time.process_time()
    best = (t1 - t0) / calls if best is None else min(best, (t1 - t0) / calls)
    best_cpu = (c1 - c0) / calls if best_cpu is None else min(best_cpu, (c1 - c0) / calls)
print("count %.9f" % best)
print("count_cpu %.9f" % best_cpu)
print("total %d" % sum(con.execute(sql, (n, "sent", since)).fetchone()[0] for n in names))
for row in con.execute("EXPLAIN QUERY PLAN " + sql, (names[0], "sent", since)):
    print("plan " + row[-1])
)PY";

struct PythonSide {
  std::map<std::string, double> figures;
  std::vector<std::string> plan;
};

PythonSide run_python_side(const Database& database, const std::string& since) {
  const std::string python = vokmar::testing::python3();
  PythonSide out;
  std::ofstream(database.dir / "side.py") << PYTHON_SIDE;
  std::string command = "'" + python + "' '" + (database.dir / "side.py").string() + "' '" +
                        database.engine->file().string() + "' '" + since + "' " + std::to_string(MAILBOXES) +
                        " '" + COUNT_SQL + "'";
  std::istringstream lines(vokmar::testing::run_command(command).output);
  std::string figure_lines;
  for (std::string text; std::getline(lines, text);) {
    if (text.rfind("plan ", 0) == 0)
      out.plan.push_back(text.substr(5));
    else
      figure_lines += text + "\n";
  }
  out.figures = bench_support::figures_of(figure_lines);
  return out;
}

// Keeps the time per call of each benchmark, by the wall clock and by CPU time, in seconds.
class Reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> wall, cpu;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.iterations == 0) continue;
      wall[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
      cpu[run.benchmark_name()] = run.cpu_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double per_call(const std::map<std::string, double>& times, const std::string& prefix) {
  for (const auto& [name, value] : times)
    if (name.rfind(prefix, 0) == 0) return value;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  struct Quiet : core::log::Sink {
    void write(std::string_view, core::log::Event) override {}
  };
  core::log::set_sink(std::make_shared<Quiet>());
  benchmark::Initialize(&argc, argv);
  Database database;
  db::init_db();

  const std::string since = core::format_stored_instant(
      core::sending::local_midnight_as_utc_naive(
          core::sending::LocalInstant::of(NOW, core::resolve_timezone("Europe/Rome")))
          .instant());
  std::int64_t total = 0;
  std::vector<std::string> plan;
  {
    core::FixedClock clock(NOW);
    for (int m = 0; m < MAILBOXES; ++m) total += sending::count_sent_today(mailbox(m));
    db::read_scope([&](db::Session& s) {
      for (auto& [a, b, c, detail] : s.rows<std::int64_t, std::int64_t, std::int64_t, std::string>(
               db::Sql::assembled(std::string("EXPLAIN QUERY PLAN ") + COUNT_SQL), mailbox(0),
               std::string("sent"), since))
        plan.push_back(detail);
    });
  }

  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%d send records over %d mailboxes, %d days; today (from %s UTC): %lld sent in all\n", ROWS,
              MAILBOXES, DAYS, since.c_str(), static_cast<long long>(total));
  for (const auto& line : plan) std::printf("query plan (this system): %s\n", line.c_str());

  auto python = run_python_side(database, since);
  if (python.figures.count("count") == 0) {
    std::printf("Python side: not run (no interpreter with sqlite3)\n");
    return 0;
  }
  for (const auto& line : python.plan) std::printf("query plan (python3):     %s\n", line.c_str());
  if (static_cast<std::int64_t>(python.figures["total"]) != total)
    std::printf("COUNTS DIFFER: python3 %lld\n", static_cast<long long>(python.figures["total"]));
  for (bool by_cpu : {false, true}) {
    const auto& times = by_cpu ? reporter.cpu : reporter.wall;
    const double py = python.figures[by_cpu ? "count_cpu" : "count"];
    std::printf("\n%-36s %14s %14s %8s %6s\n", by_cpu ? "per call, by CPU time" : "per call, by wall clock",
                "this system", "python3", "ratio", "goal");
    const double count = per_call(times, "BM_CountSentToday");
    const double inside = per_call(times, "BM_CanSendInsideTheWindow");
    const double outside = per_call(times, "BM_CanSendOutsideTheWindow");
    const double cap = per_call(times, "BM_DailyCapFor");
    const double window = per_call(times, "BM_InSendWindow");
    if (count > 0 && py > 0)
      std::printf("%-36s %11.2f us %11.2f us %7.2fx %5.1fx\n", "count_sent_today / the same query",
                  count * 1e6, py * 1e6, count / py, 1.5);
    if (inside > 0 && py > 0)
      std::printf("%-36s %11.2f us %11.2f us %7.2fx\n", "can_send inside the window", inside * 1e6, py * 1e6,
                  inside / py);
    if (outside > 0) std::printf("%-36s %11.2f us\n", "can_send outside the window", outside * 1e6);
    if (cap > 0) std::printf("%-36s %11.2f us\n", "daily_cap_for", cap * 1e6);
    if (window > 0) std::printf("%-36s %11.2f us\n", "in_send_window", window * 1e6);
  }
  return 0;
}
