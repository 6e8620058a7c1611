// Local clock readings of many instants against the zone's own conversion, across the daylight
// saving changes.
#include "vokmar/campaigns/local_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace vokmar::campaigns {
namespace {

TEST(LocalClock, AgreesWithTheZoneAcrossOffsetChanges) {
  struct Case {
    const char* zone;
    const char* from;  // stored UTC text; instants are taken every 7 minutes for 3 days
  };
  const std::vector<Case> cases = {
      {"Europe/Rome", "2026-03-28 12:00:00"},     // spring change
      {"Europe/Rome", "2026-10-24 12:00:00"},     // autumn change
      {"America/New_York", "2026-10-31 12:00:00"},
      {"Australia/Lord_Howe", "2026-04-03 12:00:00"},  // a half-hour change
      {"UTC", "2026-06-01 00:00:00"},
  };
  for (const auto& c : cases) {
    const auto start = core::parse_stored_instant(c.from);
    ASSERT_TRUE(start) << c.from;
    const date::time_zone* zone = date::locate_zone(c.zone);
    LocalClock clock(zone);
    // Forward, then backward, so that periods are met again after others.
    std::vector<core::Instant> instants;
    for (int k = 0; k < 3 * 24 * 60 / 7; ++k) instants.push_back(start->instant() + std::chrono::minutes(7 * k));
    for (int k = static_cast<int>(instants.size()) - 1; k >= 0; --k) instants.push_back(instants[static_cast<std::size_t>(k)]);
    for (const auto at : instants) {
      ASSERT_EQ(clock.local(at), zone->to_local(at)) << c.zone << " " << date::format("%F %T", at);
      ASSERT_EQ(clock.local_day(at), date::floor<date::days>(zone->to_local(at)));
    }
  }
}

}  // namespace
}  // namespace vokmar::campaigns
