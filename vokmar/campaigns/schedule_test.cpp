#include "vokmar/campaigns/schedule.h"

#include <gtest/gtest.h>

#include "tests/support/temp_database.h"
#include "vokmar/campaigns/errors.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/campaigns.h"

namespace vokmar::campaigns {
namespace {

struct Form {
  std::string name;
  std::string text;
  std::string utc;  // isoformat of the instant; "" when refused
};

class ScheduleForms : public ::testing::TestWithParam<Form> {};

TEST_P(ScheduleForms, ReadsTheInstantInUtc) {
  const auto& f = GetParam();
  if (f.utc.empty()) {
    EXPECT_THROW(parse_scheduled_at(f.text), InvalidScheduleError) << f.text;
  } else {
    EXPECT_EQ(core::isoformat(core::utc_datetime(parse_scheduled_at(f.text))), f.utc) << f.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleForms,
    ::testing::Values(
        Form{"z_suffix", "2030-03-01T08:30:00Z", "2030-03-01T08:30:00+00:00"},
        Form{"plus_two", "2030-03-01T10:30:00+02:00", "2030-03-01T08:30:00+00:00"},
        Form{"minus_offset_crosses_day", "2030-03-01T22:15-05:30", "2030-03-02T03:45:00+00:00"},
        Form{"naive_minutes", "2030-03-01T08:30", "2030-03-01T08:30:00+00:00"},
        Form{"blank_separator", "2030-03-01 08:30:05", "2030-03-01T08:30:05+00:00"},
        Form{"date_only", "2030-03-01", "2030-03-01T00:00:00+00:00"},
        Form{"date_only_with_offset", "2030-03-01+01:00", "2030-02-28T23:00:00+00:00"},
        Form{"fraction_three", "2030-03-01T08:30:00.250Z", "2030-03-01T08:30:00.250000+00:00"},
        Form{"fraction_one", "2030-03-01T08:30:00.5", "2030-03-01T08:30:00.500000+00:00"},
        Form{"fraction_six", "2030-03-01T08:30:00.000001+00:00", "2030-03-01T08:30:00.000001+00:00"},
        Form{"zero_fraction_not_written", "2030-03-01T08:30:00.000", "2030-03-01T08:30:00+00:00"},
        Form{"leap_day", "2028-02-29T12:00", "2028-02-29T12:00:00+00:00"},
        Form{"fraction_seven", "2030-03-01T08:30:00.1234567", ""},
        Form{"fraction_empty", "2030-03-01T08:30:00.", ""},
        Form{"fraction_without_seconds", "2030-03-01T08:30.5", ""},
        Form{"not_a_date", "domani alle 9", ""},
        Form{"empty_after_trim", " ", ""},
        Form{"surrounding_blank", " 2030-03-01", ""},
        Form{"trailing_text", "2030-03-01T08:30:00 ok", ""},
        Form{"month_13", "2030-13-01", ""},
        Form{"feb_30", "2030-02-30", ""},
        Form{"hour_24", "2030-03-01T24:00", ""},
        Form{"minute_60", "2030-03-01T08:60", ""},
        Form{"second_60", "2030-03-01T08:30:60", ""},
        Form{"hour_only", "2030-03-01T08", ""},
        Form{"offset_without_colon", "2030-03-01T08:30+0200", ""},
        Form{"offset_hour_24", "2030-03-01T08:30+24:00", ""},
        Form{"double_z", "2030-03-01T08:30ZZ", ""},
        Form{"lower_t", "2030-03-01t08:30", ""},
        Form{"year_zero", "0000-01-01", ""},
        Form{"beyond_year_9999_in_utc", "9999-12-31T23:30-01:00", ""},
        Form{"before_year_1_in_utc", "0001-01-01T00:30+01:00", ""},
        Form{"arabic_digits", "٢٠٣٠-03-01", ""}),
    [](const auto& info) { return info.param.name; });

class ScheduleStore : public ::testing::Test {
 protected:
  ScheduleStore() {
    db::session_scope([](db::Session& s) {
      s.insert(models::Campaign{.id = "c1", .name = "n", .event_reference = "", .signature_block = "",
                                .opt_out_text = "", .sender_account_id = "s", .created_by_user_id = "u"});
    });
  }
  std::optional<core::DateTime> stored() {
    return db::read_scope([](db::Session& s) { return s.get<models::Campaign>("c1")->scheduled_send_at; });
  }
  testing::TempDatabase database;
};

TEST_F(ScheduleStore, SetsReplacesAndClears) {
  auto first = schedule_campaign_send("c1", std::string("2030-03-01T10:30:00+02:00"));
  ASSERT_TRUE(first);
  EXPECT_EQ(core::isoformat(*first), "2030-03-01T08:30:00+00:00");
  EXPECT_EQ(core::isoformat(*stored()), "2030-03-01T08:30:00+00:00");

  schedule_campaign_send("c1", std::string("2031-01-01"));
  EXPECT_EQ(core::isoformat(*stored()), "2031-01-01T00:00:00+00:00");

  EXPECT_FALSE(schedule_campaign_send("c1", std::string("")));
  EXPECT_FALSE(stored());
  schedule_campaign_send("c1", std::string("2031-01-01"));
  EXPECT_FALSE(schedule_campaign_send("c1", std::nullopt));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(schedule_campaign_send("c1", std::nullopt));
}

TEST_F(ScheduleStore, RefusalsLeaveThePlanUnchanged) {
  schedule_campaign_send("c1", std::string("2030-03-01T08:30Z"));
  EXPECT_THROW(schedule_campaign_send("c1", std::string("2030-02-30")), InvalidScheduleError);
  EXPECT_EQ(core::isoformat(*stored()), "2030-03-01T08:30:00+00:00");
  EXPECT_THROW(schedule_campaign_send("nope", std::string("2030-03-01")), CampaignNotFoundError);
  EXPECT_THROW(schedule_campaign_send("nope", std::string("garbage")), CampaignNotFoundError);
}

}  // namespace
}  // namespace vokmar::campaigns
