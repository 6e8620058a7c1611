// The runner over dry runs in this process: the mock model, search and fetcher, the real domain
// cache and database; its end by way of a deletion, a stop, a store that fails and a start step
// that fails.
#include "vokmar/scout/runner.h"

#include <limits>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "vokmar/http/event_stream.h"
#include "vokmar/models/scout.h"
#include "vokmar/scout/run_deletion.h"
#include "vokmar/scout/run_events.h"
#include "vokmar/scout/run_start.h"

namespace vokmar::scout {
namespace {

namespace asio = boost::asio;

struct Harness {
  testing::TempDatabase db;
  asio::io_context loop;
  std::shared_ptr<http::EventBroadcaster> broadcaster = std::make_shared<http::EventBroadcaster>(loop.get_executor());
  ScoutRunRegistry registry{loop.get_executor()};
  Settings settings = get_settings();
  PreparedRun run;
  std::unique_ptr<http::Subscription> sub;

  Harness() { http::install_broadcaster(broadcaster); }
  ~Harness() {
    sub.reset();
    http::install_broadcaster(nullptr);
  }

  void prepare(StartScoutRequest req = {}) {
    if (req.query_text.empty()) req.query_text = "impianti elettrici";
    req.dry_run = true;
    run = prepare_run(req, settings, false, core::now_utc(), registry);
    db::session_scope([&](db::Session& s) { s.insert(run.row); });
    sub = std::make_unique<http::Subscription>(*broadcaster, scout_channel(run.row.id));
  }
  void go() {
    registry.submit(run.state, 5);
    loop.run();
  }
  std::vector<http::RunEventPtr> events() {
    std::vector<http::RunEventPtr> out;
    while (auto e = sub->queue().try_pop()) out.push_back(*e);
    return out;
  }
  std::optional<models::ScoutRun> row() {
    return db::read_scope([&](db::Session& s) { return s.get<models::ScoutRun>(run.row.id); });
  }
  std::int64_t contacts() {
    return db::read_scope([&](db::Session& s) { return s.count<models::ScoutContact>("WHERE run_id = ?", run.row.id); });
  }
};

TEST(RunnerTest, ADryRunToDone) {
  Harness h;
  h.prepare();
  h.go();
  auto row = h.row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "done");
  EXPECT_GT(h.contacts(), 0);
  EXPECT_EQ(row->contacts_found, h.contacts());
  EXPECT_GE(row->companies_found, 1);
  auto events = h.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()->event, std::optional<std::string>("progress"));
  const auto& done = events.back();
  EXPECT_EQ(done->event, std::optional<std::string>("done"));
  EXPECT_EQ(done->data.at("contacts_found").as_int64(), h.contacts());
  EXPECT_EQ(done->data.at("status"), "done");
  EXPECT_TRUE(h.run.state->finished);
  EXPECT_EQ(h.run.state->contacts_found, h.contacts());
  EXPECT_FALSE(h.registry.is_running());
  // The dry run reads and writes the persistent cache all the same.
  EXPECT_GT(db::read_scope([](db::Session& s) { return s.count<models::ScoutDomainCache>(); }), 0);
}

TEST(RunnerTest, PeopleFoundComesFromTheStoredRows) {
  Harness h;
  StartScoutRequest req;
  req.target_kind = "people";
  req.target_count = 1;
  h.prepare(req);
  EXPECT_TRUE(h.run.context->include_personal && h.run.context->one_per_company);
  EXPECT_EQ(h.run.context->max_companies, 15);
  EXPECT_FALSE(h.run.context->exclude_known);
  h.go();
  const auto stored = static_cast<std::int64_t>(h.run.context->memories->people_found());
  for (const auto& e : h.events())
    if (e->event == "progress") {
      EXPECT_LE(e->data.at("people_found").as_int64(), stored);
    }
  EXPECT_EQ(h.run.state->people_found, stored);
  EXPECT_EQ(h.events().size(), 0u);
}

TEST(RunnerTest, ARunDeletedWhileActiveLeavesNothing) {
  Harness h;
  h.prepare();
  auto inner = h.run.context->on_progress;
  bool deleted = false;
  h.run.context->on_progress = [&](const core::scout::ScoutProgress& p) {
    inner(p);
    if (!deleted && p.stage == "extract") {
      deleted = true;
      auto del = delete_scout_run(h.registry, h.run.row.id);
      asio::co_spawn(h.loop, std::move(del), asio::detached);
    }
  };
  h.go();
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(h.run.state->deleted);
  EXPECT_FALSE(h.row());
  EXPECT_EQ(h.contacts(), 0);
  EXPECT_EQ(h.events().back()->event, std::optional<std::string>("done"));
}

TEST(RunnerTest, EndsByStopStoreFailureAndStartFailure) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> arrange;
    std::string status, event, message_prefix;
    const char* logged;
  };
  const Case cases[] = {
      {"stopped before it began", [](Harness& h) { h.run.state->stop_event->set(); }, "stopped", "done", "", nullptr},
      {"stopped, then the contacts cannot be stored",
       [](Harness& h) {
         // A stop while the sites are read: the companies in progress end and come back in the
         // final list, whose store fails as each company's did; the failure wins over the stop.
         auto inner = h.run.context->on_progress;
         h.run.context->on_progress = [&h, inner](const core::scout::ScoutProgress& p) {
           inner(p);
           if (p.companies_done >= 1) h.run.state->stop_event->set();
         };
         db::session_scope([](db::Session& s) { s.execute("DROP TABLE scout_contact"); });
       },
       "failed", "error", "Errore di salvataggio dei risultati: ", "scout.runner.persist_error"},
      {"the known domains cannot be read",
       [](Harness& h) {
         h.run.context->exclude_known = true;
         db::session_scope([](db::Session& s) { s.execute("DROP TABLE prospect"); });
       },
       "failed", "error", "", "scout.runner.error"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.prepare();
    c.arrange(h);
    testing::LogCapture log;
    h.go();
    const auto row = h.row();
    ASSERT_TRUE(row) << c.name;
    EXPECT_EQ(row->status, c.status) << c.name;
    const auto events = h.events();
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.back()->event, std::optional<std::string>(c.event)) << c.name;
    if (c.event == "error" && events.back()->event == "error") {
      const std::string message(events.back()->data.at("message").as_string());
      EXPECT_EQ(message.rfind(c.message_prefix, 0), 0u) << c.name << ": " << message;
      EXPECT_EQ(row->error, std::optional<std::string>(message)) << c.name;
    } else {
      EXPECT_EQ(events.back()->data.at("stopped"), c.status == "stopped") << c.name;
    }
    if (c.logged) {
      const auto names = log.names();
      EXPECT_NE(std::find(names.begin(), names.end(), c.logged), names.end()) << c.name;
    }
    EXPECT_FALSE(h.registry.is_running()) << c.name;
  }
}

TEST(RunnerTest, TheCompanyCap) {
  struct Case {
    std::string kind;
    std::int64_t requested;
    std::optional<std::int64_t> count;
    std::int64_t cap;
  };
  const Case cases[] = {{"companies", 0, std::nullopt, 1},   {"companies", -5, std::nullopt, 1},
                        {"companies", 100, std::nullopt, 100}, {"companies", 50000, std::nullopt, 20000},
                        {"people", 1, 3, 45},                   {"people", 1, 2000, 20000},
                        {"people", 1, 1'000'000'000'000'000'000, 20000},
                        {"people", 1, std::numeric_limits<std::int64_t>::max(), 20000},
                        {"people", 1, std::numeric_limits<std::int64_t>::max() / 15 + 1, 20000},
                        {"people", 1, 2'147'483'648, 20000}};
  for (const Case& c : cases) {
    StartScoutRequest req;
    req.target_kind = c.kind;
    req.max_companies = c.requested;
    req.target_count = c.count;
    EXPECT_EQ(company_cap(req, 20000), c.cap) << c.kind << " " << c.requested;
  }
}

TEST(RunnerTest, TheEnginePeopleTargetStaysInRange) {
  const std::pair<std::optional<std::int64_t>, int> cases[] = {
      {std::nullopt, 0}, {7, 7}, {2'147'483'647, 2'147'483'647}, {2'147'483'648, 2'147'483'647},
      {1'000'000'000'000'000'000, 2'147'483'647}, {-3, 0}};
  for (const auto& [count, target] : cases) EXPECT_EQ(engine_people_target(count), target) << count.value_or(-1);
}

}  // namespace
}  // namespace vokmar::scout
