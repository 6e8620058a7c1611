/*
 * Turns the sending limits into the JSON the settings screen shows and turns a saved form into
 * updates for the settings file. A save checks both window times and the zone before building its
 * list, so a refused field raises an http 400 and yields no updates at all. Both directions use
 * the same weekday normalisation and the same floor of 1 for the daily cap.
 */
#include "vokmar/settings/usage.h"

#include <algorithm>

#include "vokmar/core/errors.h"
#include "vokmar/core/sending/window.h"
#include "vokmar/core/time.h"
#include "vokmar/core/text/text.h"
#include "vokmar/http/http_error.h"

namespace vokmar::settings {

namespace json = boost::json;

std::string bad_window_detail(std::string_view field) {
  return "Orario non valido per " + std::string(field) + ": usa il formato HH:MM.";
}

std::string sanitize_send_days(std::string_view raw) {
  std::string out;
  // The send policy's own resolver picks the days, so the text lists what that policy understood:
  // "6,0" gives "0,6".
  for (int day : core::sending::resolve_allowed_weekdays(raw)) {
    if (!out.empty()) out += ',';
    out += std::to_string(day);
  }
  return out;
}

json::object usage_answer(const Settings& s) {
  // A stored cap of 0 shows as 1; interval and jitter are shown as stored.
  return json::object{{"config", json::object{{"daily_cap", std::max<std::int64_t>(1, s.send_daily_cap)},
                                              {"min_interval_seconds", s.send_min_interval_seconds},
                                              {"jitter_seconds", s.send_jitter_seconds},
                                              {"window_start", s.send_window_start},
                                              {"window_end", s.send_window_end},
                                              {"timezone", s.send_timezone},
                                              {"send_days", sanitize_send_days(s.send_days)}}}};
}

namespace {

// The trimmed window time, when the send policy reads it as a time of day.
std::string window_time(std::string_view value, std::string_view field) {
  const std::string trimmed(core::text::strip(value));
  try {
    const core::sending::ClockTime t = core::sending::parse_clock_time(trimmed);
    // Parsing is not enough, the numbers must also be in range. A parse error and a value out of
    // range both reach the throw below. The text is returned trimmed but not reformatted.
    if (t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59) return trimmed;
  } catch (const core::ValueError&) {
  }
  throw http::HttpError(400, bad_window_detail(field));
}

// The trimmed zone name, when the send policy finds that zone itself (rather than falling back
// to its default): the lookup of resolve_timezone.
std::string checked_timezone(std::string_view value) {
  std::string trimmed(core::text::strip(value));
  if (!core::known_timezone(trimmed)) throw http::HttpError(400, bad_timezone_detail(trimmed));
  return trimmed;
}

}  // namespace

std::string bad_timezone_detail(std::string_view zone) { return "Fuso orario non valido: " + core::text::py_repr(zone); }

core::settings_file::Updates usage_updates(const UsageConfigRequest& r) {
  // The checks run start, end, zone, and the first failure is the one reported.
  const std::string days = sanitize_send_days(r.send_days);
  const std::string start = window_time(r.window_start, "window_start");
  const std::string end = window_time(r.window_end, "window_end");
  const std::string zone = checked_timezone(r.timezone);
  return {
      {"SEND_DAILY_CAP", std::to_string(std::max<std::int64_t>(1, r.daily_cap))},
      {"SEND_MIN_INTERVAL_SECONDS", std::to_string(r.min_interval_seconds)},
      {"SEND_JITTER_SECONDS", std::to_string(std::max<std::int64_t>(0, r.jitter_seconds))},
      {"SEND_WINDOW_START", start},
      {"SEND_WINDOW_END", end},
      {"SEND_TIMEZONE", zone},
      {"SEND_DAYS", days},
  };
}

}  // namespace vokmar::settings
