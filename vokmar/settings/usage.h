#pragma once
// The sending limits as the settings screen shows and saves them: seven settings kept in `.env`.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/config/settings.h"
#include "vokmar/core/settings_file/env_lines.h"

namespace vokmar::settings {

struct UsageConfigRequest {
  std::int64_t daily_cap = 0;
  std::int64_t min_interval_seconds = 0;
  std::int64_t jitter_seconds = 0;
  std::string window_start;
  std::string window_end;
  std::string timezone;
  std::string send_days;
};
BOOST_DESCRIBE_STRUCT(UsageConfigRequest, (),
                      (daily_cap, min_interval_seconds, jitter_seconds, window_start, window_end, timezone, send_days))

// "Orario non valido per <field>: usa il formato HH:MM."
std::string bad_window_detail(std::string_view field);

// "Fuso orario non valido: <zone>" (the zone as Python's repr writes it).
std::string bad_timezone_detail(std::string_view zone);

// The weekday list normalised: the comma-separated items that are, trimmed, ASCII digits worth 0
// to 6, once each, ascending, joined by ","; "0,1,2,3,4" when none is.
std::string sanitize_send_days(std::string_view raw);

// {"config": {...}} from the settings: the daily cap raised to 1, the weekdays normalised.
boost::json::object usage_answer(const Settings& settings);

// The file updates of a save, in key order: cap at least 1, jitter at least 0, texts trimmed,
// weekdays normalised. A window time the send policy cannot read as 00:00 to 23:59 is an
// http 400 with bad_window_detail; a zone the send policy does not find, one with
// bad_timezone_detail.
core::settings_file::Updates usage_updates(const UsageConfigRequest& request);

}  // namespace vokmar::settings
