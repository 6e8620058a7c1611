#pragma once
// Time helpers: the one place that deals with the zone SQLite cannot keep. Instants are stored
// in UTC without offset and read back "naive"; ensure_utc attaches UTC before comparison or output.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

namespace vokmar::core {

using Micros = std::chrono::microseconds;
// A point in time, always UTC.
using Instant = std::chrono::sys_time<Micros>;

// A date-time value that either carries an offset ("aware") or not ("naive"), like the stored
// instants read back from the database.
struct DateTime {
  date::local_time<Micros> clock;       // the clock reading
  std::optional<std::chrono::minutes> offset;  // none: naive

  bool aware() const { return offset.has_value(); }
  // The instant this value names; a naive value is taken as UTC.
  Instant instant() const;
  bool operator==(const DateTime&) const = default;
};

inline constexpr std::string_view FALLBACK_TZ = "Europe/Rome";

// Naive: the same clock reading with UTC attached. Aware: unchanged (not converted).
DateTime ensure_utc(const DateTime& value);
// An aware UTC value of an instant.
DateTime utc_datetime(Instant instant);
// The zone of that name in the system's tz database, or nullptr for a name it does not hold (the
// empty name included). Every zone of the database is found, also those the date library's own
// list leaves out ("Factory").
const date::time_zone* known_timezone(std::string_view name);
// The zone of that name; any lookup failure (unknown, empty, none) gives Europe/Rome.
const date::time_zone* resolve_timezone(std::optional<std::string_view> name);
// Calendar date of the value (naive taken as UTC) in the given zone.
date::year_month_day local_date(const DateTime& value, const date::time_zone* zone);

// Current instant, microsecond precision, from the process clock (clock.h).
Instant now_utc();

// Stored form "YYYY-MM-DD HH:MM:SS.ffffff" (UTC, no offset); sorts in time order.
std::string format_stored_instant(Instant instant);
// Room for any stored form written into a buffer.
inline constexpr std::size_t STORED_INSTANT_CAPACITY = 40;
// The stored form written into `out` (room for STORED_INSTANT_CAPACITY bytes, no terminating
// zero); returns its length. For writers that bind it at once, without a string of their own.
std::size_t format_stored_instant(Instant instant, char* out);
// The stored form exactly as this system writes it, "YYYY-MM-DD HH:MM:SS.ffffff" with a real date
// and time, read without the general parser; none for any other text (which that parser may read).
std::optional<DateTime> parse_written_instant(std::string_view text);
// Reads the stored form (also without fraction, or with a 'T' separator); none when malformed.
std::optional<DateTime> parse_stored_instant(std::string_view text);
// ISO 8601 text of an aware value with its offset, the fraction only when not zero:
// "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:00.000005+00:00". A naive value is written
// after ensure_utc.
std::string isoformat(const DateTime& value);

}  // namespace vokmar::core
