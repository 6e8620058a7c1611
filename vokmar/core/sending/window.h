#pragma once
// The pacing rules of outgoing campaign mail as functions of values: the daily sending window,
// the allowed weekdays, the next opening of the window, the daily cap of a mailbox, the minimum
// gap between two sends and the send gate. They read no settings, no database and no clock; the
// throttle service passes everything in and translates the gate's reason codes for people.
//
// A local instant is a wall-clock reading in the sending zone, as the operator reads it. Window
// tests compare wall-clock readings. Where a wall-clock reading names no instant or two (a
// daylight-saving change), it names the instant at the offset in force before the change: a
// reading in the spring gap lies at the winter offset (02:30 on a day the clocks jump from 02:00
// to 03:00 is 01:30 UTC in a zone one hour ahead of UTC), a reading in the autumn overlap is its
// first occurrence (02:30 on the day the clocks go back from 03:00 to 02:00 is 00:30 UTC in a zone
// two hours ahead in summer).

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

#include "vokmar/core/time.h"

namespace vokmar::core::sending {

// Hour and minute as read from an "HH:MM" text; the range is not checked when reading.
struct ClockTime {
  int hour = 0;
  int minute = 0;
  bool operator==(const ClockTime&) const = default;
};

// Weekday numbers, 0 = Monday ... 6 = Sunday.
using WeekdaySet = std::set<int>;
// Monday to Friday.
inline const WeekdaySet DEFAULT_SEND_WEEKDAYS{0, 1, 2, 3, 4};

// A wall-clock reading in a zone. `second_occurrence` marks the later of the two instants of a
// reading that occurs twice (autumn overlap); on a reading that names no instant (spring gap) it
// takes the offset in force after the change. Readings of an instant set it only in an overlap;
// today's next opening carries now's flag.
struct LocalInstant {
  date::local_time<Micros> wall;
  const date::time_zone* zone = nullptr;
  bool second_occurrence = false;

  // The reading of `instant` in `zone`.
  static LocalInstant of(Instant instant, const date::time_zone* zone);
  // The instant this reading names (see the header comment for gaps and overlaps).
  Instant instant() const;
  // The zone's offset from UTC at that instant.
  std::chrono::minutes offset() const;
  // Weekday number, 0 = Monday.
  int weekday() const;
  bool operator==(const LocalInstant&) const = default;
};

// Reason codes of a blocked gate.
inline constexpr std::string_view BLOCKED_OUTSIDE_WINDOW = "outside_window";
inline constexpr std::string_view BLOCKED_DAILY_CAP = "daily_cap_reached";

struct SendGate {
  bool allowed = false;
  std::string reason;  // empty when allowed
  bool operator==(const SendGate&) const = default;
};

// "09:00" -> (9, 0): split at ':', the first two pieces read as integers (white space around
// them allowed, later pieces ignored). core::ValueError without a ':' or with a piece that is no
// integer.
ClockTime parse_clock_time(std::string_view value);

// Comma-separated weekday numbers; a piece counts only when, trimmed, it is a run of digits 0-9
// worth 0 to 6. None left (or none/empty text): Monday to Friday.
WeekdaySet resolve_allowed_weekdays(std::optional<std::string_view> raw);

// On an allowed weekday and between start and end of that day, both included, by wall clock; the
// window never spans midnight. core::ValueError when a clock time out of range has to be set on
// the day (on a weekday that is not allowed the answer is false before any clock is looked at).
bool is_within_window(const LocalInstant& now, ClockTime start, ClockTime end,
                      const WeekdaySet& allowed_weekdays);

// The next opening strictly later than `now` by wall clock: today's at `start` when still ahead on
// an allowed day, otherwise the first allowed day after today at `start` (at most seven days on).
// Today's opening keeps now's occurrence, so an opening later in a repeated hour that now reads
// in its second occurrence lies after now as an instant too; later days' are first occurrences.
// core::ValueError for a clock time out of range or a set without any weekday 0 to 6.
LocalInstant next_window_start(const LocalInstant& now, ClockTime start, const WeekdaySet& allowed_weekdays);

// The configured minimum gap, unchanged.
std::int64_t effective_min_interval(std::int64_t configured) noexcept;

// The mailbox's own cap when set and not 0 (a negative one included), else the configured cap.
std::int64_t effective_daily_cap(std::optional<std::int64_t> override_cap, std::int64_t configured) noexcept;

// Local midnight of `now_local`'s day as a UTC clock reading without zone, the bound compared with
// the stored send instants.
DateTime local_midnight_as_utc_naive(const LocalInstant& now_local);

// Outside the window: blocked "outside_window" (the counts are not looked at); sent today at or
// above the cap: blocked "daily_cap_reached"; otherwise allowed.
SendGate evaluate_send_gate(bool in_window, std::int64_t sent_today, std::int64_t daily_cap);

}  // namespace vokmar::core::sending
