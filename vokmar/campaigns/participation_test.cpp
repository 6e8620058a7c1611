/*
 * Runs the participation functions against a temporary database and mostly reads the result back
 * in a separate scope, so the checks see stored rows and not objects left in memory. set_status
 * returns nothing, so its refusals are told apart by the captured log events and by what the row
 * holds afterwards.
 */
#include "vokmar/campaigns/participation.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"

namespace vokmar::campaigns {
namespace {

using models::CampaignProspect;
using models::Draft;
using testing::LogCapture;
using testing::TempDatabase;

// The helpers open a scope of their own for each call, so tests use them outside any other scope.
class Participation : public ::testing::Test {
 protected:
  // Inserts the row directly instead of through link or set_status, so a case can start from any
  // status without relying on the functions being tested.
  void add_link(const std::string& campaign, const std::string& prospect, const std::string& status) {
    db::session_scope([&](db::Session& s) {
      s.insert(CampaignProspect{.campaign_id = campaign, .prospect_id = prospect, .status = status});
    });
  }
  // value() throws when the pair has no row, so a missing row fails the test instead of passing as
  // an empty status.
  std::string status_of(const std::string& campaign, const std::string& prospect) {
    return db::read_scope([&](db::Session& s) { return get_link(s, campaign, prospect).value().status; });
  }
  // Counts the rows of all campaigns, so a row written under a wrong campaign id would show up
  // too.
  std::int64_t rows() {
    return db::read_scope([](db::Session& s) { return s.count<CampaignProspect>(); });
  }
  TempDatabase database;
};

TEST_F(Participation, LinkIsIdempotentAndKeepsTheStatus) {
  auto first = db::session_scope([](db::Session& s) { return link(s, "c1", "p1"); });
  EXPECT_EQ(first.status, "new");
  db::session_scope([](db::Session& s) { set_status(s, std::string("c1"), "p1", "drafted"); });
  // The row was created as "new", moved to "drafted", and is now asked for as "approved". The
  // three differ, so the status that comes back shows that the stored one won.
  auto second = db::session_scope([](db::Session& s) { return link(s, "c1", "p1", "approved"); });
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.status, "drafted");
  EXPECT_EQ(rows(), 1);
}

TEST_F(Participation, LinkSeesARowAddedEarlierInTheSameUnit) {
  // Both calls share one unit of work, so the second must find a row that is not committed yet.
  // Its default status "new" must not replace "researching" either.
  db::session_scope([](db::Session& s) {
    auto a = link(s, "c1", "p1", "researching");
    auto b = link(s, "c1", "p1");
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(b.status, "researching");
  });
  EXPECT_EQ(rows(), 1);
}

TEST_F(Participation, SetStatusWithoutCampaignOrLinkWritesNothing) {
  LogCapture logs;
  // An absent campaign id and an empty one are treated alike: each gives one no_campaign warning.
  for (std::optional<std::string> campaign : {std::optional<std::string>(), std::optional<std::string>("")}) {
    db::session_scope([&](db::Session& s) { set_status(s, campaign, "p1", "sent"); });
  }
  db::session_scope([](db::Session& s) { set_status(s, std::string("c1"), "p1", "sent"); });
  EXPECT_EQ(rows(), 0);
  auto events = logs.events();
  // Two events come from the loop and one from the call for c1, in the order of the calls, which
  // the indexes below rely on.
  ASSERT_EQ(events.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(events[i].name(), "campaign_prospects.set_status.no_campaign");
    EXPECT_EQ(events[i].level, "warning");
    EXPECT_EQ(events[i].text("prospect_id"), "p1");
    EXPECT_EQ(events[i].text("status"), "sent");
  }
  EXPECT_EQ(events[2].name(), "campaign_prospects.set_status.no_link");
  EXPECT_EQ(events[2].level, "warning");
  EXPECT_EQ(events[2].text("campaign_id"), "c1");
}

// `stored` is what the row must hold after the call, and `kept_logged` is true where the change is
// refused.
struct StatusCase {
  std::string current;
  std::string requested;
  std::string stored;
  bool kept_logged;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from Participation.
class SetStatus : public Participation, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SetStatus, NeverLiftsAnOptOut) {
  const auto& c = GetParam();
  add_link("c1", "p1", c.current);
  // The same prospect in a second campaign must stay "new"; an update that matched on the prospect
  // alone would change it.
  add_link("c2", "p1", "new");
  // Capturing starts after the rows are set up, so the events counted below come from the
  // set_status call.
  LogCapture logs;
  db::session_scope([&](db::Session& s) { set_status(s, std::string("c1"), "p1", c.requested); });
  EXPECT_EQ(status_of("c1", "p1"), c.stored);
  EXPECT_EQ(status_of("c2", "p1"), "new");
  auto events = logs.events();
  if (c.kept_logged) {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name(), "campaign_prospects.set_status.suppression_kept");
    EXPECT_EQ(events[0].level, "info");
    EXPECT_EQ(events[0].text("current_status"), c.current);
    EXPECT_EQ(events[0].text("refused_status"), c.requested);
  } else {
    // Accepted changes log nothing, and that includes opted_out to opted_out, which is no refusal.
    EXPECT_TRUE(events.empty());
  }
}

// Test names are built from the two statuses, so each pair may appear only once in the list.
INSTANTIATE_TEST_SUITE_P(Cases, SetStatus,
                         ::testing::Values(StatusCase{"opted_out", "approved", "opted_out", true},
                                           StatusCase{"opted_out", "drafted", "opted_out", true},
                                           StatusCase{"opted_out", "new", "opted_out", true},
                                           StatusCase{"opted_out", "opted_out", "opted_out", false},
                                           StatusCase{"sent", "opted_out", "opted_out", false},
                                           StatusCase{"drafted", "approved", "approved", false},
                                           StatusCase{"approved", "approved", "approved", false}),
                         [](const auto& info) { return info.param.current + "_to_" + info.param.requested; });

TEST_F(Participation, ProspectIdsFilterOnlyWithANonEmptyList) {
  add_link("c1", "p1", "new");
  add_link("c1", "p2", "sent");
  add_link("c1", "p3", "opted_out");
  // Has a status that the filter below asks for but belongs to another campaign, so p4 must not
  // appear in any result.
  add_link("c2", "p4", "sent");
  auto ids = [](std::optional<std::vector<std::string>> statuses) {
    auto v = db::read_scope([&](db::Session& s) { return prospect_ids_in_campaign(s, "c1", statuses); });
    // Rows come in the store's order, which the test does not fix, so the ids are sorted before
    // they are compared.
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::vector<std::string> all{"p1", "p2", "p3"};
  EXPECT_EQ(ids(std::nullopt), all);
  EXPECT_EQ(ids(std::vector<std::string>{}), all);
  EXPECT_EQ(ids(std::vector<std::string>{"sent", "opted_out"}), (std::vector<std::string>{"p2", "p3"}));
  // A campaign with no rows gives an empty list, not an error.
  EXPECT_TRUE(db::read_scope([](db::Session& s) { return links_in_campaign(s, "empty"); }).empty());
  EXPECT_TRUE(db::read_scope([](db::Session& s) { return prospect_ids_in_campaign(s, "empty"); }).empty());
}

TEST_F(Participation, SendableDraftsAreApprovedAndNotSuppressed) {
  db::session_scope([](db::Session& s) {
    auto draft = [&](const std::string& id, const std::string& prospect, const std::string& review,
                     const std::string& campaign = "c1") {
      s.insert(Draft{.id = id, .prospect_id = prospect, .campaign_id = campaign, .subject = "s", .body = "b",
                     .review_status = review});
    };
    draft("d-ok", "p1", "approved");
    draft("d-pending", "p1", "pending");
    draft("d-rejected", "p1", "rejected");
    draft("d-sent", "p1", "sent");
    draft("d-optout", "p2", "approved");
    // p3 has no participation in c1, and its opt-out below belongs to c2. Status counts per
    // campaign, so this draft remains sendable.
    draft("d-nolink", "p3", "approved");
    // Approved, and its prospect is not suppressed, but it belongs to c2 and must not be listed
    // for c1.
    draft("d-other", "p1", "approved", "c2");
    s.insert(CampaignProspect{.campaign_id = "c1", .prospect_id = "p1", .status = "approved"});
    s.insert(CampaignProspect{.campaign_id = "c1", .prospect_id = "p2", .status = "opted_out"});
    s.insert(CampaignProspect{.campaign_id = "c2", .prospect_id = "p3", .status = "opted_out"});
  });
  auto drafts = db::read_scope([](db::Session& s) { return sendable_approved_drafts(s, "c1"); });
  std::vector<std::string> ids;
  for (auto& d : drafts) ids.push_back(d.id);
  std::sort(ids.begin(), ids.end());
  // Of the six drafts in c1, three drop out by review status and d-optout by its prospect's
  // opt-out, which leaves two.
  EXPECT_EQ(ids, (std::vector<std::string>{"d-nolink", "d-ok"}));
}

}  // namespace
}  // namespace vokmar::campaigns
