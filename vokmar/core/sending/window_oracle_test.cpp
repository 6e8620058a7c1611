// The next opening of the sending window against python3's zoneinfo over every zone of the tz
// database, around each zone's clock changes: the same local reading and the same instant, and
// never at or before now.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "vokmar/core/sending/window.h"

namespace vokmar::core::sending {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// A final newline adds no empty element, so the count of output lines can be compared with the
// count of cases.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Case {
  std::string zone;
  const date::time_zone* tz;
  std::int64_t now;  // seconds since the epoch
  ClockTime start;
  WeekdaySet weekdays;
};

std::string weekday_list(const WeekdaySet& days) {
  std::string out;
  for (int d : days) out += (out.empty() ? "" : ",") + std::to_string(d);
  return out;
}

// Instants around every clock change of the zone in a few years, and two ordinary days; for each,
// openings earlier and later in now's hour, at the next hour and in the morning.
std::vector<Case> cases_of(const std::string& name, const date::time_zone* tz) {
  const WeekdaySet every_day{0, 1, 2, 3, 4, 5, 6}, working_days{0, 1, 2, 3, 4}, sunday{6};
  std::vector<std::int64_t> nows = {1'781'517'600 /* 2026-06-15 10:00 UTC */,
                                    1'798'472'400 /* 2026-12-28 15:40 UTC */};
  const auto last = date::sys_days{date::year{2029} / 1 / 1};
  // Steps from one offset period to the next: info.end is the first instant of the following
  // period. A zone with no further change before 2029 leaves the loop at the break and keeps the
  // instants gathered so far.
  for (auto at = date::sys_seconds{date::sys_days{date::year{2025} / 1 / 1}}; at < last;) {
    const date::sys_info info = tz->get_info(at);
    if (info.end >= last) break;
    // Minutes on both sides of the change. Where clocks go back an hour at 01:00 UTC from UTC+2,
    // -35 and 25 both read 02:25, first and second occurrence.
    for (int offset : {-95, -35, -5, 0, 5, 25, 35, 55, 65, 125})
      nows.push_back((info.end + minutes{offset}).time_since_epoch().count());
    at = info.end;
  }
  std::vector<Case> out;
  std::size_t n = 0;
  for (std::int64_t now : nows) {
    const auto wall = date::floor<minutes>(LocalInstant::of(Instant{seconds{now}}, tz).wall);
    const int hour =
        static_cast<int>(date::hh_mm_ss<minutes>(wall - date::floor<date::days>(wall)).hours().count());
    // The modulo keeps the hour in 0..23: at 23 the next hour is 0, already past today, so the
    // opening moves to a later day. For now at 02:25 in its second occurrence, 02:30 must be the
    // second one as well; the first lies 55 minutes back.
    for (ClockTime start :
         {ClockTime{hour, 30}, ClockTime{hour, 0}, ClockTime{(hour + 1) % 24, 0}, ClockTime{9, 0}}) {
      // Three weekday sets rotate over four openings, so within three successive instants every
      // opening meets every set.
      const WeekdaySet& days = n % 3 == 0 ? every_day : n % 3 == 1 ? working_days : sunday;
      ++n;
      out.push_back({name, tz, now, start, days});
    }
  }
  return out;
}

TEST(NextWindowStartOracle, AgreesWithZoneinfoInEveryZoneAndIsAlwaysLaterThanNow) {
  const std::string python = testing::python3();
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "no python3";
  const std::string script = (testing::support_dir() / "window_oracle.py").string();
  const auto zone_names = lines_of(testing::run_command(python + " " + script + " zones").output);
  // An empty or cut-off list, as from a script that failed, would otherwise let the test pass with
  // little or nothing compared.
  ASSERT_GT(zone_names.size(), 400u);

  std::vector<Case> cases;
  bool factory = false;
  for (const std::string& name : zone_names) {
    const date::time_zone* tz = known_timezone(name);
    ASSERT_NE(tz, nullptr) << name;
    EXPECT_EQ(resolve_timezone(name), tz) << name;
    factory = factory || name == "Factory";
    for (Case& c : cases_of(name, tz)) cases.push_back(std::move(c));
  }
  EXPECT_TRUE(factory);

  const std::filesystem::path input =
      std::filesystem::temp_directory_path() / ("window-oracle-" + std::to_string(::getpid()) + ".tsv");
  {
    // The inner scope closes the stream, which flushes the file before the script reads it.
    std::ofstream out(input);
    for (const Case& c : cases)
      out << c.zone << '\t' << c.now << '\t' << c.start.hour << '\t' << c.start.minute << '\t'
          << weekday_list(c.weekdays) << '\n';
  }
  const auto expected = lines_of(testing::run_command(python + " " + script + " < " + input.string()).output);
  // Removed ahead of the assertion, which returns from the test when it fails.
  std::filesystem::remove(input);
  ASSERT_EQ(expected.size(), cases.size());

  std::size_t disagreements = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Instant now{seconds{c.now}};
    const LocalInstant opening = next_window_start(LocalInstant::of(now, c.tz), c.start, c.weekdays);
    // Local reading, tab, epoch seconds, the form the script's lines must match. The seconds tell
    // repeated readings apart: 02:30 on 2026-10-25, going from UTC+2 to UTC+1, is 1792888200 or
    // 1792891800.
    const std::string got =
        date::format("%F %T", date::floor<seconds>(opening.wall)) + "\t" +
        std::to_string(date::floor<seconds>(opening.instant()).time_since_epoch().count());
    const std::string where = c.zone + " now " + std::to_string(c.now) + " start " +
                              std::to_string(c.start.hour) + ":" + std::to_string(c.start.minute) + " days " +
                              weekday_list(c.weekdays);
    // Compares instants, while next_window_start compares wall clocks, and needs no answer from
    // python.
    EXPECT_GT(opening.instant(), now) << where << ": " << got;
    // The counter rises only on a mismatch. Messages end after twenty, but the total still fails
    // the test below.
    if (got != expected[i] && ++disagreements <= 20)
      ADD_FAILURE() << where << ": " << got << " vs " << expected[i];
  }
  EXPECT_EQ(disagreements, 0u) << "of " << cases.size();
}

}  // namespace
}  // namespace vokmar::core::sending
