#include "vokmar/core/sending/window.h"

#include <string>

#include <gtest/gtest.h>

#include "vokmar/core/errors.h"

namespace vokmar::core::sending {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

const date::time_zone* rome() { return date::locate_zone("Europe/Rome"); }
const date::time_zone* utc() { return date::locate_zone("UTC"); }

// A wall-clock reading in Rome (or another zone).
LocalInstant local(int y, unsigned m, unsigned d, int h, int mi, int s = 0, int us = 0,
                   const date::time_zone* zone = rome()) {
  auto wall = date::local_days{date::year{y} / date::month{m} / date::day{d}} + hours{h} + minutes{mi} +
              seconds{s} + microseconds{us};
  return LocalInstant{date::local_time<Micros>{wall}, zone, false};
}

Instant utc_at(int y, unsigned m, unsigned d, int h, int mi) {
  return Instant{date::sys_days{date::year{y} / date::month{m} / date::day{d}} + hours{h} + minutes{mi}};
}

DateTime naive(int y, unsigned m, unsigned d, int h, int mi) {
  return DateTime{date::local_time<Micros>{utc_at(y, m, d, h, mi).time_since_epoch()}, std::nullopt};
}

std::string show(const LocalInstant& at) {
  return date::format("%F %T", date::floor<seconds>(at.wall)) + " @" + date::format("%F %T", at.instant());
}

TEST(ClockTime, ReadsHourAndMinute) {
  const std::pair<std::string_view, ClockTime> cases[] = {
      {"09:00", {9, 0}},    {"9:5", {9, 5}},        {"18:30:45", {18, 30}},
      {" 7 : 05 ", {7, 5}}, {"07:\t30\n", {7, 30}}, {"25:00", {25, 0}},
      {"-1:70", {-1, 70}},  {"+8:1_5", {8, 15}},    {"09:00:xx", {9, 0}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_clock_time(text), expected) << text;
}

TEST(ClockTime, RefusesTextsThatAreNotTwoIntegers) {
  for (std::string_view text :
       {"0900", "", "ab:cd", "9:", ":30", "9h:00", "9.5:00", "1__0:00", "_1:00", "1_:00", "9 0:00", "--9:00"})
    EXPECT_THROW(parse_clock_time(text), ValueError) << text;
}

TEST(AllowedWeekdays, KeepsDigitRunsWorthZeroToSix) {
  const std::pair<std::optional<std::string_view>, WeekdaySet> cases[] = {
      {"0,1,2,3,4", {0, 1, 2, 3, 4}},
      {"5,6", {5, 6}},
      {"1,1,3", {1, 3}},
      {"3,x", {3}},
      {"01,006", {1, 6}},
      {"2,-1,4", {2, 4}},
      {" 2 , \t5\n", {2, 5}},
      {"0000000000000000000000006,0", {0, 6}},
      {"6,+1,1.0,,2", {2, 6}},
      {"7", DEFAULT_SEND_WEEKDAYS},
      {"lunedì,martedì", DEFAULT_SEND_WEEKDAYS},
      {"1;2;3", DEFAULT_SEND_WEEKDAYS},
      {"99999999999999999999999", DEFAULT_SEND_WEEKDAYS},
      {"", DEFAULT_SEND_WEEKDAYS},
      {std::nullopt, DEFAULT_SEND_WEEKDAYS},
  };
  for (const auto& [raw, expected] : cases)
    EXPECT_EQ(resolve_allowed_weekdays(raw), expected) << (raw ? std::string(*raw) : "<none>");
}

TEST(SendWindow, BothEndsInsideOnAllowedDaysOnly) {
  const ClockTime nine{9, 0}, six_pm{18, 0};
  struct Case {
    LocalInstant now;
    bool inside;
  };
  // 17 March 2025 is a Monday, 22 March a Saturday.
  const Case cases[] = {
      {local(2025, 3, 17, 9, 0), true},      {local(2025, 3, 17, 18, 0), true},
      {local(2025, 3, 17, 12, 30), true},    {local(2025, 3, 17, 8, 59, 59), false},
      {local(2025, 3, 17, 18, 0, 1), false}, {local(2025, 3, 17, 18, 0, 0, 1), false},
      {local(2025, 3, 22, 10, 0), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_within_window(c.now, nine, six_pm, DEFAULT_SEND_WEEKDAYS), c.inside) << show(c.now);
}

TEST(SendWindow, NeverSpansMidnight) {
  for (int h = 0; h < 24; ++h)
    EXPECT_FALSE(is_within_window(local(2025, 3, 17, h, 30), {22, 0}, {6, 0}, {0, 1, 2, 3, 4, 5, 6})) << h;
  EXPECT_TRUE(is_within_window(local(2025, 3, 17, 9, 0), {9, 0}, {9, 0}, DEFAULT_SEND_WEEKDAYS));
  EXPECT_FALSE(is_within_window(local(2025, 3, 17, 9, 0, 0, 1), {9, 0}, {9, 0}, DEFAULT_SEND_WEEKDAYS));
}

TEST(SendWindow, OutOfRangeClockFailsOnlyOnAnAllowedDay) {
  EXPECT_THROW(is_within_window(local(2025, 3, 17, 10, 0), {25, 0}, {18, 0}, DEFAULT_SEND_WEEKDAYS),
               ValueError);
  EXPECT_THROW(is_within_window(local(2025, 3, 17, 10, 0), {9, 0}, {18, 60}, DEFAULT_SEND_WEEKDAYS),
               ValueError);
  EXPECT_FALSE(is_within_window(local(2025, 3, 22, 10, 0), {25, 0}, {18, 0}, DEFAULT_SEND_WEEKDAYS));
  EXPECT_THROW(next_window_start(local(2025, 3, 22, 10, 0), {9, 61}, DEFAULT_SEND_WEEKDAYS), ValueError);
  EXPECT_THROW(next_window_start(local(2025, 3, 22, 10, 0), {9, 0}, {7, 9}), ValueError);
}

TEST(NextWindowStart, StrictlyLaterAtTheStartOfAnAllowedDay) {
  struct Case {
    LocalInstant now;
    WeekdaySet days;
    LocalInstant expected;
    Instant expected_instant;
  };
  const WeekdaySet weekdays = DEFAULT_SEND_WEEKDAYS;
  const Case cases[] = {
      {local(2025, 3, 17, 8, 0), weekdays, local(2025, 3, 17, 9, 0), utc_at(2025, 3, 17, 8, 0)},
      {local(2025, 3, 17, 9, 0), weekdays, local(2025, 3, 18, 9, 0), utc_at(2025, 3, 18, 8, 0)},
      {local(2025, 3, 17, 8, 59, 59, 999999), weekdays, local(2025, 3, 17, 9, 0), utc_at(2025, 3, 17, 8, 0)},
      {local(2025, 3, 17, 12, 0), weekdays, local(2025, 3, 18, 9, 0), utc_at(2025, 3, 18, 8, 0)},
      {local(2025, 3, 14, 19, 0), weekdays, local(2025, 3, 17, 9, 0), utc_at(2025, 3, 17, 8, 0)},
      {local(2025, 3, 15, 8, 0), weekdays, local(2025, 3, 17, 9, 0), utc_at(2025, 3, 17, 8, 0)},
      {local(2025, 3, 16, 23, 59), weekdays, local(2025, 3, 17, 9, 0), utc_at(2025, 3, 17, 8, 0)},
      // Wednesday only, from a Wednesday after the opening: seven days on.
      {local(2025, 3, 19, 10, 0), {2}, local(2025, 3, 26, 9, 0), utc_at(2025, 3, 26, 8, 0)},
      // Across the spring change: Friday 28 March at +01:00, Monday 31 March at +02:00.
      {local(2025, 3, 28, 19, 0), weekdays, local(2025, 3, 31, 9, 0), utc_at(2025, 3, 31, 7, 0)},
      // Across the autumn change.
      {local(2025, 10, 24, 19, 0), weekdays, local(2025, 10, 27, 9, 0), utc_at(2025, 10, 27, 8, 0)},
  };
  for (const auto& c : cases) {
    auto got = next_window_start(c.now, {9, 0}, c.days);
    EXPECT_EQ(got, c.expected) << show(c.now) << " -> " << show(got);
    EXPECT_EQ(got.instant(), c.expected_instant) << show(c.now) << " -> " << show(got);
    EXPECT_EQ(got.zone, c.now.zone);
  }
}

// A start clock time that falls into the spring gap lies at the offset in force before the gap; one
// in the autumn overlap is its first occurrence.
TEST(NextWindowStart, OpeningInTheDaylightSavingGapAndOverlap) {
  const WeekdaySet every_day{0, 1, 2, 3, 4, 5, 6};
  auto gap = next_window_start(local(2025, 3, 29, 12, 0), {2, 30}, every_day);
  EXPECT_EQ(gap, local(2025, 3, 30, 2, 30));
  EXPECT_EQ(gap.instant(), utc_at(2025, 3, 30, 1, 30));
  EXPECT_EQ(gap.offset(), hours{1});

  auto overlap = next_window_start(local(2025, 10, 25, 12, 0), {2, 30}, every_day);
  EXPECT_EQ(overlap, local(2025, 10, 26, 2, 30));
  EXPECT_EQ(overlap.instant(), utc_at(2025, 10, 26, 0, 30));
  EXPECT_EQ(overlap.offset(), hours{2});

  // The window test compares wall clocks: on both days 02:30 opens it, and 02:29 does not.
  for (auto day : {local(2025, 3, 30, 2, 30), local(2025, 10, 26, 2, 30)}) {
    EXPECT_TRUE(is_within_window(day, {2, 30}, {18, 0}, every_day)) << show(day);
    auto before = day;
    before.wall -= minutes{1};
    EXPECT_FALSE(is_within_window(before, {2, 30}, {18, 0}, every_day)) << show(before);
  }
}

// Now in the second occurrence of the repeated hour: an opening later in that hour is its second
// occurrence too, never an instant before now; local midnight keeps the first-occurrence reading.
TEST(NextWindowStart, InTheSecondOccurrenceOfARepeatedHourLiesAfterNow) {
  const WeekdaySet every_day{0, 1, 2, 3, 4, 5, 6};
  const auto now = LocalInstant::of(utc_at(2026, 10, 25, 1, 5), rome());  // 02:05, the second time
  ASSERT_TRUE(now.second_occurrence);
  struct Case {
    ClockTime start;
    LocalInstant wall;
    Instant at;
  };
  const Case cases[] = {
      {{2, 30}, local(2026, 10, 25, 2, 30), utc_at(2026, 10, 25, 1, 30)},
      {{3, 0}, local(2026, 10, 25, 3, 0), utc_at(2026, 10, 25, 2, 0)},
      {{2, 0}, local(2026, 10, 26, 2, 0), utc_at(2026, 10, 26, 1, 0)},
  };
  for (const auto& c : cases) {
    const auto opening = next_window_start(now, c.start, every_day);
    EXPECT_EQ(opening.wall, c.wall.wall) << show(opening);
    EXPECT_EQ(opening.instant(), c.at) << show(opening);
    EXPECT_GT(opening.instant(), now.instant()) << show(opening);
  }
  EXPECT_EQ(local_midnight_as_utc_naive(now), naive(2026, 10, 24, 22, 0));
}

TEST(LocalInstant, ReadingOfAnInstantKeepsTheSecondOccurrenceOfAnOverlap) {
  // 00:30 UTC and 01:30 UTC on 26 October 2025 both read 02:30 in Rome.
  auto first = LocalInstant::of(utc_at(2025, 10, 26, 0, 30), rome());
  auto second = LocalInstant::of(utc_at(2025, 10, 26, 1, 30), rome());
  EXPECT_EQ(first.wall, second.wall);
  EXPECT_FALSE(first.second_occurrence);
  EXPECT_TRUE(second.second_occurrence);
  EXPECT_EQ(first.instant(), utc_at(2025, 10, 26, 0, 30));
  EXPECT_EQ(second.instant(), utc_at(2025, 10, 26, 1, 30));
  EXPECT_EQ(second.offset(), hours{1});
  EXPECT_EQ(LocalInstant::of(utc_at(2025, 7, 15, 8, 0), rome()), local(2025, 7, 15, 10, 0));
  EXPECT_EQ(LocalInstant::of(utc_at(2025, 7, 15, 8, 0), rome()).weekday(), 1);
}

TEST(LocalMidnight, IsTheUtcReadingOfTheLocalDaysStart) {
  const std::pair<LocalInstant, DateTime> cases[] = {
      {local(2025, 7, 15, 10, 0), naive(2025, 7, 14, 22, 0)},
      {local(2025, 1, 15, 10, 0), naive(2025, 1, 14, 23, 0)},
      {local(2025, 3, 30, 10, 0), naive(2025, 3, 29, 23, 0)},    // midnight still at +01:00
      {local(2025, 10, 26, 10, 0), naive(2025, 10, 25, 22, 0)},  // midnight still at +02:00
      {local(2025, 7, 15, 0, 0), naive(2025, 7, 14, 22, 0)},
      {local(2025, 7, 15, 23, 59, 59, 999999, utc()), naive(2025, 7, 15, 0, 0)},
      {local(2025, 7, 15, 0, 0, 0, 0, utc()), naive(2025, 7, 15, 0, 0)},
  };
  for (const auto& [now, expected] : cases) {
    auto got = local_midnight_as_utc_naive(now);
    EXPECT_EQ(got, expected) << show(now);
    EXPECT_FALSE(got.aware());
  }
}

TEST(Caps, OverrideWinsWhenSetAndNotZero) {
  EXPECT_EQ(effective_daily_cap(40, 150), 40);
  EXPECT_EQ(effective_daily_cap(std::nullopt, 150), 150);
  EXPECT_EQ(effective_daily_cap(0, 150), 150);
  EXPECT_EQ(effective_daily_cap(-1, 150), -1);
  EXPECT_EQ(effective_daily_cap(std::nullopt, 0), 0);
  EXPECT_EQ(effective_min_interval(60), 60);
  EXPECT_EQ(effective_min_interval(0), 0);
  EXPECT_EQ(effective_min_interval(-5), -5);
}

TEST(SendGateRule, WindowFirstThenCount) {
  struct Case {
    bool in_window;
    std::int64_t sent, cap;
    SendGate expected;
  };
  const Case cases[] = {
      {false, 0, 0, {false, "outside_window"}},
      {false, 0, 150, {false, "outside_window"}},
      {true, 149, 150, {true, ""}},
      {true, 150, 150, {false, "daily_cap_reached"}},
      {true, 151, 150, {false, "daily_cap_reached"}},
      {true, 0, 0, {false, "daily_cap_reached"}},
      {true, 0, -1, {false, "daily_cap_reached"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(evaluate_send_gate(c.in_window, c.sent, c.cap), c.expected)
        << c.in_window << " " << c.sent << "/" << c.cap;
}

}  // namespace
}  // namespace vokmar::core::sending
