#include "vokmar/sending/runs.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "vokmar/models/all.h"

namespace vokmar::sending {
namespace {

using testing::LogCapture;
using testing::TempDatabase;

class SendRunRecordsTest : public ::testing::Test {
 protected:
  template <typename T>
  static void put(const T& row) {
    db::session_scope([&](db::Session& s) { s.insert(row); });
  }
  // `approved` sendable drafts of distinct prospects (plus one more draft of the first), and one
  // approved draft of an opted-out prospect, which is not sendable.
  static void seed(const std::string& campaign, int approved) {
    for (int i = 0; i < approved; ++i) add(campaign, campaign + "-p" + std::to_string(i), "approved", "approved");
    if (approved > 0) add(campaign, campaign + "-p0", "approved", "approved", false);
    add(campaign, campaign + "-out", "opted_out", "approved");
    add(campaign, campaign + "-pending", "drafted", "pending");
  }
  static void add(const std::string& campaign, const std::string& prospect, const std::string& link,
                  const std::string& review, bool with_link = true) {
    if (with_link) put(models::CampaignProspect{.campaign_id = campaign, .prospect_id = prospect, .status = link});
    models::Draft d;
    d.prospect_id = prospect;
    d.campaign_id = campaign;
    d.subject = "s";
    d.body = "b";
    d.review_status = review;
    put(d);
  }
  static models::SendRun row(const std::string& id) {
    return *db::read_scope([&](db::Session& s) { return s.get<models::SendRun>(id); });
  }
  static std::string interrupted(const std::string& campaign) {
    const std::string id = create_run(campaign);
    db::session_scope([&](db::Session& s) {
      auto r = *s.get<models::SendRun>(id);
      r.status = core::RUN_INTERRUPTED;
      s.update(r);
    });
    return id;
  }

  TempDatabase db_;
};

std::vector<testing::CapturedEvent> named(const LogCapture& logs, const std::string& name) {
  std::vector<testing::CapturedEvent> out;
  for (auto& e : logs.events())
    if (e.name() == name) out.push_back(e);
  return out;
}

boost::json::object stats(std::int64_t sent) {
  return boost::json::object{{"sent", sent}, {"skipped_throttle", 0}, {"skipped_opted_out", 0}, {"failed", 1}, {"total", 9}};
}

TEST_F(SendRunRecordsTest, FinalStatusAndEarlierInterruptions) {
  struct Case {
    const char* name;
    int residual;
    const char* requested;
    std::optional<std::int64_t> sent;
    const char* final_status;
    const char* earlier_after;
  };
  const Case cases[] = {
      {"error with work left is an interruption", 3, "error", 2, "interrupted", "interrupted"},
      {"error with nothing left settles earlier ones", 0, "error", 0, "error", "resumed"},
      {"completed that sent nothing with work left", 5, "completed", 0, "completed", "interrupted"},
      {"stopped that sent", 40, "stopped", 2, "stopped", "resumed"},
      {"completed without counters and work left", 2, "completed", std::nullopt, "completed", "interrupted"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string campaign = "c" + std::to_string(++n);
    seed(campaign, c.residual);
    const std::string earlier = interrupted(campaign);
    const std::string other_campaign = interrupted("other" + std::to_string(n));
    const std::string id = create_run(campaign);
    LogCapture logs;
    finalize_run(id, c.requested, c.sent ? std::optional(stats(*c.sent)) : std::nullopt);
    const models::SendRun closed = row(id);
    EXPECT_EQ(closed.status, c.final_status);
    EXPECT_TRUE(closed.finished_at);
    EXPECT_EQ(closed.stats_json, c.sent ? R"({"sent": )" + std::to_string(*c.sent) +
                                              R"(, "skipped_throttle": 0, "skipped_opted_out": 0, "failed": 1, "total": 9})"
                                        : std::string("{}"));
    EXPECT_EQ(row(earlier).status, c.earlier_after);
    EXPECT_FALSE(row(earlier).finished_at);
    EXPECT_EQ(row(other_campaign).status, "interrupted");
    const auto finalized = named(logs, "send_runs.finalized");
    ASSERT_EQ(finalized.size(), 1u);
    EXPECT_EQ(finalized[0].text("status"), c.final_status);
    EXPECT_EQ(finalized[0].text("requested_status"), c.requested);
  }
}

TEST_F(SendRunRecordsTest, ClosedOrMissingRowsAreLeftAlone) {
  const std::string id = create_run("c");
  finalize_run(id, "completed", boost::json::object{});
  EXPECT_EQ(row(id).stats_json, "{}");
  LogCapture logs;
  finalize_run(id, "error", stats(1));
  EXPECT_EQ(row(id).status, "completed");
  const auto skipped = named(logs, "send_runs.finalize_skipped_already_closed");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].text("current_status"), "completed");
  EXPECT_EQ(skipped[0].text("requested_status"), "error");

  LogCapture quiet;
  finalize_run("no-such-row", "completed");
  discard_run("no-such-row");
  EXPECT_TRUE(quiet.events().empty());
}

TEST_F(SendRunRecordsTest, CreateInACallersUnitThatRollsBackLeavesNoRow) {
  std::string id;
  EXPECT_THROW(db::session_scope([&](db::Session& s) {
                 id = create_run("c", core::RUN_ORIGIN_SCHEDULED, s);
                 throw std::runtime_error("rolled back");
               }),
               std::runtime_error);
  EXPECT_FALSE(db::read_scope([&](db::Session& s) { return s.get<models::SendRun>(id); }));
  const std::string kept = db::session_scope([](db::Session& s) { return create_run("c", core::RUN_ORIGIN_SCHEDULED, s); });
  EXPECT_EQ(row(kept).origin, "scheduled");
  discard_run(kept);
  EXPECT_FALSE(db::read_scope([&](db::Session& s) { return s.get<models::SendRun>(kept); }));
}

TEST_F(SendRunRecordsTest, LastInterruptionAndStartUpMarking) {
  EXPECT_EQ(mark_interrupted_runs(), 0);
  const std::string older = interrupted("c");
  const std::string newer = interrupted("c");
  db::session_scope([&](db::Session& s) {
    auto r = *s.get<models::SendRun>(older);
    r.started_at = core::utc_datetime(core::now_utc() - std::chrono::hours(1));
    s.update(r);
  });
  EXPECT_EQ(last_interrupted_run("c")->id, newer);
  EXPECT_FALSE(last_interrupted_run("other"));
  const std::string resumed = create_run("c");
  db::session_scope([&](db::Session& s) {
    auto r = *s.get<models::SendRun>(resumed);
    r.status = core::RUN_RESUMED;
    r.started_at = core::utc_datetime(core::now_utc() + std::chrono::hours(1));
    s.update(r);
  });
  EXPECT_EQ(last_interrupted_run("c")->id, newer);

  create_run("a");
  create_run("b");
  LogCapture logs;
  EXPECT_EQ(mark_interrupted_runs(), 2);
  const auto marked = named(logs, "send_runs.marked_interrupted");
  ASSERT_EQ(marked.size(), 1u);
}

}  // namespace
}  // namespace vokmar::sending
