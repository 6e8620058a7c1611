/*
 * Checks parse_column_instant() against a table of texts and the naive UTC values, or refusals,
 * they should give.
 */
#include "vokmar/core/column_instant.h"

#include <gtest/gtest.h>

namespace vokmar::core {
namespace {

using namespace std::chrono;
using namespace date::literals;

// Builds the expected DateTime with its second member empty: an offset moves the clock and is not
// kept in the result.
DateTime naive(date::year_month_day ymd, int h, int m, int s = 0, int us = 0) {
  auto t = date::local_days{ymd} + hours{h} + minutes{m} + seconds{s} + microseconds{us};
  return DateTime{date::local_time<Micros>{t.time_since_epoch()}, std::nullopt};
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
  // The refusals cover an hour above 23, an offset lacking its colon, a bare Z and empty text;
  // c.text names the failing row.
  for (const auto& c : cases) EXPECT_EQ(parse_column_instant(c.text), c.read) << c.text;
}

}  // namespace
}  // namespace vokmar::core
