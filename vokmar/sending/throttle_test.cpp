/*
 * Checks the throttle against a temporary database, a fixed clock and settings passed through the
 * environment. Throttle tests write accounts and send records, usually under a pinned time, and
 * compare the free functions, and in places the service on the worker pool, with expected values.
 * PacedWait tests need no database: they run the wait on a real event loop, with the jitter set to
 * 0 wherever an exact gap is expected. Both fixtures clear the send settings before and after each
 * test, because the environment and the settings cache are shared by the whole process.
 */
#include "vokmar/sending/throttle.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_database.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/clock.h"
#include "vokmar/core/errors.h"
#include "vokmar/db/engine.h"
#include "vokmar/db/init.h"
#include "vokmar/models/sending.h"
#include "vokmar/models/users.h"

namespace vokmar::sending {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using testing::LogCapture;
using testing::run_coroutine;
using testing::TempDatabase;

core::Instant utc(int y, unsigned m, unsigned d, int h, int mi) {
  return core::Instant{date::sys_days{date::year{y} / date::month{m} / date::day{d}} + hours{h} +
                       minutes{mi}};
}

// reset() clears just these names, so a send setting that a new test changes has to be listed
// here, or its value leaks into the tests after it.
const char* const SETTING_NAMES[] = {"SEND_TIMEZONE", "SEND_WINDOW_START",         "SEND_WINDOW_END",
                                     "SEND_DAYS",     "SEND_MIN_INTERVAL_SECONDS", "SEND_JITTER_SECONDS",
                                     "SEND_DAILY_CAP"};

// Send settings through the environment, cleared again afterwards.
class SendSettings {
 public:
  // Clearing at the start too drops values inherited from the shell, so that a test does not
  // depend on them.
  SendSettings() { reset(); }
  ~SendSettings() { reset(); }
  void set(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
    // Needed after each change of the environment, as get_settings() would otherwise go on serving
    // the cached values.
    clear_settings_cache();
  }

 private:
  static void reset() {
    for (const char* name : SETTING_NAMES) ::unsetenv(name);
    clear_settings_cache();
  }
};

// Counts the statements run on the engine's pooled connection. Every unit of work of this thread
// and of the worker pool takes that one connection, as the units here never overlap.
class StatementCounter {
 public:
  explicit StatementCounter(db::Engine& engine) {
    auto conn = engine.acquire();
    // SQLite calls this back at the start of each statement, with the address of count_ as
    // context. The connection goes back to the pool with the trace still installed, so later units
    // of work are counted.
    sqlite3_trace_v2(
        conn->db.getHandle(), SQLITE_TRACE_STMT,
        [](unsigned, void* counter, void*, void*) {
          ++*static_cast<std::atomic<int>*>(counter);
          return 0;
        },
        &count_);
    engine.release(std::move(conn));
  }
  int count() const { return count_.load(); }

 private:
  // Atomic, as the service runs its statements on a worker thread while the test thread reads the
  // count.
  std::atomic<int> count_{0};
};

class Throttle : public ::testing::Test {
 protected:
  void add_sends(const std::string& account, core::Instant at, int n = 1, std::string status = "sent") {
    db::session_scope([&](db::Session& s) {
      for (int i = 0; i < n; ++i) {
        models::SendRecord r;
        r.prospect_id = "p" + std::to_string(serial_);
        // Raised once per row, so each row gets its own prospect and draft: p0 with d0, then p1
        // with d1.
        r.draft_id = "d" + std::to_string(serial_++);
        r.sender_account_id = account;
        r.status = status;
        r.sent_at = core::DateTime{date::local_time<core::Micros>{at.time_since_epoch()}, std::nullopt};
        s.insert(r);
      }
    });
  }
  void add_account(const std::string& id, std::optional<std::int64_t> cap) {
    db::session_scope([&](db::Session& s) {
      models::SenderAccount a;
      a.id = id;
      a.owner_user_id = "u1";
      a.mailbox_email = id + "@example.it";
      a.display_name = id;
      a.daily_cap_override = cap;
      s.insert(a);
    });
  }

  TempDatabase database_;
  SendSettings settings_;
  int serial_ = 0;
};

// 15 July 2025 is a Tuesday; Rome is two hours ahead of UTC.
TEST_F(Throttle, TodayStartsAtLocalMidnightAndCountsOnlyTheMailboxsSentRows) {
  add_sends("a1", utc(2025, 7, 14, 22, 30));  // 15 July 00:30 in Rome
  add_sends("a1", utc(2025, 7, 14, 21, 59));  // still 14 July in Rome
  add_sends("a1", utc(2025, 7, 14, 22, 0));   // local midnight itself
  add_sends("a1", utc(2025, 7, 15, 7, 0), 3, "failed");
  add_sends("a2", utc(2025, 7, 15, 7, 0), 4);
  add_sends("a1", utc(2025, 7, 15, 7, 59), 2);
  struct Case {
    core::Instant now;
    std::string account;
    std::int64_t count;
  };
  // At 08:00 UTC on the 15th the local day began at 14 July 22:00 UTC, so a1 counts the rows of
  // 22:30 and 22:00 and the two of 07:59, which makes 4. With now one minute before that midnight
  // the day is still the 14th, and the 21:59 row makes it 5.
  const Case cases[] = {
      {utc(2025, 7, 15, 8, 0), "a1", 4},
      {utc(2025, 7, 15, 8, 0), "a2", 4},
      {utc(2025, 7, 15, 8, 0), "nobody", 0},
      {utc(2025, 7, 14, 22, 45), "a1", 4},  // no upper bound: later rows count too
      {utc(2025, 7, 14, 21, 59), "a1", 5},  // on the 14th every row of the 14th and later counts
      {utc(2025, 7, 15, 22, 0), "a1", 0},   // 16 July in Rome
  };
  for (const auto& c : cases) {
    core::FixedClock clock(c.now);
    EXPECT_EQ(count_sent_today(c.account), c.count) << date::format("%F %R", c.now) << " " << c.account;
  }
}

TEST_F(Throttle, DailyCapIsTheOverrideWhenSetAndNotZero) {
  add_account("forty", 40);
  add_account("zero", 0);
  add_account("none", std::nullopt);
  add_account("minus", -1);
  // 0, NULL and a missing row fall back to the default of 150; -1 is not 0 and stands as an
  // override.
  const std::map<std::string, std::int64_t> expected{
      {"forty", 40}, {"zero", 150}, {"none", 150}, {"minus", -1}, {"missing", 150}};
  for (const auto& [id, cap] : expected) EXPECT_EQ(daily_cap_for(id), cap) << id;
  settings_.set("SEND_DAILY_CAP", "75");
  EXPECT_EQ(daily_cap_for("zero"), 75);
  EXPECT_EQ(daily_cap_for("missing"), 75);
  EXPECT_EQ(daily_cap_for("forty"), 40);
}

TEST_F(Throttle, InsideTheWindowTheCapDecides) {
  core::FixedClock clock(utc(2025, 7, 15, 8, 0));  // Tuesday 10:00 in Rome
  add_account("a1", std::nullopt);
  add_account("minus", -1);
  // 149 sent leaves room for one more; the next row brings the count to the cap, and 150 of 150 is
  // refused.
  add_sends("a1", utc(2025, 7, 15, 6, 0), 149);
  EXPECT_EQ(can_send("a1"), (ThrottleAnswer{true, ""}));
  add_sends("a1", utc(2025, 7, 15, 7, 0));
  EXPECT_EQ(can_send("a1"), (ThrottleAnswer{false, "Cap giornaliero raggiunto (150/150)"}));
  // 0 sent is not below -1, so a negative cap blocks the mailbox from the first mail.
  EXPECT_EQ(can_send("minus"), (ThrottleAnswer{false, "Cap giornaliero raggiunto (0/-1)"}));
  EXPECT_EQ(can_send("missing"), (ThrottleAnswer{true, ""}));
  settings_.set("SEND_DAILY_CAP", "0");
  EXPECT_EQ(can_send("missing"), (ThrottleAnswer{false, "Cap giornaliero raggiunto (0/0)"}));
}

TEST_F(Throttle, OutsideTheWindowNamesTheNextOpeningWithoutReadingTheDatabase) {
  struct Case {
    core::Instant now;
    std::string reason;
  };
  const Case cases[] = {
      // Friday 14 March 19:00 in Rome (UTC+01:00).
      {utc(2025, 3, 14, 18, 0), "Fuori finestra di invio (prossima apertura: 17/03 09:00)"},
      // Saturday 10:00: inside the hours, not on an allowed day.
      {utc(2025, 3, 15, 9, 0), "Fuori finestra di invio (prossima apertura: 17/03 09:00)"},
      // Monday before the opening.
      {utc(2025, 3, 17, 7, 59), "Fuori finestra di invio (prossima apertura: 17/03 09:00)"},
      // After the close on the Friday before the spring change: Monday at the summer offset.
      {utc(2025, 3, 28, 17, 1), "Fuori finestra di invio (prossima apertura: 31/03 09:00)"},
  };
  for (const auto& c : cases) {
    core::FixedClock clock(c.now);
    StatementCounter statements(database_.engine());
    EXPECT_FALSE(in_send_window());
    EXPECT_EQ(can_send("a1"), (ThrottleAnswer{false, c.reason}));
    EXPECT_EQ(run_coroutine(ThrottleService{}.can_send("a1")), (ThrottleAnswer{false, c.reason}));
    EXPECT_EQ(statements.count(), 0) << date::format("%F %R", c.now);
  }
  // The counter does see the reads made inside the window.
  core::FixedClock clock(utc(2025, 3, 17, 8, 0));
  StatementCounter statements(database_.engine());
  // 08:00 UTC is 09:00 in Rome, the opening minute itself, which counts as inside. Without this
  // check a counter that never fires would let the zeros above pass.
  EXPECT_TRUE(can_send("a1").allowed);
  EXPECT_GT(statements.count(), 0);
}

TEST_F(Throttle, SettingsAreReadAtEveryCall) {
  core::FixedClock clock(utc(2025, 3, 15, 9, 0));  // Saturday 10:00 in Rome
  EXPECT_FALSE(in_send_window());
  settings_.set("SEND_DAYS", "5,6");
  EXPECT_TRUE(in_send_window());
  // One minute after now: the window is shut again and its next opening is the same day, 10:01 in
  // Rome or 09:01 UTC.
  settings_.set("SEND_WINDOW_START", "10:01");
  EXPECT_FALSE(in_send_window());
  EXPECT_EQ(date::format("%F %R", next_window_start().instant()), "2025-03-15 09:01");
  settings_.set("SEND_TIMEZONE", "UTC");
  EXPECT_EQ(date::format("%F %R", next_window_start().instant()), "2025-03-15 10:01");
}

TEST_F(Throttle, UnknownZoneFallsBackToRome) {
  core::FixedClock clock(utc(2025, 7, 15, 8, 0));
  for (const char* zone : {"Mars/Olympus_Mons", "", "europe/rome"}) {
    settings_.set("SEND_TIMEZONE", zone);
    EXPECT_EQ(now_in_send_zone().zone->name(), "Europe/Rome") << zone;
    // Tells the two zones apart: with UTC days this row would belong to the 14th and the count
    // would be 0.
    add_sends("z", utc(2025, 7, 14, 22, 30));  // 15 July in Rome, 14 July in UTC
    EXPECT_EQ(count_sent_today("z"), 1) << zone;
    // Clears the row so that the next round counts 1 again and not 2.
    db::session_scope([](db::Session& s) { s.execute("DELETE FROM send_record"); });
  }
}

TEST_F(Throttle, MalformedWindowClockPassesOut) {
  core::FixedClock clock(utc(2025, 7, 15, 8, 0));
  for (auto [name, value] :
       {std::pair{"SEND_WINDOW_START", "0900"}, std::pair{"SEND_WINDOW_END", "sei:00"}}) {
    // Resets all send settings at the start and end of each round, so only one clock text is
    // malformed at a time.
    SendSettings fresh;
    fresh.set(name, value);
    EXPECT_THROW(can_send("a1"), core::ValueError) << name;
    EXPECT_THROW(run_coroutine(ThrottleService{}.can_send("a1")), core::ValueError) << name;
  }
}

TEST_F(Throttle, CountIsOneCoveringIndexSearchAddedAtStartUp) {
  {
    SQLite::Database raw(database_.file(), SQLite::OPEN_READWRITE);
    // Turns the file into a database that lacks the index, so init_db() has to add it to an
    // existing table. The inner scope closes this connection first.
    raw.exec("DROP INDEX ix_send_record_sender_account_id_status_sent_at");
  }
  db::init_db();
  std::string plan;
  db::read_scope([&](db::Session& s) {
    // The statement repeats the one in count_sent_today and has to change with it, or the test
    // would check a query no longer used. Of the four columns only the last, the readable plan
    // step, is compared.
    for (auto& [a, b, c, detail] : s.rows<std::int64_t, std::int64_t, std::int64_t, std::string>(
             "EXPLAIN QUERY PLAN SELECT count(*) FROM send_record WHERE sender_account_id = ? AND status = ? "
             "AND sent_at >= ?",
             std::string("a1"), std::string("sent"), std::string("2025-07-14 22:00:00.000000")))
      plan += detail + ";";
  });
  // COVERING means that the index alone answers the count and the table is not read; SQLite writes
  // >= as > in this text.
  EXPECT_EQ(plan,
            "SEARCH send_record USING COVERING INDEX ix_send_record_sender_account_id_status_sent_at "
            "(sender_account_id=? AND status=? AND sent_at>?);");
}

TEST_F(Throttle, ServiceRunsTheCountAndCapOnTheWorkerPool) {
  core::FixedClock clock(utc(2025, 7, 15, 8, 0));
  add_account("a1", 40);
  add_sends("a1", utc(2025, 7, 15, 6, 0), 3);
  ThrottleService service;
  EXPECT_EQ(run_coroutine(service.count_sent_today("a1")), 3);
  EXPECT_EQ(run_coroutine(service.daily_cap("a1")), 40);
  EXPECT_EQ(run_coroutine(service.can_send("a1")), (ThrottleAnswer{true, ""}));
  EXPECT_EQ(service.next_gap(), 60.0);
  settings_.set("SEND_MIN_INTERVAL_SECONDS", "7");
  EXPECT_EQ(service.next_gap(), 7.0);
}

class PacedWait : public ::testing::Test {
 protected:
  SendSettings settings_;
};

TEST_F(PacedWait, StopEventSetBeforeEndsItAtOnceWithThePlannedGap) {
  settings_.set("SEND_JITTER_SECONDS", "0");
  auto stop = std::make_shared<StopEvent>();
  // An event set beforehand makes the wait return at once, so the test does not last 60 seconds;
  // the planned gap is returned and logged all the same.
  stop->set();
  LogCapture logs;
  EXPECT_EQ(run_coroutine(ThrottleService{}.wait(stop)), 60.0);
  ASSERT_EQ(logs.names(), std::vector<std::string>{"throttle.wait"});
  EXPECT_EQ(logs.events()[0].value("seconds")->as<double>(), 60.0);
}

TEST_F(PacedWait, JitterIsDrawnAnewWithinItsBound) {
  settings_.set("SEND_MIN_INTERVAL_SECONDS", "10");
  settings_.set("SEND_JITTER_SECONDS", "5");
  auto stop = std::make_shared<StopEvent>();
  // Spares the 20 rounds their real pauses of 10 to 15 seconds; the gap is drawn before the event
  // is looked at.
  stop->set();
  LogCapture logs;
  std::set<double> gaps;
  for (int i = 0; i < 20; ++i) {
    double gap = run_coroutine(wait_before_send(stop));
    EXPECT_GE(gap, 10.0);
    EXPECT_LE(gap, 15.0);
    gaps.insert(gap);
    double logged = logs.events().back().value("seconds")->as<double>();
    // The log rounds to one decimal, which shifts the value by 0.05 at most: 12.34 is logged as
    // 12.3.
    EXPECT_NEAR(logged, gap, 0.05);
    EXPECT_EQ(logged, std::round(logged * 10.0) / 10.0);
  }
  EXPECT_GT(gaps.size(), 1u);
}

TEST_F(PacedWait, StopEventSetDuringTheWaitEndsIt) {
  settings_.set("SEND_MIN_INTERVAL_SECONDS", "3600");
  settings_.set("SEND_JITTER_SECONDS", "0");
  boost::asio::io_context loop;
  auto stop = std::make_shared<StopEvent>();
  // Nothing runs before loop.run(), which then drives both coroutines on this thread, as StopEvent
  // has no lock.
  auto waited = boost::asio::co_spawn(loop, wait_before_send(stop), boost::asio::use_future);
  boost::asio::co_spawn(
      loop,
      [stop]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
        co_await t.async_wait(boost::asio::use_awaitable);
        stop->set();
      },
      boost::asio::detached);
  auto started = std::chrono::steady_clock::now();
  loop.run();
  EXPECT_EQ(waited.get(), 3600.0);
  EXPECT_TRUE(stop->is_set());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(10));
}

TEST_F(PacedWait, WithoutAStopThePlannedGapPasses) {
  settings_.set("SEND_MIN_INTERVAL_SECONDS", "1");
  settings_.set("SEND_JITTER_SECONDS", "0");
  for (bool with_event : {false, true}) {
    auto stop = with_event ? std::make_shared<StopEvent>() : nullptr;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_coroutine(wait_before_send(stop)), 1.0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << with_event;
    if (stop) {
      EXPECT_FALSE(stop->is_set());
    }
  }
}

TEST_F(PacedWait, CancellationOfTheWaitingTaskPassesThrough) {
  settings_.set("SEND_MIN_INTERVAL_SECONDS", "3600");
  settings_.set("SEND_JITTER_SECONDS", "0");
  for (bool with_event : {false, true}) {
    boost::asio::io_context loop;
    boost::asio::cancellation_signal cancel;
    auto stop = with_event ? std::make_shared<StopEvent>() : nullptr;
    // The slot ties the signal to the spawned coroutine, so emit() aborts whichever timer it is
    // waiting on.
    auto waited =
        boost::asio::co_spawn(loop, wait_before_send(stop),
                              boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
    boost::asio::steady_timer soon(loop, std::chrono::milliseconds(20));
    soon.async_wait([&](auto) { cancel.emit(boost::asio::cancellation_type::terminal); });
    loop.run();
    // Without an event the timer's own await throws; with one, StopEvent::wait has to throw, as it
    // takes the error code as a value and the event is not set.
    EXPECT_THROW(waited.get(), boost::system::system_error) << with_event;
  }
}

}  // namespace
}  // namespace vokmar::sending
