/*
 * Checks the time helpers and the column reader against fixed clock readings, without touching the
 * current time. Two small builders make naive and aware values; the tests pass them through
 * conversion, zone lookup, formatting and parsing and compare whole results. DateTime equality
 * covers the offset as well as the clock, so a comparison of two values also tells naive from
 * aware. Expected local dates depend on the zone rules for Europe/Rome, and the zone tests need a
 * tz database that holds the named zones.
 */
#include "vokmar/core/time.h"
#include "vokmar/core/column_instant.h"

#include <gtest/gtest.h>

namespace vokmar::core {
namespace {

using namespace std::chrono;
using namespace date::literals;

// Adds the parts as durations, so nothing here checks their range: an hour of 24 would simply roll
// into the next day. The empty offset is what makes the value naive.
DateTime naive(date::year_month_day ymd, int h, int m, int s = 0, int us = 0) {
  auto t = date::local_days{ymd} + hours{h} + minutes{m} + seconds{s} + microseconds{us};
  return DateTime{date::local_time<Micros>{t.time_since_epoch()}, std::nullopt};
}

// The hour and minute are the local reading, not UTC; the offset is only attached. The instant is
// therefore the clock minus the offset.
DateTime aware(date::year_month_day ymd, int h, int m, int offset_minutes) {
  DateTime d = naive(ymd, h, m);
  d.offset = minutes{offset_minutes};
  return d;
}

TEST(Time, EnsureUtcAttachesWithoutShifting) {
  DateTime n = naive(2024_y / 6 / 1, 10, 0);
  DateTime u = ensure_utc(n);
  EXPECT_EQ(u.clock, n.clock);
  EXPECT_EQ(u.offset, minutes{0});
  DateTime a = aware(2024_y / 6 / 1, 10, 0, 120);
  EXPECT_EQ(ensure_utc(a), a);
  EXPECT_EQ(isoformat(a), "2024-06-01T10:00:00+02:00");
  // 10:00 at +02:00 and 08:00 taken as UTC name the same instant, although their clocks differ.
  EXPECT_EQ(a.instant(), ensure_utc(naive(2024_y / 6 / 1, 8, 0)).instant());
}

TEST(Time, ResolveTimezoneFallsBackToRome) {
  EXPECT_EQ(resolve_timezone("Europe/Berlin")->name(), "Europe/Berlin");
  EXPECT_EQ(resolve_timezone("UTC")->name(), "UTC");
  // The lowercase "factory" has to fail although "Factory" is a known zone, so names are matched
  // with their case. The last entry is an absent name, which is distinct from the empty one before
  // it.
  for (std::optional<std::string_view> bad : {std::optional<std::string_view>("Mars/Olympus"),
                                              std::optional<std::string_view>("../zoneinfo/Factory"),
                                              std::optional<std::string_view>("factory"),
                                              std::optional<std::string_view>(""),
                                              std::optional<std::string_view>()})
    EXPECT_EQ(resolve_timezone(bad)->name(), "Europe/Rome");
}

// A zone of the database that the date library's own list skips is found all the same: UTC, read
// "-00", like every other zone of the folder.
TEST(Time, KnownTimezoneFindsTheZonesTheLibraryListLeavesOut) {
  const date::time_zone* factory = known_timezone("Factory");
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->name(), "Factory");
  // Compares pointers: both lookups must hand out the same zone object, not two equal ones.
  EXPECT_EQ(resolve_timezone("Factory"), factory);
  const auto info = factory->get_info(ensure_utc(naive(2026_y / 10 / 25, 1, 5)).instant());
  EXPECT_EQ(info.offset, std::chrono::seconds{0});
  EXPECT_EQ(info.abbrev, "-00");
  EXPECT_EQ(known_timezone("Europe/Rome")->name(), "Europe/Rome");
  EXPECT_EQ(known_timezone("Mars/Olympus"), nullptr);
  EXPECT_EQ(known_timezone(""), nullptr);
}

TEST(Time, LocalDateInRomeAcrossTheYear) {
  const auto* rome = resolve_timezone("Europe/Rome");
  struct Case {
    DateTime at;
    date::year_month_day expected;
  };
  // The pairs sit on either side of local midnight. In June Rome is at +02:00, so 22:30 UTC is
  // 00:30 on the next day while 21:59 UTC is still 23:59. The aware value 23:30+02:00 is 21:30 UTC
  // and must come back to 1 June, which fails if its clock is taken as UTC.
  const Case cases[] = {
      {naive(2024_y / 6 / 1, 22, 30), 2024_y / 6 / 2},
      {naive(2024_y / 6 / 1, 21, 59), 2024_y / 6 / 1},
      {naive(2024_y / 1 / 15, 23, 30), 2024_y / 1 / 16},
      {naive(2024_y / 1 / 15, 22, 59), 2024_y / 1 / 15},
      {aware(2024_y / 6 / 1, 23, 30, 120), 2024_y / 6 / 1},
      // 2026: summer time starts 29 March at 01:00 UTC and ends 25 October at 01:00 UTC.
      {naive(2026_y / 3 / 28, 23, 30), 2026_y / 3 / 29},   // +01:00
      {naive(2026_y / 3 / 29, 21, 59), 2026_y / 3 / 29},   // +02:00 already
      {naive(2026_y / 3 / 29, 22, 0), 2026_y / 3 / 30},
      {naive(2026_y / 10 / 24, 22, 0), 2026_y / 10 / 25},  // still +02:00
      {naive(2026_y / 10 / 25, 22, 59), 2026_y / 10 / 25}, // +01:00 again
      {naive(2026_y / 10 / 25, 23, 0), 2026_y / 10 / 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(isoformat(c.at));
    EXPECT_EQ(local_date(c.at, rome), c.expected);
  }
}

TEST(Time, StoredFormAndIsoformat) {
  DateTime d = naive(2026_y / 1 / 1, 0, 0, 0, 5);
  Instant i = d.instant();
  EXPECT_EQ(format_stored_instant(i), "2026-01-01 00:00:00.000005");
  EXPECT_EQ(isoformat(d), "2026-01-01T00:00:00.000005+00:00");
  EXPECT_EQ(isoformat(naive(2026_y / 1 / 1, 0, 0)), "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(format_stored_instant(naive(2026_y / 1 / 1, 0, 0).instant()), "2026-01-01 00:00:00.000000");
  auto back = parse_stored_instant("2026-01-01 00:00:00.000005");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->instant(), i);
  EXPECT_FALSE(back->aware());
  EXPECT_EQ(parse_stored_instant("2026-01-01 12:30:00")->instant(), naive(2026_y / 1 / 1, 12, 30).instant());
  // The fraction is read as a decimal, so ".5" is 500000 microseconds and not 5.
  EXPECT_EQ(parse_stored_instant("2026-01-01T12:30:00.5")->instant(), naive(2026_y / 1 / 1, 12, 30, 0, 500000).instant());
  for (const char* bad : {"", "2026-13-01 00:00:00", "2026-01-01", "2026-01-01 00:00:00.", "2026-01-01 00:00:00Z"})
    EXPECT_FALSE(parse_stored_instant(bad)) << bad;
  // An offset of -330 minutes is five hours and thirty minutes behind, with the one sign standing
  // for both parts.
  EXPECT_EQ(isoformat(aware(2026_y / 1 / 1, 0, 0, -330)), "2026-01-01T00:00:00-05:30");
}

TEST(ColumnInstant, EveryFormIsReadAsUtc) {
  const struct {
    const char* text;
    std::optional<DateTime> read;
  } cases[] = {
      {"2026-01-01 12:30:00.000000", naive(2026_y / 1 / 1, 12, 30)},
      {"2026-01-01T12:30:00", naive(2026_y / 1 / 1, 12, 30)},
      {"2026-01-01T12:30:00Z", naive(2026_y / 1 / 1, 12, 30)},
      {"2026-01-01T14:30:00+02:00", naive(2026_y / 1 / 1, 12, 30)},
      {"2026-01-01 00:30:00.5-05:30", naive(2026_y / 1 / 1, 6, 0, 0, 500000)},
      {"2026-01-01T12:30:00+24:00", std::nullopt},
      {"2026-01-01T12:30:00+0200", std::nullopt},
      {"Z", std::nullopt},
      {"", std::nullopt},
  };
  // Expected values are naive, so a reader that returned the right clock but kept an offset would
  // fail. For "00:30:00.5-05:30" the offset is subtracted: 00:30 plus 5:30 gives 06:00, with the
  // half second kept.
  for (const auto& c : cases) EXPECT_EQ(parse_column_instant(c.text), c.read) << c.text;
}

TEST(Time, IsoformatAcrossTheCalendar) {
  struct Case {
    DateTime at;
    const char* text;
  };
  // The first case lies one microsecond before the epoch, where the count is negative; rounding
  // toward zero instead of down would put it on 1970-01-01. The year 10000 must widen to five
  // digits, and the year 1 must be padded to four.
  const Case cases[] = {
      {naive(1969_y / 12 / 31, 23, 59, 59, 999999), "1969-12-31T23:59:59.999999+00:00"},
      {naive(1_y / 1 / 1, 0, 0), "0001-01-01T00:00:00+00:00"},
      {naive(9999_y / 12 / 31, 23, 59, 59, 10), "9999-12-31T23:59:59.000010+00:00"},
      {naive(2024_y / 2 / 29, 12, 0, 7, 100000), "2024-02-29T12:00:07.100000+00:00"},
      {aware(2026_y / 3 / 29, 1, 30, 120), "2026-03-29T01:30:00+02:00"},
      {aware(2026_y / 7 / 4, 23, 5, -600), "2026-07-04T23:05:00-10:00"},
      {naive(10000_y / 1 / 1, 0, 0, 0, 5), "10000-01-01T00:00:00.000005+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(isoformat(c.at), c.text);
}

}  // namespace
}  // namespace vokmar::core
