/*
 * Checks how the weekday list is normalised and how a save turns a request into file updates. The
 * update tests start from one helper request whose numbers lie below their floors, then vary the
 * window or the zone. Refusals are compared by status and exact message, since the client receives
 * that text.
 */
#include "vokmar/settings/usage.h"

#include <gtest/gtest.h>

#include "vokmar/core/text/text.h"
#include "vokmar/http/http_error.h"

namespace vokmar::settings {
namespace {

using core::settings_file::Updates;

// Covers order, duplicates and the fallback when no item counts. The 40-digit item must be passed
// over without overflow, while a long run of zeros ending in 6 is still worth 6.
TEST(SanitizeSendDays, KeepsAsciiWeekdaysOnceAscending) {
  const struct {
    const char* raw;
    const char* days;
  } cases[] = {
      {"4, 2,2,x,7", "2,4"}, {"6,0", "0,6"},          {"06, 1", "1,6"},          {"-1,3", "3"},
      {"1;2;3", "0,1,2,3,4"}, {"", "0,1,2,3,4"},       {"7,8,9", "0,1,2,3,4"},    {"\xd9\xa3", "0,1,2,3,4"},
      {"\xc2\xb2,5", "5"},    {"1234567890123456789012345678901234567890,2", "2"}, {"0000000000000000000006", "6"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_send_days(c.raw), c.days) << c.raw;
}

UsageConfigRequest request(std::string start, std::string end) {
  return {.daily_cap = -20, .min_interval_seconds = -3, .jitter_seconds = -5, .window_start = std::move(start),
          .window_end = std::move(end), .timezone = " America/New_York ", .send_days = "5,3,3"};
}

TEST(UsageUpdates, FloorsTrimsAndRefusesUnreadableWindows) {
  // A window that ends before it starts is accepted, and the negative interval is kept while cap
  // and jitter are raised.
  const Updates u = usage_updates(request(" 08:30 ", "07:00"));
  EXPECT_EQ(u, (Updates{{"SEND_DAILY_CAP", "1"}, {"SEND_MIN_INTERVAL_SECONDS", "-3"}, {"SEND_JITTER_SECONDS", "0"},
                        {"SEND_WINDOW_START", "08:30"}, {"SEND_WINDOW_END", "07:00"}, {"SEND_TIMEZONE", "America/New_York"},
                        {"SEND_DAYS", "3,5"}}));
  // The start stays valid, so the message must name window_end.
  for (const char* bad : {"25:00", "9", "nove", "12:60", "-1:00", "", "ab:cd"}) {
    SCOPED_TRACE(bad);
    try {
      usage_updates(request("09:00", bad));
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "accepted";
    } catch (const http::HttpError& e) {
      EXPECT_EQ(e.status(), 400u);
      EXPECT_EQ(e.detail(), "Orario non valido per window_end: usa il formato HH:MM.");
    }
  }
  EXPECT_THROW(usage_updates(request("nove", "18:00")), http::HttpError);
}

TEST(UsageUpdates, RefusesAZoneNoSendCanUse) {
  // The explicit length 12 keeps the NUL after the 11 letters of the zone, which a plain literal
  // would lose.
  const struct {
    std::string zone;
    const char* detail;  // none: accepted
  } cases[] = {
      {" Europe/Rome\t", nullptr},
      {"UTC", nullptr},
      {"Factory", nullptr},
      {"", "Fuso orario non valido: ''"},
      {"   ", "Fuso orario non valido: ''"},
      {std::string("Europe/Rome\0", 12), "Fuso orario non valido: 'Europe/Rome\\x00'"},
      {"Mars/Olympus", "Fuso orario non valido: 'Mars/Olympus'"},
      {"europe/rome", "Fuso orario non valido: 'europe/rome'"},
      {"\u202eEurope/Rome", "Fuso orario non valido: '\\u202eEurope/Rome'"},
      {"\"Europe/Rome", "Fuso orario non valido: '\"Europe/Rome'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone.substr(0, 20));
    UsageConfigRequest r = request("09:00", "18:00");
    r.timezone = c.zone;
    try {
      const Updates u = usage_updates(r);
      EXPECT_EQ(c.detail, nullptr) << "accepted";
      // Index 5 is the zone's place in the key order of usage_updates.
      EXPECT_EQ(u[5], (std::pair<std::string, std::string>{"SEND_TIMEZONE", std::string(core::text::strip(c.zone))}));
    } catch (const http::HttpError& e) {
      EXPECT_EQ(e.status(), 400u);
      // The fallback text makes a refused case fail when none was expected, without comparing
      // against a null pointer.
      EXPECT_EQ(e.detail(), c.detail ? c.detail : "accepted");
    }
  }
  UsageConfigRequest huge = request("09:00", "18:00");
  // About three million characters: an oversized name must end in the same exception type.
  huge.timezone = std::string(3 << 20, 'x');
  EXPECT_THROW(usage_updates(huge), http::HttpError);
}

}  // namespace
}  // namespace vokmar::settings
