/*
 * Drives the start-up and shutdown sequence on a real event loop against a test database and
 * checks the rows, folders and log events it leaves. A test seeds what a previous process might
 * have left, takes the default steps, swaps in stubs where it wants a failure or a recorder, and
 * runs the coroutines through `run_on_loop`. The fixture turns the two background loops off,
 * because the loop is run until it has no work; tests that need them supply loops that end by
 * themselves or are cancelled by shutdown.
 */
#include "vokmar/app/startup_sequence.h"
#include "tests/support/log_capture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/support/temp_data_root.h"
#include "tests/support/temp_database.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/scout.h"
#include "vokmar/models/sending.h"
#include "vokmar/runtime/run_tasks.h"
#include "vokmar/scout/contacts_export.h"
#include "vokmar/scout/run_records.h"

namespace vokmar::app {
namespace {

namespace asio = boost::asio;
using testing::LogCapture;
using testing::TempDatabase;

// Runs a coroutine to its end on a fresh loop and rethrows its error.
template <typename F>
void run_on_loop(asio::io_context& io, F&& f) {
  auto fut = asio::co_spawn(io, std::forward<F>(f), asio::use_future);
  // A loop that has run out of work stays stopped, and `run` would return at once; the tests with
  // several start-ups on one `io_` depend on this.
  io.restart();
  // Returns only when no work is left, background tasks included, so a task that never ends would
  // hang the test here.
  io.run();
  fut.get();
}

// Negative values lie in the past: an `expires_at` of -1 has already passed, one of 1 is a day
// ahead.
core::DateTime days_from_now(int days) {
  auto d = models::now();
  d.clock += std::chrono::days(days);
  return d;
}

// The destructor's body runs before the members go, so the run tasks are reset while the loop, the
// log capture and the database still exist.
class StartupTest : public ::testing::Test {
 protected:
  // A shutdown closes the door to new runs for the rest of the process.
  ~StartupTest() override { runtime::reset_run_tasks_for_testing(); }
  // Only the key step and the loops are replaced: `init_db` and all the repairs stay the default
  // ones and really run.
  StartupSteps steps_without_key_and_schema() {
    StartupSteps s = default_startup_steps();
    s.install_configured_key = [] { return false; };
    s.reply_poller = nullptr;  // the loops have tests of their own; the loop here runs to its end
    s.scheduled_send_loop = nullptr;
    return s;
  }
  // Members are destroyed in reverse order: the loop, with any coroutine still suspended on it,
  // goes before the log capture and the database.
  TempDatabase db_;
  LogCapture logs_;
  asio::io_context io_;
};

// An empty function would make start-up skip its loop without any error, so a lost wiring would
// show only here.
TEST(StartupSteps, TheBackgroundLoopsAreStartedByTheDefaultSteps) {
  EXPECT_TRUE(default_startup_steps().reply_poller);
  EXPECT_TRUE(default_startup_steps().scheduled_send_loop);
}

TEST_F(StartupTest, RepairsWhatAPreviousProcessLeftOpen) {
  // Three of the six participations are stuck, two "researching" and one "generating"; the other
  // three must keep their status.
  db::session_scope([](db::Session& s) {
    for (const char* status :
         {"researching", "researching", "generating", "research_failed", "drafted", "opted_out"})
      s.insert(models::CampaignProspect{
          .campaign_id = "c1", .prospect_id = std::string("p-") + status, .status = status});
    // No status is given, so the model's default has to count as an open run for the repair to
    // take it.
    s.insert(models::SendRun{.id = "run-live", .campaign_id = "c1"});
    s.insert(models::SendRun{.id = "run-done", .campaign_id = "c1", .status = "completed"});
    s.insert(models::ScoutRun{.id = "s-running", .query_text = "q", .status = "running"});
    s.insert(models::ScoutRun{.id = "s-queued", .query_text = "q", .status = "queued"});
    // It has no `expires_at`, and the purge must leave such a run alone.
    s.insert(models::ScoutRun{.id = "s-done", .query_text = "q", .status = "done"});
    s.insert(models::ScoutRun{
        .id = "s-expired", .query_text = "q", .status = "done", .expires_at = days_from_now(-1)});
    s.insert(models::ScoutRun{
        .id = "s-kept", .query_text = "q", .status = "done", .expires_at = days_from_now(1)});
    s.insert(models::ScoutContact{.run_id = "s-expired",
                                  .company_name = "A",
                                  .email = "a@x.example",
                                  .source_url = "https://x.example",
                                  .found_at = models::now()});
    s.insert(models::ScoutContact{.run_id = "s-kept",
                                  .company_name = "B",
                                  .email = "b@y.example",
                                  .source_url = "https://y.example",
                                  .found_at = models::now()});
    // The two ages, 31 days and 1 day, lie on either side of the cache's retention limit.
    s.insert(models::ScoutDomainCache{.domain = "old.example", .fetched_at = days_from_now(-31)});
    s.insert(models::ScoutDomainCache{.domain = "new.example", .fetched_at = days_from_now(-1)});
  });

  AppLifespan life(io_.get_executor(), steps_without_key_and_schema());
  run_on_loop(io_, [&]() -> asio::awaitable<void> { co_await life.startup(); });

  db::read_scope([](db::Session& s) {
    std::map<std::string, std::string> status;
    // Both "researching" rows have the same `prospect_id`, so the map keeps one of them; the
    // logged count of 3 accounts for the other.
    for (auto& cp : s.select<models::CampaignProspect>()) status[cp.prospect_id] = cp.status;
    EXPECT_EQ(status["p-researching"], "research_failed");
    EXPECT_EQ(status["p-generating"], "research_failed");
    EXPECT_EQ(status["p-research_failed"], "research_failed");
    EXPECT_EQ(status["p-drafted"], "drafted");
    EXPECT_EQ(status["p-opted_out"], "opted_out");
    auto live = s.get<models::SendRun>("run-live");
    EXPECT_EQ(live->status, "interrupted");
    EXPECT_TRUE(live->finished_at);
    EXPECT_EQ(s.get<models::SendRun>("run-done")->status, "completed");
    for (const char* id : {"s-running", "s-queued"}) {
      auto run = s.get<models::ScoutRun>(id);
      EXPECT_EQ(run->status, "failed");
      EXPECT_EQ(run->error, std::optional<std::string>("Interrotto dal riavvio dell'applicazione"));
    }
    EXPECT_EQ(s.get<models::ScoutRun>("s-done")->status, "done");
    EXPECT_FALSE(s.get<models::ScoutRun>("s-expired"));
    EXPECT_TRUE(s.get<models::ScoutRun>("s-kept"));
    // The contact of "s-expired" has to go with its run, which leaves the one of "s-kept".
    EXPECT_EQ(s.count<models::ScoutContact>(), 1);
    EXPECT_FALSE(s.get<models::ScoutDomainCache>("old.example"));
    EXPECT_TRUE(s.get<models::ScoutDomainCache>("new.example"));
  });

  auto names = logs_.names();
  ASSERT_FALSE(names.empty());
  // Logged ahead of `init_db`, so it comes before whatever the steps themselves log.
  EXPECT_EQ(names.front(), "api.startup");
  auto cleanup = std::find(names.begin(), names.end(), "api.startup.cleanup_stuck_prospects");
  ASSERT_NE(cleanup, names.end());
  for (auto& e : logs_.events()) {
    if (e.name() == "api.startup.cleanup_stuck_prospects") {
      // 2 "researching" + 1 "generating" = 3; the row that was already "research_failed" is not
      // counted.
      EXPECT_EQ(*e.value("count"), core::log::Value(3));
    }
  }
  // Only presence is checked, not the order of these events.
  for (const char* expected : {"send_runs.marked_interrupted", "scout.startup.marked_interrupted",
                               "scout.retention.purged", "scout.domain_cache.purged"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

// Only real directories with the export prefix may go: a file or a link with that prefix stays,
// and so does a directory with another name.
TEST_F(StartupTest, ExportFoldersLeftByAKilledProcessAreRemoved) {
  testing::TempDataRoot root("startup-exports");
  const std::filesystem::path work = scout::export_work_parent();
  // Nested and not empty, so the removal has to be recursive.
  std::filesystem::create_directories(work / "scout-export-a1B2c3" / "xl");
  std::ofstream(work / "scout-export-a1B2c3" / "xl" / "sharedStrings.xml") << "Elio Zambrin elio@zambrin.example";
  std::filesystem::create_directories(work / "scout-export-empty");
  std::filesystem::create_directories(work / "other-work");
  std::ofstream(work / "scout-export-note.txt") << "a file, not a work folder";
  std::filesystem::create_directories(root.path() / "kept");
  // Its name matches but it is a link: following it would empty a folder that must survive.
  std::filesystem::create_directory_symlink(root.path() / "kept", work / "scout-export-link");

  AppLifespan life(io_.get_executor(), steps_without_key_and_schema());
  run_on_loop(io_, [&]() -> asio::awaitable<void> { co_await life.startup(); });

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(work)) left.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other-work", "scout-export-link", "scout-export-note.txt"}));
  EXPECT_TRUE(std::filesystem::is_directory(root.path() / "kept"));
}

// With no rows the reset returns 0, and start-up logs the event only for a count above 0.
TEST_F(StartupTest, NothingStuckLogsNoCleanup) {
  AppLifespan life(io_.get_executor(), steps_without_key_and_schema());
  run_on_loop(io_, [&]() -> asio::awaitable<void> { co_await life.startup(); });
  auto names = logs_.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "api.startup.cleanup_stuck_prospects"), 0);
}

TEST_F(StartupTest, GuardedFailuresAreLoggedAndStartupGoesOn) {
  db::session_scope([](db::Session& s) {
    s.insert(models::ScoutRun{.id = "s-running", .query_text = "q", .status = "running"});
    s.insert(models::ScoutDomainCache{.domain = "old.example", .fetched_at = days_from_now(-31)});
  });
  StartupSteps steps = steps_without_key_and_schema();
  // The first guarded step fails, so every later repair in this test runs after an error.
  steps.mark_interrupted_runs = []() -> std::int64_t { throw db::OperationalError("database is locked"); };
  // The purge writes, then fails: its deletions roll back, the marking before it stays.
  steps.purge_expired_scout_runs = [](db::Session& s) -> std::int64_t {
    s.execute("DELETE FROM scout_run");
    throw std::runtime_error("purge failed");
  };
  int loops_started = 0;
  steps.reply_poller = [&]() -> asio::awaitable<void> {
    ++loops_started;
    co_return;
  };
  // The copy refers to the same counter, so 2 means that both tasks were started and ran.
  steps.scheduled_send_loop = steps.reply_poller;
  AppLifespan life(io_.get_executor(), steps);
  run_on_loop(io_, [&]() -> asio::awaitable<void> { co_await life.startup(); });
  EXPECT_EQ(loops_started, 2);

  db::read_scope([](db::Session& s) {
    // The marking has a unit of work of its own: sharing one with the failed purge, it would have
    // been rolled back and the row would still read "running".
    EXPECT_EQ(s.get<models::ScoutRun>("s-running")->status, "failed");
    // This purge comes after the failing one, so the missing row shows that start-up went on.
    EXPECT_FALSE(s.get<models::ScoutDomainCache>("old.example"));
  });
  int failures = 0;
  for (auto& e : logs_.events()) {
    if (e.name() == "api.startup.mark_interrupted_runs_failed" ||
        e.name() == "api.startup.scout_purge_failed") {
      ++failures;
      EXPECT_EQ(e.level, "error");
      // Either field name is accepted for the logged exception.
      EXPECT_TRUE(e.value("exc_info") || e.value("exception"));
    }
  }
  EXPECT_EQ(failures, 2);
}

// Each case breaks one of the three unguarded steps and checks that the error leaves `startup` and
// that nothing later in the sequence runs.
TEST_F(StartupTest, UnguardedFailureStopsTheStartup) {
  db::session_scope([](db::Session& s) {
    s.insert(models::CampaignProspect{.campaign_id = "c1", .prospect_id = "p1", .status = "researching"});
  });
  struct Case {
    const char* name;
    std::function<void(StartupSteps&)> break_step;
    // Whether the key step is expected to run: not when `init_db` fails before it, but yes when
    // the cleanup after it fails.
    bool key_called;
  };
  const Case cases[] = {
      {"init_db", [](StartupSteps& s) { s.init_db = [] { throw db::OperationalError("disk full"); }; },
       false},
      {"key",
       [](StartupSteps& s) { s.install_configured_key = []() -> bool { throw std::runtime_error("x"); }; },
       true},
      {"cleanup",
       [](StartupSteps& s) {
         s.cleanup_stuck_prospects = []() -> std::int64_t { throw std::runtime_error("x"); };
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool key_called = false, later_called = false, loop_started = false;
    StartupSteps steps = steps_without_key_and_schema();
    steps.install_configured_key = [&] {
      key_called = true;
      return false;
    };
    // This is the first guarded step, so if it is not reached, none of the repairs after it is
    // either.
    steps.mark_interrupted_runs = [&]() -> std::int64_t {
      later_called = true;
      return 0;
    };
    steps.reply_poller = [&]() -> asio::awaitable<void> {
      loop_started = true;
      co_return;
    };
    // Applied last, so that the failing step replaces a recorder set above.
    c.break_step(steps);
    AppLifespan life(io_.get_executor(), steps);
    EXPECT_ANY_THROW(run_on_loop(io_, [&]() -> asio::awaitable<void> { co_await life.startup(); }));
    // In the "key" case the throwing step has replaced the recorder, so `key_called` cannot tell
    // whether the step ran.
    if (std::string(c.name) != "key") {
      EXPECT_EQ(key_called, c.key_called);
    }
    EXPECT_FALSE(later_called);
    EXPECT_FALSE(loop_started);
  }
  // The stuck participation was never reset: every start-up above failed before or inside the reset.
  db::read_scope([](db::Session& s) { EXPECT_EQ(s.one<models::CampaignProspect>().status, "researching"); });
}

// Shutdown: the reply poller has ended before the scheduled-send loop is cancelled, and
// "api.shutdown" is the last event.
TEST_F(StartupTest, ShutdownCancelsPollerFirstAndWaits) {
  std::vector<std::string> order;
  auto loop = [&](std::string name) {
    // `name` is copied because the parameter ends with the call, while `order` outlives the tasks
    // and is taken by reference.
    return [&, name]() -> asio::awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor);
      // Far longer than the test, so in practice only a cancellation ends this wait.
      t.expires_after(std::chrono::hours(1));
      std::exception_ptr cancelled;
      try {
        co_await t.async_wait(asio::use_awaitable);
      } catch (...) {
        // Kept for later because `co_await` is not allowed inside a catch block, and the ending
        // below has to wait.
        cancelled = std::current_exception();
      }
      order.push_back(name + " cancelled");
      // Ending takes a moment: the other loop must still be running meanwhile.
      co_await asio::this_coro::reset_cancellation_state();
      // This wait works only because the cancellation state was reset: in a coroutine still marked
      // as cancelled the next `co_await` throws at once.
      asio::steady_timer grace(co_await asio::this_coro::executor);
      grace.expires_after(std::chrono::milliseconds(20));
      // `as_tuple` returns an error as a value, so "ended" is recorded in either case.
      co_await grace.async_wait(asio::as_tuple(asio::use_awaitable));
      order.push_back(name + " ended");
      // The loop ends with its cancellation error, as a cancelled loop normally does, and shutdown
      // must not pass that on.
      std::rethrow_exception(cancelled);
    };
  };
  StartupSteps steps = steps_without_key_and_schema();
  steps.reply_poller = loop("poller");
  steps.scheduled_send_loop = loop("scheduler");
  AppLifespan life(io_.get_executor(), steps);
  // Both calls share one coroutine: with start-up alone, `run` would not return until the one-hour
  // timers expired.
  run_on_loop(io_, [&]() -> asio::awaitable<void> {
    co_await life.startup();
    co_await life.shutdown();
  });
  // Cancelling both loops together would put "scheduler cancelled" before "poller ended", thanks
  // to the 20 ms each takes to end.
  EXPECT_EQ(order, (std::vector<std::string>{"poller cancelled", "poller ended", "scheduler cancelled",
                                             "scheduler ended"}));
  EXPECT_EQ(logs_.names().back(), "api.shutdown");
}

// Counterpart of the test above: waiting for a loop absorbs its cancellation but not a real error.
TEST_F(StartupTest, ShutdownPropagatesANonCancellationError) {
  StartupSteps steps = steps_without_key_and_schema();
  steps.reply_poller = []() -> asio::awaitable<void> {
    throw std::runtime_error("poller broke");
    // Never reached, but it makes the lambda a coroutine, so the error is thrown when the task
    // runs and not when the function is called.
    co_return;
  };
  AppLifespan life(io_.get_executor(), steps);
  EXPECT_THROW(run_on_loop(io_,
                           [&]() -> asio::awaitable<void> {
                             // Start-up does not wait for the poller, so its error comes out in
                             // the shutdown that does.
                             co_await life.startup();
                             co_await life.shutdown();
                           }),
               std::runtime_error);
}

}  // namespace
}  // namespace vokmar::app
