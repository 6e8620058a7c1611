// The per-prospect engagement table: flags, filters, order and paging.
#include "vokmar/campaigns/engagement_table.h"

#include <gtest/gtest.h>

#include <limits>

#include <boost/json.hpp>

#include "tests/support/temp_database.h"
#include "vokmar/campaigns/errors.h"
#include "vokmar/campaigns/seed_for_tests.h"

namespace vokmar::campaigns {
namespace {

namespace json = boost::json;
using namespace campaigns::testing;

// Two prospects with two counted sends each, at four different times, give a table of four rows,
// each with its own set of flags. Two further sends, dated later than those four, must stay out of
// it: one belongs to a deleted prospect, the other is marked failed. GoogleTest builds a new
// fixture object, db_ included, for each test and runs SetUp before its body.
class EngagementTable : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = add_campaign();
    anna_ = add_prospect(c_, {.category = "Hotel", .full_name = "Anna", .status = "drafted"});
    luca_ = add_prospect(c_, {.category = "", .full_name = "Luca"});
    gone_ = add_prospect(c_, {.full_name = "Gone"});
    // The value here differs from the "drafted" given to the prospect above, so a row that took
    // its status from the wrong record would show up.
    add_link(c_, anna_, "sent");
    const auto da = add_draft(c_, anna_, {.review_status = "sent"});
    const auto dl = add_draft(c_, luca_, {.review_status = "sent"});
    opened_ = add_send(da, anna_, "2024-05-02 08:00:00");
    auto_only_ = add_send(da, anna_, "2024-05-03 08:00:00");
    clicked_ = add_send(dl, luca_, "2024-05-01 08:00:00");
    opted_ = add_send(dl, luca_, "2024-04-30 08:00:00");
    // Dated after the four rows that count, so it would head the table if the deletion below did
    // not keep it out.
    add_send(add_draft(c_, gone_), gone_, "2024-05-09 08:00:00");
    const auto failed = add_send(dl, luca_, "2024-05-09 08:00:00", "failed");
    add_event(opened_, anna_, "open");
    // The same event twice still makes one flag and one row, since events are folded into bits per
    // message.
    add_event(opened_, anna_, "open");
    add_event(opened_, anna_, "replied");
    // Neither of these two kinds sets one of the four flags, so this send's row ends with nothing
    // after the colon.
    add_event(auto_only_, anna_, "auto_replied");
    add_event(auto_only_, anna_, "bounced");
    add_event(clicked_, luca_, "click");
    add_event(opted_, luca_, "opt_out");
    add_event(failed, luca_, "open");
    delete_prospect(gone_);
  }
  // Rows as "name@sent_at:flags" for compact comparison.
  static std::vector<std::string> rows_of(const EngagementPage& page) {
    std::vector<std::string> out;
    // Letters come in the fixed order o, c, r, x: a row opened and replied to ends in ":or", one
    // without flags in ":". A missing send time is written as "-".
    for (const auto& r : page.items)
      out.push_back(r.full_name + "@" + r.sent_at.value_or("-") + ":" + (r.opened ? "o" : "") + (r.clicked ? "c" : "") +
                    (r.replied ? "r" : "") + (r.opted_out ? "x" : ""));
    return out;
  }
  vokmar::testing::TempDatabase db_;
  std::string c_, anna_, luca_, gone_, opened_, auto_only_, clicked_, opted_;
};

TEST_F(EngagementTable, FiltersKeepTheRowsWithThatFlag) {
  const std::string a3 = "Anna@2024-05-03T08:00:00+00:00:", a2 = "Anna@2024-05-02T08:00:00+00:00:or",
                    l1 = "Luca@2024-05-01T08:00:00+00:00:c", l0 = "Luca@2024-04-30T08:00:00+00:00:x";
  struct Case {
    std::optional<std::string> event_type;
    std::vector<std::string> expected;
  };
  // The last three look like event or flag names but are not filter words: filter_bits gives 0 for
  // them and the walk returns a total of 0 before reading any send.
  const std::vector<Case> cases = {
      {std::nullopt, {a3, a2, l1, l0}},
      {"", {a3, a2, l1, l0}},
      {"open", {a2}},
      {"click", {l1}},
      {"reply", {a2}},  // an automatic reply alone is no reply
      {"opt_out", {l0}},
      {"bounced", {}},
      {"replied", {}},
      {"opened", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event_type.value_or("<absent>"));
    const auto page = tracking_prospects(c_, c.event_type, 1, 100);
    EXPECT_EQ(rows_of(page), c.expected);
    // Everything fits on one page of 100, so the total equals the number of rows shown; it also
    // shows that the total counts filtered rows, not the whole campaign.
    EXPECT_EQ(page.total, static_cast<std::int64_t>(c.expected.size()));
  }
}

TEST_F(EngagementTable, RowCarriesTheProspectRecordsOwnStatus) {
  // The "open" filter leaves Anna's older send alone. Boost.JSON keeps keys in insertion order, so
  // comparing the serialized text pins the order of the keys as well as their values.
  const auto json = tracking_prospects(c_, "open", 1, 100).to_json();
  EXPECT_EQ(json::serialize(json),
            R"({"items":[{"prospect_id":")" + anna_ +
                R"(","full_name":"Anna","email":"anna@acme.example","company":"Acme","category":"Hotel",)"
                R"("sent_at":"2024-05-02T08:00:00+00:00","opened":true,"clicked":false,"replied":true,"opted_out":false,)"
                R"("status":"drafted"}],"total":1,"page":1,"page_size":100})");
}

TEST_F(EngagementTable, PagesAreEchoedAndNeverOverflow) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t page, page_size;
    std::size_t first, count;  // rows of the full order
  };
  // Pages below 1 act as page 1, and a size of 0 or less shows nothing. With 2 per page, page 3
  // starts at row 4, the end, so it is empty. The extreme values are there because a plain (page -
  // 1) * page_size would overflow. Sizes above 1000 also take the path that reads all events in
  // one pass, and must give the same flags as the lookups by tracking id.
  const Case cases[] = {{1, 2, 0, 2}, {2, 2, 2, 2}, {3, 2, 4, 0}, {0, 2, 0, 2}, {-3, 2, 0, 2},
                        {1, 0, 0, 0}, {1, -1, 0, 0}, {big, big, 4, 0}, {small, big, 0, 4}, {big, small, 0, 0}};
  const auto all = rows_of(tracking_prospects(c_, std::nullopt, 1, 100));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.page_size));
    const auto page = tracking_prospects(c_, std::nullopt, c.page, c.page_size);
    EXPECT_EQ(page.page, c.page);
    EXPECT_EQ(page.page_size, c.page_size);
    EXPECT_EQ(page.total, 4);
    EXPECT_EQ(rows_of(page), std::vector<std::string>(all.begin() + static_cast<long>(c.first),
                                                      all.begin() + static_cast<long>(c.first + c.count)));
  }
}

TEST_F(EngagementTable, EqualSendTimesKeepTheReadingOrder) {
  const auto c = add_campaign();
  const auto p = add_prospect(c);
  const auto d = add_draft(c, p);
  std::vector<std::string> tracking;
  for (int i = 0; i < 5; ++i) tracking.push_back(add_send(d, p, "2024-05-02 08:00:00"));
  const auto read_order = db::read_scope([&](db::Session& s) {
    return s.column<std::string>("SELECT tracking_id FROM send_record WHERE draft_id = ?", d);
  });
  // All five rows share prospect and time, so the events serve as labels: click on even places,
  // open on odd ones, which makes the expected text "cococ".
  for (std::size_t i = 0; i < read_order.size(); ++i) add_event(read_order[i], p, i % 2 ? "open" : "click");
  std::string expected, got;
  for (std::size_t i = 0; i < read_order.size(); ++i) expected += i % 2 ? "o" : "c";
  for (const auto& r : tracking_prospects(c, std::nullopt, 1, 100).items) got += r.opened ? "o" : "c";
  EXPECT_EQ(got, expected);
}

// Two sent records of one message (one tracking id): both rows carry its flags, on one page or on
// two.
TEST_F(EngagementTable, RecordsSharingATrackingIdShareItsFlags) {
  const auto c = add_campaign();
  const auto p = add_prospect(c, {.full_name = "Sara"});
  const auto d = add_draft(c, p);
  const auto first = add_send(d, p, "2024-05-02 08:00:00");
  const auto second = add_send(d, p, "2024-05-01 08:00:00");
  db::session_scope([&](db::Session& s) {
    // The second record takes over the first one's tracking id, which leaves two sent records, a
    // day apart, for one message.
    s.execute("UPDATE send_record SET tracking_id = ? WHERE tracking_id = ?", first, second);
  });
  add_event(first, p, "click");
  const std::vector<std::string> both = {"Sara@2024-05-02T08:00:00+00:00:c", "Sara@2024-05-01T08:00:00+00:00:c"};
  EXPECT_EQ(rows_of(tracking_prospects(c, std::nullopt, 1, 100)), both);
  // With one row per page, only the older record's tracking id is looked up, and it must still
  // bring the click.
  EXPECT_EQ(rows_of(tracking_prospects(c, std::nullopt, 2, 1)), std::vector<std::string>{both[1]});
  EXPECT_EQ(rows_of(tracking_prospects(c, "click", 1, 100)), both);
}

// A campaign without sends returns before any paging, yet page 0 and size 7 are echoed as given.
// An unknown id throws instead of giving an empty table.
TEST_F(EngagementTable, EmptyAndUnknownCampaigns) {
  const auto c = add_campaign();
  EXPECT_EQ(json::serialize(tracking_prospects(c, std::nullopt, 0, 7).to_json()),
            R"({"items":[],"total":0,"page":0,"page_size":7})");
  EXPECT_THROW(tracking_prospects("nope", std::nullopt, 1, 100), CampaignNotFoundError);
}

}  // namespace
}  // namespace vokmar::campaigns
