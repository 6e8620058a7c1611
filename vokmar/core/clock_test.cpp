/*
 * Walks one fixed clock through setting, stepping and release, comparing now_utc() with known
 * instants at each stage.
 */
#include "vokmar/core/clock.h"

#include <gtest/gtest.h>

namespace vokmar::core {
namespace {

using namespace std::chrono;

Instant at(const char* text) { return parse_stored_instant(text)->instant(); }

TEST(ClockTest, FixedClockIsSetAdvancedAndGivenBack) {
  {
    FixedClock clock(at("2026-03-01 12:00:00"));
    EXPECT_EQ(now_utc(), at("2026-03-01 12:00:00"));
    EXPECT_EQ(now_utc(), now_utc()) << "a fixed clock does not move by itself";
    clock.advance(hours(36) + microseconds(5));
    EXPECT_EQ(now_utc(), at("2026-03-03 00:00:00.000005"));
    EXPECT_EQ(clock.now(), now_utc());
    clock.advance(-days(1));
    EXPECT_EQ(format_stored_instant(now_utc()), "2026-03-02 00:00:00.000005");
    // The refused constructor leaves no object to destroy, so the outer clock stays fixed.
    EXPECT_THROW(FixedClock(at("2026-01-01 00:00:00")), std::logic_error);
  }
  // Two separate system readings differ slightly, hence the minute of tolerance.
  const auto system = time_point_cast<Micros>(system_clock::now());
  EXPECT_LT(abs(now_utc() - system), minutes(1));
}

}  // namespace
}  // namespace vokmar::core
