// The engagement report: percentages, the category breakdown and the daily series in the sending
// time zone across a daylight-saving change.
#include "vokmar/campaigns/engagement_report.h"

#include <gtest/gtest.h>

#include <set>

#include <boost/json.hpp>

#include "tests/support/temp_database.h"
#include "vokmar/campaigns/errors.h"
#include "vokmar/campaigns/seed_for_tests.h"
#include "vokmar/core/clock.h"

namespace vokmar::campaigns {
namespace {

namespace json = boost::json;
using namespace campaigns::testing;

// 1 of 16 is exactly 6.25 and 3 of 16 exactly 18.75: the ties go to the even digits, 6.2 and 18.8.
// With a total of 0 the result is 0.0 whatever the count, as 5 of 0 shows.
TEST(Percentage, RoundsTheDoubleToOneDecimalHalfToEven) {
  struct Case {
    std::int64_t n, total;
    double expected;
  };
  const Case cases[] = {{1, 16, 6.2}, {7, 80, 8.8}, {1, 3, 33.3}, {2, 3, 66.7}, {0, 0, 0.0},
                        {5, 0, 0.0},  {3, 3, 100.0}, {1, 8, 12.5}, {3, 16, 18.8}, {1, 40, 2.5}};
  for (const auto& c : cases) EXPECT_EQ(percentage(c.n, c.total), c.expected) << c.n << "/" << c.total;
  EXPECT_EQ(json::serialize(json::value(percentage(1, 2))), "5E1");  // a number, never an integer
}

// GoogleTest builds a new fixture object for each test, so every test gets its own TempDatabase.
class EngagementReport : public ::testing::Test {
 protected:
  vokmar::testing::TempDatabase db_;
};

TEST_F(EngagementReport, CampaignWithoutSendsHasThirtyEmptyDaysEndingToday) {
  core::FixedClock clock(at("2026-07-10 22:30:00").instant());  // already the 11th in Rome
  const auto c = add_campaign();
  const auto p = add_prospect(c);
  // A draft that was never sent must not show up in any count.
  add_draft(c, p);
  const auto report = tracking_stats(c);
  EXPECT_EQ(report.at("sent_total"), 0);
  EXPECT_EQ(report.at("opened_pct"), 0.0);
  EXPECT_TRUE(report.at("by_category").as_array().empty());
  const auto& days = report.at("by_day").as_array();
  ASSERT_EQ(days.size(), 30u);
  // Both ends are included: 11 July less 29 days is 12 June.
  EXPECT_EQ(days.front().at("date"), "2026-06-12");
  EXPECT_EQ(days.back().at("date"), "2026-07-11");
  for (const auto& d : days) EXPECT_EQ(d.at("sent"), 0);
  EXPECT_THROW(tracking_stats("nope"), CampaignNotFoundError);
}

// Rome moved to summer time at 01:00 UTC on 29 March 2026: 23:30 UTC on the 28th is the 29th in
// Rome (+1), 22:30 UTC on the 29th is already the 30th (+2).
TEST_F(EngagementReport, SeededCampaignAcrossTheSpringChange) {
  // Noon in Rome on 30 March, so the window runs from 1 to 30 March.
  core::FixedClock clock(at("2026-03-30 10:00:00").instant());
  const auto c = add_campaign();
  const auto hotel1 = add_prospect(c, {.category = "Hotel"});
  const auto hotel2 = add_prospect(c, {.category = "Hotel"});
  const auto bar = add_prospect(c, {.category = "Bar"});
  const auto gone = add_prospect(c, {.category = "Hotel"});
  const auto blank = add_prospect(c, {.category = ""});
  // Each call makes a draft of its own, so a prospect can be sent to more than once.
  const auto send = [&](const std::string& p, const std::string& when, const std::string& status = "sent") {
    return add_send(add_draft(c, p), p, when, status);
  };
  const auto t1 = send(hotel1, "2026-03-28 23:30:00");
  const auto t2 = send(hotel2, "2026-03-29 22:30:00");
  // 23:30 in Rome, still the 29th: together with the first send it makes two on that day.
  const auto t3 = send(bar, "2026-03-29 21:30:00");
  // Long before the window: it counts in the totals and its group but on no day.
  const auto t4 = send(gone, "2026-01-15 10:00:00");
  // 00:30 on 1 March in Rome, the window's first day; by its UTC date it would fall outside.
  send(blank, "2026-02-28 23:30:00");
  // A failed send is no sent record, so neither it nor its two events may count. Otherwise the
  // total would be 6 and opted_out 1.
  const auto failed = send(hotel1, "2026-03-30 08:00:00", "failed");
  // Three opens of one message: in Rome the first falls on the 29th and the other two on the 30th,
  // yet the message adds one to the opened total.
  add_event(t1, hotel1, "open", "2026-03-29 00:30:00");
  add_event(t1, hotel1, "open", "2026-03-29 22:30:00");
  add_event(t1, hotel1, "open", "2026-03-30 08:00:00");
  add_event(t1, hotel1, "replied", "2026-03-30 09:00:00");
  // The same message has a reply of each kind: the series counts both on the 30th, the replied
  // total counts the message once.
  add_event(t1, hotel1, "auto_replied", "2026-03-30 09:05:00");
  add_event(t2, hotel2, "click", "2026-03-30 09:00:00");
  add_event(t3, bar, "auto_replied", "2026-03-29 21:45:00");
  add_event(t4, gone, "bounced", "2026-01-15 10:05:00");
  add_event(t4, gone, "open", "2026-01-16 10:00:00");
  add_event(failed, hotel1, "open", "2026-03-30 09:00:00");
  add_event(failed, hotel1, "opt_out", "2026-03-30 09:00:00");
  // Deleted only after its send and events exist: the record stays in the totals but leaves Hotel,
  // which drops from three to two, for the missing group.
  delete_prospect(gone);

  const auto report = tracking_stats(c);
  std::vector<std::string> keys;
  for (const auto& kv : report) keys.emplace_back(kv.key());
  // The order of the keys is part of the expected result, so it is compared as a list.
  EXPECT_EQ(keys, (std::vector<std::string>{"sent_total", "opened", "opened_pct", "clicked", "clicked_pct", "replied",
                                            "replied_pct", "replied_human", "auto_replied", "bounced", "opted_out",
                                            "by_category", "by_day"}));
  json::object kpis = report;
  kpis.erase("by_category");
  kpis.erase("by_day");
  // The opened messages are the first and the deleted prospect's, 2 of 5 or 40 percent. The
  // replied ones are the first and the bar's; both have an automatic reply and one also a human
  // one, hence 2, 1 and 2.
  EXPECT_EQ(json::serialize(kpis),
            R"({"sent_total":5,"opened":2,"opened_pct":4E1,"clicked":1,"clicked_pct":2E1,"replied":2,)"
            R"("replied_pct":4E1,"replied_human":1,"auto_replied":2,"bounced":1,"opted_out":0})");

  const auto& categories = report.at("by_category").as_array();
  ASSERT_EQ(categories.size(), 4u);
  EXPECT_EQ(categories[0], (json::object{{"category", "Hotel"}, {"sent", 2}, {"opened", 1}, {"replied", 1}, {"replied_pct", 50.0}}));
  // The other three groups tie at one send each, and their order follows that in which the records
  // are read, so they are compared as a set.
  std::set<std::string> rest;
  for (std::size_t i = 1; i < 4; ++i) rest.insert(json::serialize(categories[i]));
  EXPECT_EQ(rest, (std::set<std::string>{
                      R"({"category":"Bar","sent":1,"opened":0,"replied":1,"replied_pct":1E2})",
                      "{\"category\":\"\xE2\x80\x94\",\"sent\":1,\"opened\":1,\"replied\":0,\"replied_pct\":0E0}",
                      R"({"category":"","sent":1,"opened":0,"replied":0,"replied_pct":0E0})"}));

  const auto& days = report.at("by_day").as_array();
  ASSERT_EQ(days.size(), 30u);
  // Keeping only days with activity also proves that the remaining 27 are all zero.
  std::map<std::string, std::string> nonzero;
  for (const auto& d : days)
    if (d.at("sent") != 0 || d.at("opened") != 0 || d.at("replied") != 0)
      nonzero[std::string(d.at("date").as_string())] = json::serialize(d);
  EXPECT_EQ(days.front().at("date"), "2026-03-01");
  EXPECT_EQ(nonzero, (std::map<std::string, std::string>{
                         {"2026-03-01", R"({"date":"2026-03-01","sent":1,"opened":0,"replied":0})"},
                         {"2026-03-29", R"({"date":"2026-03-29","sent":2,"opened":1,"replied":1})"},
                         {"2026-03-30", R"({"date":"2026-03-30","sent":1,"opened":2,"replied":2})"}}));
}

// In autumn Rome goes back to +1 at 01:00 UTC on 25 October 2026: 22:30 UTC on the 24th is the
// 25th (+2), 23:30 UTC on the 25th is the 26th (+1), 22:30 UTC on the 25th is still the 25th.
TEST_F(EngagementReport, DaysFollowTheAutumnChange) {
  // Still 26 October in Rome, so all three dates below are the last of the window.
  core::FixedClock clock(at("2026-10-26 12:00:00").instant());
  const auto c = add_campaign();
  const auto p = add_prospect(c);
  const auto t = add_send(add_draft(c, p), p, "2026-10-24 22:30:00");
  add_event(t, p, "open", "2026-10-25 22:30:00");
  add_event(t, p, "open", "2026-10-25 23:30:00");
  // 23:59:59 on the 24th in Rome, one second before midnight. It lies before the send itself,
  // which shows that an event is placed by its own time and not by its message's.
  add_event(t, p, "replied", "2026-10-24 21:59:59");
  const auto report = tracking_stats(c);
  std::map<std::string, std::string> nonzero;
  for (const auto& d : report.at("by_day").as_array())
    if (d.at("sent") != 0 || d.at("opened") != 0 || d.at("replied") != 0)
      nonzero[std::string(d.at("date").as_string())] = json::serialize(d);
  // The opens are an hour apart but fall on either side of midnight at +1, 23:30 on the 25th and
  // 00:30 on the 26th. With the summer offset both would land on the 26th.
  EXPECT_EQ(nonzero, (std::map<std::string, std::string>{
                         {"2026-10-24", R"({"date":"2026-10-24","sent":0,"opened":0,"replied":1})"},
                         {"2026-10-25", R"({"date":"2026-10-25","sent":1,"opened":1,"replied":0})"},
                         {"2026-10-26", R"({"date":"2026-10-26","sent":0,"opened":1,"replied":0})"}}));
}

}  // namespace
}  // namespace vokmar::campaigns
