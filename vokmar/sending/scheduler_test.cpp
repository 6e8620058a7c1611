#include "vokmar/sending/scheduler.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/support/temp_database.h"
#include "vokmar/core/clock.h"
#include "vokmar/http/broadcaster.h"
#include "vokmar/models/all.h"
#include "vokmar/sending/send_state.h"

namespace vokmar::sending {
namespace {

using testing::LogCapture;
using testing::TempDatabase;

const core::Instant NOW{std::chrono::seconds(1'800'000'000)};

class ScheduledSendTest : public ::testing::Test {
 protected:
  ScheduledSendTest() { send_state::reset_for_testing(); }
  ~ScheduledSendTest() override { send_state::reset_for_testing(); }

  // A campaign whose mailbox does not exist (its run ends at set-up with nothing sent), with a
  // schedule stored without zone and `drafts` approved drafts.
  static void campaign(const std::string& id, std::optional<core::Instant> at, int drafts) {
    db::session_scope([&](db::Session& s) {
      models::Campaign c{.id = id, .name = id, .event_reference = "e", .signature_block = "s", .opt_out_text = "o",
                         .sender_account_id = "gone-box", .created_by_user_id = "creator"};
      if (at) c.scheduled_send_at = core::DateTime{date::local_time<core::Micros>{at->time_since_epoch()}, std::nullopt};
      s.insert(c);
      for (int i = 0; i < drafts; ++i) {
        const std::string p = id + "-p" + std::to_string(i);
        s.insert(models::CampaignProspect{.campaign_id = id, .prospect_id = p, .status = "approved"});
        models::Draft d;
        d.prospect_id = p;
        d.campaign_id = id;
        d.subject = "s";
        d.body = "b";
        d.review_status = "approved";
        s.insert(d);
      }
    });
  }
  static std::vector<models::SendRun> runs(const std::string& id) {
    return db::read_scope([&](db::Session& s) { return s.select<models::SendRun>("WHERE campaign_id = ?", id); });
  }
  static bool scheduled(const std::string& id) {
    return db::read_scope([&](db::Session& s) { return s.get<models::Campaign>(id); })->scheduled_send_at.has_value();
  }

  TempDatabase db_;
};

TEST_F(ScheduledSendTest, OneCheckFiresWhatIsDueAndDiscardsWhatCannotStart) {
  core::FixedClock clock(NOW);
  campaign("past", NOW - std::chrono::hours(1), 2);
  campaign("now", NOW, 1);
  campaign("future", NOW + std::chrono::seconds(1), 1);
  campaign("empty", NOW, 0);
  campaign("busy", NOW, 1);
  campaign("unscheduled", std::nullopt, 1);
  send_state::Reservation manual("busy");  // a manual start of "busy" holds the campaign
  LogCapture logs;
  {
    // The check and the runs it starts, to their end, on a loop with its broadcaster.
    boost::asio::io_context loop;
    http::install_broadcaster(std::make_shared<http::EventBroadcaster>(loop.get_executor()));
    auto check = boost::asio::co_spawn(loop, _check_and_fire(), boost::asio::use_future);
    loop.run();
    http::install_broadcaster(nullptr);
    check.get();
  }

  struct Case {
    const char* id;
    std::size_t rows;
    bool still_scheduled;
  };
  const Case cases[] = {{"past", 1, false}, {"now", 1, false},   {"future", 0, true},
                        {"empty", 0, false}, {"busy", 0, false}, {"unscheduled", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto rows = runs(c.id);
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(scheduled(c.id), c.still_scheduled);
    for (const auto& r : rows) {
      EXPECT_EQ(r.origin, "scheduled");
      EXPECT_EQ(r.status, "completed");  // no mailbox: the run ends at once, nothing sent
    }
  }
  std::vector<std::string> names;
  for (const auto& e : logs.events())
    if (e.name().rfind("scheduler.", 0) == 0) names.push_back(e.name() + " " + e.text("campaign_id"));
  for (const char* expected : {"scheduler.send.no_approved_drafts empty", "scheduler.send.already_running busy",
                               "scheduler.send.fire past", "scheduler.send.fire now"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  // The due runs started through the launcher with the scheduled origin.
  bool creator_started = false;
  for (const auto& e : logs.events())
    creator_started = creator_started || (e.name() == "send.runner.started" && e.text("origin") == "scheduled");
  EXPECT_TRUE(creator_started);
  EXPECT_FALSE(send_state::is_running("past"));
}

}  // namespace
}  // namespace vokmar::sending
