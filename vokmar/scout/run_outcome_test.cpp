/*
 * Checks the durable end of a scout run: the error text for the operator, the row's status
 * changes, the domains gathered from stored rows and the start that failed. Tests that need rows
 * open a temporary database, write through session_scope and read back through read_scope. A fixed
 * clock lets stored times and expiry limits be compared exactly. The last test also runs a loop
 * and installs a broadcaster, to see the row closed and the error event published.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "vokmar/account/errors.h"
#include "vokmar/core/clock.h"
#include "vokmar/http/event_stream.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/scout.h"
#include "vokmar/net/http_client.h"
#include "vokmar/scout/run_events.h"
#include "vokmar/scout/run_records.h"

namespace vokmar::scout {
namespace {

using namespace std::chrono;

core::Instant at(const char* text) { return core::parse_stored_instant(text)->instant(); }

TEST(RunRecordsTest, FriendlyRunError) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string text;
  };
  // The rate limit is a plain substring search, which is why "generate" matches through its
  // "rate". HttpStatusError(500, "") keeps the space put before its empty body. In the address
  // cases the cut runs from the first ? or # to the next blank, so "/p?key=s3greto#f failed"
  // leaves "/p failed".
  const Case cases[] = {
      {"a 429 in the text", std::make_exception_ptr(core::Error("search answered 429")), RATE_LIMITED_RUN_ERROR},
      {"Rate", std::make_exception_ptr(core::Error("Rate exceeded")), RATE_LIMITED_RUN_ERROR},
      {"RATE", std::make_exception_ptr(core::Error("RATE")), RATE_LIMITED_RUN_ERROR},
      {"inside a longer word", std::make_exception_ptr(core::Error("could not generate")), RATE_LIMITED_RUN_ERROR},
      {"a status error with its body", std::make_exception_ptr(net::HttpStatusError(503, "service down")),
       "HTTP 503 Service Unavailable service down"},
      {"a status error with an empty body", std::make_exception_ptr(net::HttpStatusError(500, "")),
       "HTTP 500 Internal Server Error "},
      {"a status error whose body names the limit",
       std::make_exception_ptr(net::HttpStatusError(403, "quota: rate limited")), RATE_LIMITED_RUN_ERROR},
      {"the status 429 itself", std::make_exception_ptr(net::HttpStatusError(429, "")), RATE_LIMITED_RUN_ERROR},
      {"an exhausted search quota",
       std::make_exception_ptr(account::RateLimitedError("Ricerca temporaneamente limitata (troppe richieste).")),
       RATE_LIMITED_RUN_ERROR},
      {"an empty message", std::make_exception_ptr(core::Error("")), ""},
      {"a plain message", std::make_exception_ptr(core::ValueError("motore fermo")), "motore fermo"},
      {"addresses lose their queries",
       std::make_exception_ptr(core::Error("GET https://x.example/p?key=s3greto#f failed; http://y.example?q=1")),
       "GET https://x.example/p failed; http://y.example"},
      {"a status error's body too", std::make_exception_ptr(net::HttpStatusError(502, "see https://z.example/?token=abc")),
       "HTTP 502 Bad Gateway see https://z.example/"},
  };
  for (const Case& c : cases) EXPECT_EQ(friendly_run_error(c.error), c.text) << c.name;
}

models::ScoutRun run_row(const std::string& id, const std::string& status) {
  return models::ScoutRun{.id = id, .query_text = "q", .status = status};
}

TEST(RunRecordsTest, MarkRunningAndClose) {
  testing::TempDatabase db;
  core::FixedClock clock(at("2026-06-01 12:00:00"));
  db::session_scope([](db::Session& s) {
    for (const char* st : {"queued", "running", "failed"}) s.insert(run_row(st, st));
  });
  // Only "queued" changes; "running" and "failed" stay, and "missing" passes without an error.
  for (const char* id : {"queued", "running", "failed", "missing"}) mark_run_running(id);
  auto status_of = [](const std::string& id) {
    return db::read_scope([&](db::Session& s) { return s.get<models::ScoutRun>(id); });
  };
  EXPECT_EQ(status_of("queued")->status, "running");
  EXPECT_EQ(status_of("running")->status, "running");
  EXPECT_EQ(status_of("failed")->status, "failed");

  close_run("running", RunOutcome{.status = "stopped", .error = std::nullopt, .companies_found = 4, .contacts_found = 9});
  // Moves now to 12:02, so the finished_at check below can hold only if the second close rewrote
  // the time.
  clock.advance(minutes(2));
  close_run("running", RunOutcome{.status = "failed", .error = "rotto", .companies_found = 5, .contacts_found = 10});
  auto closed = status_of("running");
  EXPECT_EQ(closed->status, "failed");
  EXPECT_EQ(closed->error, std::optional<std::string>("rotto"));
  EXPECT_EQ(core::ensure_utc(*closed->finished_at).instant(), core::now_utc());
  EXPECT_EQ(closed->companies_found, 5);
  EXPECT_EQ(closed->contacts_found, 10);

  // Capturing starts here, so the two earlier closes do not show in the names.
  testing::LogCapture log;
  close_run("missing", RunOutcome{.status = "done"});
  EXPECT_EQ(log.names(), std::vector<std::string>{"scout.run.close_missing_row"});
  EXPECT_FALSE(status_of("missing"));

  // With no contacts to delete the sweep returns 0 and logs nothing.
  log.clear();
  EXPECT_EQ(sweep_deleted_run("missing"), 0);
  EXPECT_TRUE(log.names().empty());
}

TEST(RunRecordsTest, KnownDomains) {
  testing::TempDatabase db;
  core::FixedClock clock(at("2026-06-01 12:00:00"));
  {
    testing::LogCapture log;
    EXPECT_TRUE(load_known_domains().empty());
    // The event is logged even for an empty result.
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].value("n_domains")->as<std::int64_t>(), 0);
  }
  const auto now = core::now_utc();
  db::session_scope([&](db::Session& s) {
    s.insert(models::Prospect{.campaign_id = "c", .full_name = "P", .email = "Anna@WWW.Prospect.Example",
                              .category = "x"});
    // A provider domain and an address without a domain: neither reaches the expected set.
    s.insert(models::Prospect{.campaign_id = "c", .full_name = "P", .email = "someone@gmail.com", .category = "x"});
    s.insert(models::Prospect{.campaign_id = "c", .full_name = "P", .email = "no-at-sign", .category = "x"});
    // Expiry exactly at now still counts as live; the "expired" run below lies one microsecond
    // earlier and is out.
    s.insert(models::ScoutRun{.id = "live", .query_text = "q", .expires_at = core::utc_datetime(now)});
    // No expiry and a failed status: the run still counts, since its status is not looked at.
    s.insert(models::ScoutRun{.id = "forever", .query_text = "q", .status = "failed"});
    s.insert(models::ScoutRun{.id = "expired", .query_text = "q", .expires_at = core::utc_datetime(now - microseconds(1))});
    s.insert(models::ScoutRun{.id = "dry", .query_text = "q", .dry_run = true});
    auto contact = [&](const char* run, const char* email, const char* website, const char* status) {
      s.insert(models::ScoutContact{.run_id = run, .company_name = "C", .website = website, .email = email,
                                    .source_url = "https://x.example/", .found_at = models::now(), .status = status});
    };
    // One contact gives two domains: shop.acme.example from the address and acme.example from the
    // site, once user, www, port and path are gone. The subdomain is not folded into its parent.
    contact("live", "info@shop.acme.example", "https://user:pw@WWW.Acme.Example:8443/home", "included");
    // Being excluded does not matter, as beta.example shows; this one drops out by its
    // mail-provider domain.
    contact("live", "x@legalmail.pec.it", "", "excluded");
    contact("forever", "info@beta.example", "", "excluded");
    contact("expired", "info@old.example", "https://old.example", "included");
    contact("dry", "info@demo.example", "https://demo.example", "included");
  });
  EXPECT_EQ(load_known_domains(),
            (std::set<std::string>{"acme.example", "beta.example", "prospect.example", "shop.acme.example"}));
}

TEST(RunRecordsTest, AStartThatFailedClosesTheRowAndPublishesTheError) {
  // The event must go out in both cases, but a missing row must not be created.
  for (bool with_row : {true, false}) {
    testing::TempDatabase db;
    core::FixedClock clock(at("2026-06-01 12:00:00"));
    if (with_row) db::session_scope([](db::Session& s) { s.insert(run_row("R", "queued")); });
    boost::asio::io_context loop;
    auto b = std::make_shared<http::EventBroadcaster>(loop.get_executor());
    http::install_broadcaster(b);
    http::Subscription sub(*b, scout_channel("R"));
    // With an executor the call only queues the work; nothing runs before loop.run().
    on_start_failed("R", "nessun runner", loop.get_executor());
    EXPECT_EQ(sub.queue().size(), 0u) << "published only after the close";
    // Returns once the spawned coroutine has ended, its wait on the worker pool included, since
    // co_spawn counts as work on the loop until then.
    loop.run();
    auto event = sub.queue().try_pop();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)->event, std::optional<std::string>("error"));
    EXPECT_EQ((*event)->data, (boost::json::object{{"message", "Avvio del run fallito: nessun runner"}}));
    auto row = db::read_scope([](db::Session& s) { return s.get<models::ScoutRun>("R"); });
    EXPECT_EQ(row.has_value(), with_row);
    if (row) {
      EXPECT_EQ(row->status, "failed");
      EXPECT_EQ(row->error, std::optional<std::string>("Avvio del run fallito: nessun runner"));
      EXPECT_EQ(row->companies_found, 0);
      EXPECT_TRUE(row->finished_at);
    }
    // The installed broadcaster outlives this scope unless it is taken out, while its loop ends
    // with the iteration.
    http::install_broadcaster(nullptr);
  }
}

}  // namespace
}  // namespace vokmar::scout
