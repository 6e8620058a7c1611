// The dashboard figures of a seeded campaign against hand-counted values.
#include "vokmar/campaigns/stats.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/support/temp_database.h"
#include "vokmar/campaigns/errors.h"
#include "vokmar/campaigns/seed_for_tests.h"
#include "vokmar/pipeline/run_registry.h"

namespace vokmar::campaigns {
namespace {

namespace json = boost::json;
using namespace campaigns::testing;

// The keys in the order the object holds them, so comparing the result with a list checks their
// order too.
std::vector<std::string> keys_of(const json::object& o) {
  std::vector<std::string> out;
  for (const auto& kv : o) out.emplace_back(kv.key());
  return out;
}

class CampaignStats : public ::testing::Test {
 protected:
  vokmar::testing::TempDatabase db_;
};

// Compares the serialized text, which fixes the key order along with the zeros, and shows that
// empty groups are still written: an object for the statuses, an array for the categories.
TEST_F(CampaignStats, EmptyCampaignHasZeroFiguresAndEmptyGroups) {
  const auto c = add_campaign();
  const auto stats = campaign_stats(c);
  EXPECT_EQ(json::serialize(stats),
            R"({"prospects_total":0,"by_status":{},"by_category":[],)"
            R"("counts":{"prospects":0,"drafts_pending":0,"drafts_approved":0,"sent":0,"replied":0,"replied_human":0,"auto_replied":0},)"
            R"("send_stats":{"sent_total":0,"opened":0,"clicked":0,"replied":0,"replied_human":0,"auto_replied":0,"opt_out":0,"bounced":0},)"
            R"("pipeline_running":false,"send_running":false})");
}

// A missing campaign must not look like an empty one.
TEST_F(CampaignStats, UnknownCampaignIsNotFound) {
  EXPECT_THROW(campaign_stats("nope"), CampaignNotFoundError);
}

// Counts sent messages, never events or prospects; failed attempts count nowhere; a deleted
// prospect keeps its participation in the totals but leaves the categories.
TEST_F(CampaignStats, SeededCampaignMatchesHandCountedFigures) {
  const auto c = add_campaign();
  const auto other = add_campaign();
  const auto p1 = add_prospect(c, {.category = "A"});
  const auto p2 = add_prospect(c, {.category = "B"});
  const auto p3 = add_prospect(c, {.category = "B"});
  // An empty category is a group of its own, not a prospect left out.
  const auto p4 = add_prospect(c, {.category = ""});
  const auto p5 = add_prospect(c, {.category = "A"});
  add_link(c, p1, "new");
  add_link(c, p2, "new");
  add_link(c, p3, "drafted");
  add_link(c, p4, "new");
  add_link(c, p5, "sent");
  // The same prospect takes part in a second campaign. Neither this "approved" status nor the
  // approved draft added there below may show in the figures of c.
  add_link(other, p1, "approved");

  // The three drafts of c added without a review status are the ones expected as pending: this one
  // and two for p3.
  const auto d1 = add_draft(c, p1);
  const auto d2 = add_draft(c, p2, {.review_status = "approved"});
  add_draft(c, p3);
  add_draft(c, p3);
  const auto d4 = add_draft(c, p4, {.review_status = "sent"});
  add_draft(c, p5, {.review_status = "rejected"});
  add_draft(other, p1, {.review_status = "approved"});

  const auto t1 = add_send(d4, p4);
  // Three opens and two clicks on one message must give opened 1 and clicked 1.
  for (int i = 0; i < 3; ++i) add_event(t1, p4, "open");
  for (int i = 0; i < 2; ++i) add_event(t1, p4, "click");
  add_event(t1, p4, "replied");
  add_event(t1, p4, "auto_replied");
  // If failed attempts counted, sent would be 4, and opened and bounced 2 each.
  const auto failed = add_send(d2, p2, "2024-05-02 08:30:00", "failed");
  add_event(failed, p2, "open");
  add_event(failed, p2, "bounced");
  // The draft d1 is sent twice, and each send is a message of its own: with t1 that makes 3 sent.
  const auto t3 = add_send(d1, p1);
  add_event(t3, p1, "auto_replied");
  const auto t4 = add_send(d1, p1);
  add_event(t4, p1, "bounced");
  add_event(t4, p1, "opt_out");
  // Takes p5 out of category A, which drops from 2 to 1, while prospects_total stays 5 and the
  // "sent" status stays 1.
  delete_prospect(p5);

  const auto stats = campaign_stats(c);
  EXPECT_EQ(keys_of(stats), (std::vector<std::string>{"prospects_total", "by_status", "by_category", "counts",
                                                      "send_stats", "pipeline_running", "send_running"}));
  EXPECT_EQ(stats.at("prospects_total"), 5);
  // Equality of boost::json objects ignores key order, so this checks the counts alone.
  EXPECT_EQ(stats.at("by_status"), (json::object{{"new", 3}, {"drafted", 1}, {"sent", 1}}));
  const auto& categories = stats.at("by_category").as_array();
  ASSERT_EQ(categories.size(), 3u);
  EXPECT_EQ(categories[0], (json::object{{"category", "B"}, {"count", 2}}));
  // A and the empty category have one prospect each; the test accepts them in either order after
  // B.
  const json::array rest{categories[1], categories[2]};
  EXPECT_TRUE((rest == json::array{json::object{{"category", "A"}, {"count", 1}}, json::object{{"category", ""}, {"count", 1}}}) ||
              (rest == json::array{json::object{{"category", ""}, {"count", 1}}, json::object{{"category", "A"}, {"count", 1}}}))
      << json::serialize(categories);
  // Replied is t1 and t3. Only t1 has a human reply, while both have an automatic one, hence 2, 1
  // and 2.
  EXPECT_EQ(json::serialize(stats.at("counts")),
            R"({"prospects":5,"drafts_pending":3,"drafts_approved":1,"sent":3,"replied":2,"replied_human":1,"auto_replied":2})");
  EXPECT_EQ(json::serialize(stats.at("send_stats")),
            R"({"sent_total":3,"opened":1,"clicked":1,"replied":2,"replied_human":1,"auto_replied":2,"opt_out":1,"bounced":1})");
}

TEST_F(CampaignStats, PipelineRunningUntilTheRunHasFinished) {
  const auto c = add_campaign();
  // Shared with the registry, so the test can set finished on the run after registering it.
  auto run = std::make_shared<pipeline::RunState>("run-1", c, at("2024-05-01 10:00:00"), 3);
  pipeline::register_run(run);
  EXPECT_EQ(campaign_stats(c).at("pipeline_running"), true);
  // A run counts only for its own campaign.
  EXPECT_EQ(campaign_stats(add_campaign()).at("pipeline_running"), false);
  run->finished = true;
  EXPECT_EQ(campaign_stats(c).at("pipeline_running"), false);  // still registered
  // The run was registered outside the fixture's database, so the test resets the registry itself.
  pipeline::reset_for_testing();
}

}  // namespace
}  // namespace vokmar::campaigns
