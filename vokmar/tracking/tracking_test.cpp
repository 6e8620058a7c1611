// Tracking ids and addresses, the recordings and their windows on a fixed clock, and the
// endpoints served in-process over a database that another connection holds locked.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/url/decode_view.hpp>
#include <boost/url/parse.hpp>

#include "tests/support/http_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/campaigns/seed_for_tests.h"
#include "vokmar/config/local_server.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/clock.h"
#include "vokmar/http/application.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/tracking/links.h"
#include "vokmar/tracking/pixel.h"
#include "vokmar/tracking/recorder.h"
#include "vokmar/tracking/routes.h"

namespace vokmar::tracking {
namespace {

using namespace campaigns::testing;
using vokmar::testing::http_get;
using vokmar::testing::HttpResult;
using vokmar::testing::LogCapture;
using vokmar::testing::RunningServer;
using vokmar::testing::TempDatabase;

// Port 0 lets the system pick a free port, so the tests ask the running server for its port
// instead of assuming one.
http::ServerOptions any_port() {
  http::ServerOptions o;
  o.port = 0;
  return o;
}

// Sets TRACKING_BASE_URL for one test and reloads the settings.
class BaseUrl {
 public:
  explicit BaseUrl(const std::string& value) {
    ::setenv("TRACKING_BASE_URL", value.c_str(), 1);
    // The settings are cached, so a changed variable shows only after the cache is dropped. The
    // destructor needs the same step, or the next test would still read this value.
    clear_settings_cache();
  }
  // Removes the variable rather than putting an earlier value back, so after this object the base
  // address counts as not configured.
  ~BaseUrl() {
    ::unsetenv("TRACKING_BASE_URL");
    clear_settings_cache();
  }
};

// Checks the text form of a version 4 UUID: 36 characters, lower-case hex, hyphens after groups of
// 8, 4, 4 and 4 digits, hence at indexes 8, 13, 18 and 23.
TEST(TrackingIds, FreshCanonicalVersionFourIds) {
  const std::string a = new_tracking_id(), b = new_tracking_id();
  EXPECT_NE(a, b);
  for (const auto& id : {a, b}) {
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t i = 0; i < id.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23)
        EXPECT_EQ(id[i], '-') << id;
      else
        EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
    }
    // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth, whose
    // two top bits are 10, which leaves only 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
}

TEST(TrackingIds, PixelAndClickAddressesFollowTheBaseReadAtEachCall) {
  struct Case {
    std::string base, pixel, click;
  };
  const std::vector<Case> cases = {
      {"https://t.example.com", "https://t.example.com/track/open/ID.gif", "https://t.example.com/track/click/ID?url=a"},
      {"https://t.example.com/", "https://t.example.com/track/open/ID.gif", "https://t.example.com/track/click/ID?url=a"},
      {"https://t.example.com//", "https://t.example.com/track/open/ID.gif", "https://t.example.com/track/click/ID?url=a"},
      // Nothing (or only slashes) is the server itself, never a relative address.
      {"", local_server_url() + "/track/open/ID.gif", local_server_url() + "/track/click/ID?url=a"},
      {"/", local_server_url() + "/track/open/ID.gif", local_server_url() + "/track/click/ID?url=a"},
  };
  for (const auto& c : cases) {
    // Lives for one round of the loop, so each case starts from an unset variable and a dropped
    // cache.
    BaseUrl base(c.base);
    EXPECT_EQ(pixel_url("ID"), c.pixel) << c.base;
    EXPECT_EQ(click_url("ID", "a"), c.click) << c.base;
  }
  // The last BaseUrl is gone by now: with no variable at all the address falls back to the local
  // server, as it does with an empty one.
  EXPECT_EQ(pixel_url("ID"), local_server_url() + "/track/open/ID.gif");
}

TEST(TrackingIds, PixelIsTheOpaqueWhiteGif) {
  const std::string expected =
      "47494638396101000100800000ffffff00000021f90400000000002c00000000010001000002024401003b";
  std::string hex;
  static constexpr char digits[] = "0123456789abcdef";
  // The unsigned type matters: 0xf9 splits into 15 and 9, giving "f9", while as a signed char it
  // would be negative and its shift would index before the digits.
  for (unsigned char c : gif_1x1_bytes()) hex += std::string{digits[c >> 4], digits[c & 15]};
  EXPECT_EQ(hex, expected);
  EXPECT_EQ(GIF_1x1.size(), 43u);
  EXPECT_EQ(GIF_1x1[22], 0x00);
}

TEST(TrackingLinks, TargetsAreEncodedByteByByteWithUpperCaseHex) {
  // Letters, digits and "_.-~" stay as they are, and every other byte becomes % and two hex
  // digits. That covers "&" and "#", which would otherwise cut the url parameter short, and "+",
  // which a query reader may take for a space. A character outside ASCII is encoded per byte, so
  // one accented letter gives two escapes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b", "a%20b"},
      {"/?=&#%:", "%2F%3F%3D%26%23%25%3A"},
      {"é", "%C3%A9"},
      {"AZaz09_.-~", "AZaz09_.-~"},
      {"+\r\n", "%2B%0D%0A"},
      {"https://x.it/p?q=1", "https%3A%2F%2Fx.it%2Fp%3Fq%3D1"},
  };
  for (const auto& [target, encoded] : cases) EXPECT_EQ(encode_target(target), encoded) << target;
}

// A Location that a strict URI parser accepts and that decodes back to the target, whatever the
// target holds; escapes already in it stay.
TEST(TrackingLinks, LocationValuesCannotBreakTheHeaderAndDecodeBack) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://x.it/a b?c=d\r\nSet-Cookie: x=1",
       "https://x.it/a%20b?c=d%0D%0ASet-Cookie:%20x=1"},
      {"https://x.it/caff\xC3\xA8", "https://x.it/caff%C3%A8"},
      {"https://x.it/%41%zz%", "https://x.it/%41%25zz%25"},
      {"https://x.it/\"<>\\^`{|}", "https://x.it/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {std::string("https://x.it/\x01\x7F\t", 16), "https://x.it/%01%7F%09"},
  };
  for (const auto& [target, location] : cases) EXPECT_EQ(location_value(target), location) << target;

  // Puts spaces, line breaks and accented letters in both the path and the query, so that each
  // part is shown to decode back.
  const std::string target = "https://x.it/p q\r\n\xC3\xA8?a=\xC3\xA8 \r\n#f";
  const std::string loc = location_value(target);
  const auto parsed = boost::urls::parse_uri(loc);
  // Stops the test here on a parse failure, because the lines below dereference the result.
  ASSERT_TRUE(parsed) << loc;
  // The accessors without an "encoded_" prefix return decoded text. The address has no port or
  // user part, so these five pieces are all of it.
  std::string decoded = std::string(parsed->scheme()) + "://" + std::string(parsed->host()) +
                        std::string(parsed->path()) + "?" + std::string(parsed->query()) + "#" +
                        std::string(parsed->fragment());
  EXPECT_EQ(decoded, target);
}

// The endpoints in a server of their own over a test database, the clock fixed.
class TrackingWindows : public ::testing::Test {
 protected:
  // Routes are mounted before the server starts. The seeding then goes from campaign to prospect,
  // link, draft and send, each step using ids returned by the earlier ones. `id_` is the tracking
  // id that goes into the addresses.
  TrackingWindows() {
    app_.mount(router(), "/track", "tracking");
    server_ = std::make_unique<RunningServer>(app_, any_port());
    campaign_ = add_campaign();
    prospect_ = add_prospect(campaign_);
    add_link(campaign_, prospect_, "sent");
    draft_ = add_draft(campaign_, prospect_, {.body = "Vedi https://acme.example/offerta e https://acme.example/due"});
    id_ = add_send(draft_, prospect_);
  }
  HttpResult get(const std::string& target) { return http_get(server_->port(), target); }
  // Counts the events of one type stored for exactly this tracking id, in a read scope of its own,
  // so it sees what the server's requests have committed.
  static std::int64_t events(const std::string& id, const std::string& type) {
    return db::read_scope([&](db::Session& s) {
      return s.count<models::TrackingEvent>("WHERE tracking_id = ? AND event_type = ?", id, type);
    });
  }
  // Returns the stored times as ISO text, oldest first, so that a mismatch prints readable times
  // and the order can be compared directly.
  static std::vector<std::string> stored_at(const std::string& id, const std::string& type) {
    return db::read_scope([&](db::Session& s) {
      std::vector<std::string> out;
      for (const auto& e : s.select<models::TrackingEvent>("WHERE tracking_id = ? AND event_type = ? ORDER BY timestamp",
                                                            id, type))
        out.push_back(core::isoformat(e.timestamp));
      return out;
    });
  }

  // Members are destroyed in reverse order, so the server goes before the application, the clock
  // and the database. Keep `server_` declared after those three.
  TempDatabase db_;
  // Time stands still until a test calls advance(), so the window edges are exact and no test has
  // to sleep.
  core::FixedClock clock_{core::Instant(std::chrono::seconds(1'800'000'000))};
  http::Application app_;
  std::unique_ptr<RunningServer> server_;
  std::string campaign_, prospect_, draft_, id_;
};

TEST_F(TrackingWindows, OpensAreStoredOncePerThirtySecondsOfStoredOpens) {
  struct Case {
    const char* name;
    std::vector<int> fetch_at;  // seconds after the first fetch
    std::vector<int> stored_at;
  };
  // An open is stored when no stored open lies at or after the time 30 s earlier. At 31 s the
  // cut-off is 1, past the open at 0, so it is stored; at 30 s the cut-off is 0 and the open at 0
  // still counts. Every 20 s: 20 is dropped, 40 is stored (cut-off 10), 60 is dropped (cut-off 30,
  // open at 40), 80 is stored (cut-off 50). Dropped fetches do not extend the window, or 40 would
  // be lost too.
  const std::vector<Case> cases = {
      {"29 s apart", {0, 29}, {0}},
      {"31 s apart", {0, 31}, {0, 31}},
      {"at the cut-off exactly", {0, 30}, {0}},
      {"every 20 s", {0, 20, 40, 60, 80}, {0, 40, 80}},
  };
  for (const auto& c : cases) {
    // A new send for each case gives it a tracking id with no earlier opens.
    const std::string id = add_send(draft_, prospect_);
    int now = 0;
    for (int at : c.fetch_at) {
      // The offsets count from the first fetch while the clock moves by steps: 0, 20, 40 advances
      // by 0, 20 and 20.
      clock_.advance(std::chrono::seconds(at - now));
      now = at;
      const auto r = get("/track/open/" + id + ".gif");
      ASSERT_EQ(r.status, 200u) << c.name;
      EXPECT_EQ(r.body, gif_1x1_bytes()) << c.name;
    }
    std::vector<std::string> expected;
    // The clock has moved on by `now` seconds since the first fetch, so the fetch at `at` lies now
    // - at seconds back: with now 80 and at 40, 40 s ago.
    for (int at : c.stored_at)
      expected.push_back(core::isoformat(core::utc_datetime(clock_.now() - std::chrono::seconds(now - at))));
    EXPECT_EQ(stored_at(id, "open"), expected) << c.name;
    clock_.advance(std::chrono::seconds(100));
  }
  // The fixture's own send was never fetched, so an open here would mean one was recorded under
  // the wrong id.
  EXPECT_EQ(events(id_, "open"), 0);
}

TEST_F(TrackingWindows, ClicksAreStoredOncePerFiveSecondsPerTrackingIdAndAlwaysRedirected) {
  const std::string first = "/track/click/" + id_ + "?url=" + encode_target("https://acme.example/offerta");
  const std::string second = "/track/click/" + id_ + "?url=" + encode_target("https://acme.example/due");
  // Each click must reach its own target whether or not it is stored, so the window thins out the
  // records and never the redirects.
  auto redirected = [&](const std::string& target, const std::string& to) {
    const auto r = get(target);
    EXPECT_EQ(r.status, 302u) << target;
    EXPECT_EQ(r.header("Location"), to);
    EXPECT_EQ(r.body, "");
  };
  redirected(first, "https://acme.example/offerta");
  // Second 4: the cut-off is -1 and the click at 0 lies after it, so this one is not stored.
  clock_.advance(std::chrono::seconds(4));
  redirected(second, "https://acme.example/due");  // another link of the message, in the window
  EXPECT_EQ(events(id_, "click"), 1);
  clock_.advance(std::chrono::seconds(2));  // 6 s after the stored click
  redirected(first, "https://acme.example/offerta");
  EXPECT_EQ(events(id_, "click"), 2);
  // Second 11: the cut-off is 6, the very time of the last stored click, and the bound is
  // inclusive.
  clock_.advance(std::chrono::seconds(5));  // the cut-off exactly
  redirected(second, "https://acme.example/due");
  EXPECT_EQ(events(id_, "click"), 2);
  // The metadata holds the target that was clicked. Both rows name the first link because both
  // clicks on the second fell inside a window.
  const auto metadata = db::read_scope([&](db::Session& s) {
    return s.column<std::string>("SELECT event_metadata FROM tracking_event WHERE tracking_id = ? ORDER BY timestamp",
                                 id_);
  });
  EXPECT_EQ(metadata, (std::vector<std::string>{"https://acme.example/offerta", "https://acme.example/offerta"}));
}

// A database that another connection holds past the busy time-out: the pixel still serves the
// image, the click answers 500 and redirects nowhere, the opt-out tells the recipient that
// nothing was registered; nothing is stored and each failure is logged with the id and the
// error's kind only.
TEST(TrackingLockedDatabase, EachEndpointAnswersItsFailureAndStoresNothing) {
  // The short busy time-out makes each of the three requests below fail after about 200 ms instead
  // of holding up the test.
  TempDatabase db(true, std::chrono::milliseconds(200));
  const std::string campaign = add_campaign();
  const std::string prospect = add_prospect(campaign);
  add_link(campaign, prospect, "sent");
  const std::string draft = add_draft(campaign, prospect, {.body = "https://acme.example/x"});
  const std::string id = add_send(draft, prospect);
  http::Application app;
  app.mount(router(), "/track", "tracking");
  RunningServer server(app, any_port());

  SQLite::Database holder(db.file(), SQLite::OPEN_READWRITE);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write, so writes from other
  // connections wait and then fail until the ROLLBACK.
  holder.exec("BEGIN IMMEDIATE");
  LogCapture logs;
  const auto pixel = http_get(server.port(), "/track/open/" + id + ".gif");
  const auto click = http_get(server.port(), "/track/click/" + id + "?url=https%3A%2F%2Facme.example%2Fx");
  const auto optout = http_get(server.port(), "/track/optout/" + id);
  // Releases the lock before the checks, since the last part of the test needs a database that
  // accepts writes.
  holder.exec("ROLLBACK");

  EXPECT_EQ(pixel.status, 200u);
  EXPECT_EQ(pixel.body, gif_1x1_bytes());
  EXPECT_EQ(pixel.header("Content-Type"), "image/gif");
  EXPECT_EQ(click.status, 500u);
  EXPECT_FALSE(click.has("Location"));
  EXPECT_EQ(optout.status, 503u);
  EXPECT_EQ(optout.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(optout.body,
            "<!DOCTYPE html>\n<html lang=\"it\">\n"
            "<head><meta charset=\"utf-8\"><title>Cancellazione iscrizione</title></head>\n"
            "<body style=\"font-family:Arial,sans-serif;max-width:500px;margin:60px auto;text-align:center\">\n"
            "  <h2>Richiesta non registrata</h2>\n"
            "  <p>Non \xC3\xA8 stato possibile registrare la tua richiesta di cancellazione.<br>\n"
            "  Riprova tra qualche minuto.</p>\n</body>\n</html>");

  // Nothing may be half done: no event of any type, and the prospect's status is still the seeded
  // one. The query needs no WHERE because the test seeds a single link.
  db::read_scope([&](db::Session& s) {
    EXPECT_EQ(s.count<models::TrackingEvent>(), 0);
    EXPECT_EQ(s.scalar<std::string>("SELECT status FROM campaign_prospect"), "sent");
  });
  std::vector<std::pair<std::string, std::string>> failures;
  for (const auto& e : logs.events()) {
    // Keeps only events whose name starts with "tracking."; anything else logged meanwhile is not
    // part of this check.
    if (e.name().find("tracking.") != 0) continue;
    failures.emplace_back(e.level, e.name());
    // The exact count keeps further details, such as the error's message, out of the log.
    EXPECT_EQ(e.event.size(), 3u) << e.all_text();  // event, tracking_id, error_type
    EXPECT_EQ(e.text("tracking_id"), id);
    EXPECT_EQ(e.text("error_type"), "OperationalError");
  }
  // The order is that of the requests. A lost open is a warning, since the recipient still gets
  // the image; a lost click or opt-out is an error.
  EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{{"warning", "tracking.open.failed"},
                                                                        {"error", "tracking.click.failed"},
                                                                        {"error", "tracking.optout.failed"}}));

  // Once the database is free again the same requests are recorded.
  EXPECT_EQ(http_get(server.port(), "/track/optout/" + id).status, 200u);
  // A recorded opt-out does two things: it stores an event and moves the prospect's status from
  // sent to opted_out.
  db::read_scope([&](db::Session& s) {
    EXPECT_EQ(s.count<models::TrackingEvent>("WHERE event_type = 'opt_out'"), 1);
    EXPECT_EQ(s.scalar<std::string>("SELECT status FROM campaign_prospect"), "opted_out");
  });
}

// While a recording waits on the locked database, the loop goes on answering other requests.
TEST(TrackingLockedDatabase, AWaitingRecordingLeavesTheLoopFree) {
  // The time-out must outlast the polling below, at most 2 s, and the five requests after it;
  // otherwise the recording would give up before the loop has been tested.
  TempDatabase db(true, std::chrono::milliseconds(3000));
  const std::string campaign = add_campaign();
  const std::string prospect = add_prospect(campaign);
  const std::string id = add_send(add_draft(campaign, prospect), prospect);
  http::Application app;
  // A coroutine handler runs on the event loop itself. A plain one would go to the worker pool and
  // show nothing about whether the loop is free.
  app.routes().get("/loop", [](http::RequestContext&) -> boost::asio::awaitable<http::Response> {
    co_return http::Response::text("free", "text/plain");
  });
  app.mount(router(), "/track", "tracking");
  RunningServer server(app, any_port());

  SQLite::Database holder(db.file(), SQLite::OPEN_READWRITE);
  holder.exec("BEGIN IMMEDIATE");
  // Written by the requesting thread and read by the test's thread, hence atomic.
  std::atomic<bool> pixel_done = false;
  // The request blocks until it is answered, so it needs a thread of its own. If an assertion ends
  // the test early, the future's destructor waits for that thread, and the recording then ends at
  // its time-out.
  auto pixel = std::async(std::launch::async, [&] {
    auto r = http_get(server.port(), "/track/open/" + id + ".gif");
    pixel_done = true;
    return r;
  });
  // The recording is on the pool, waiting for the database; meanwhile the loop answers.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Waits until the recording has reached the pool. Without this the /loop requests could be
  // answered before it even started, and the test would prove nothing.
  while (runtime::worker_pool().calls_in_flight() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_GT(runtime::worker_pool().calls_in_flight(), 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(http_get(server.port(), "/loop").body, "free");
  // Must be read before the ROLLBACK: only a pixel still waiting shows that the five answers came
  // during the wait.
  EXPECT_FALSE(pixel_done.load());
  holder.exec("ROLLBACK");
  EXPECT_EQ(pixel.get().status, 200u);
  // The status alone is not enough, because the pixel answers 200 after a failed recording too.
  // The row shows that the recording waited and then succeeded.
  EXPECT_EQ(db::read_scope([](db::Session& s) { return s.count<models::TrackingEvent>(); }), 1);
}

// What follows a recording runs once, on a worker and after the unit committed (another
// connection already sees the row); a recording that could not be written is not followed.
TEST(TrackingRecorder, WhatFollowsARecordingRunsOnceOffTheLoopAfterItsCommit) {
  TempDatabase db;
  const std::string campaign = add_campaign();
  const std::string prospect = add_prospect(campaign);
  const std::string id = add_send(add_draft(campaign, prospect), prospect);
  boost::asio::io_context loop;
  // The loop is run by this thread further down, so its id stands for the loop's thread.
  const std::thread::id loop_thread = std::this_thread::get_id();
  struct Followed {
    std::thread::id thread;
    std::int64_t rows_seen;
    int result;
  };
  std::vector<Followed> followed;
  std::exception_ptr failed;
  // Opens a second connection, which sees only committed rows. Run before the commit, it would
  // count 0.
  const std::function<void(const int&)> after = [&](const int& result) {
    SQLite::Database other(db.file(), SQLite::OPEN_READONLY);
    followed.push_back({std::this_thread::get_id(), other.execAndGet("SELECT count(*) FROM tracking_event").getInt64(),
                        result});
  };
  boost::asio::co_spawn(
      loop,
      [&]() -> boost::asio::awaitable<void> {
        // The 7 is an arbitrary result that must arrive twice: at the awaiting coroutine and at
        // `after`.
        std::function<int(db::Session&)> stored = [&](db::Session& s) {
          models::TrackingEvent e;
          e.tracking_id = id;
          e.prospect_id = prospect;
          e.event_type = "open";
          s.insert(e);
          return 7;
        };
        EXPECT_EQ(co_await record_result(std::move(stored), after), 7);
        // Throws inside the unit of work, so there is no result to hand to `after`.
        std::function<int(db::Session&)> refused = [](db::Session&) -> int { throw core::ValueError("refused"); };
        try {
          co_await record_result(std::move(refused), after);
        } catch (...) {
          // The exception has to be caught here: the coroutine is spawned detached, so nobody
          // would receive one that left it.
          failed = std::current_exception();
        }
      },
      boost::asio::detached);
  // Returns once the coroutine has finished, so `followed` and `failed` can be read below without
  // a lock, and the locals captured by reference outlive their use.
  loop.run();

  // One entry for two recordings: the first ran `after` once, the refused one not at all. It is an
  // assertion because the lines below index the first entry.
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_NE(followed[0].thread, loop_thread);
  EXPECT_EQ(followed[0].rows_seen, 1);
  EXPECT_EQ(followed[0].result, 7);
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace vokmar::tracking
