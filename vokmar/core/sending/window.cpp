#include "vokmar/core/sending/window.h"

#include <climits>

#include "vokmar/core/errors.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::sending {

namespace {

using std::chrono::duration_cast;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The offset a wall-clock reading is taken at: the one in force before a change, unless the
// reading is marked as the second occurrence, which takes the one in force after it.
seconds chosen_offset(const LocalInstant& at) {
  auto info = at.zone->get_info(date::floor<seconds>(at.wall));
  if (info.result != date::local_info::unique && at.second_occurrence) return info.second.offset;
  return info.first.offset;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer as a number written in a settings text is read: white space around it, an
// optional sign, digits with single underscores between them. A value beyond int saturates, so
// that it fails where a clock is set to it, like any other out-of-range value.
std::optional<int> read_integer(std::string_view piece) {
  std::string_view s = text::strip(piece);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !is_digit(s.front()) || !is_digit(s.back())) return std::nullopt;
  long long value = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (!is_digit(s[i + 1])) return std::nullopt;  // never last: the last character is a digit
      continue;
    }
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) value = INT_MAX;
  }
  return static_cast<int>(negative ? -value : value);
}

void check_clock(ClockTime t) {
  if (t.hour < 0 || t.hour > 23) throw ValueError("hour must be in 0..23, not " + std::to_string(t.hour));
  if (t.minute < 0 || t.minute > 59)
    throw ValueError("minute must be in 0..59, not " + std::to_string(t.minute));
}

date::local_time<Micros> at_clock(date::local_days day, ClockTime t) {
  return date::local_time<Micros>{day + hours{t.hour} + minutes{t.minute}};
}

int weekday_of(date::local_days day) { return static_cast<int>(date::weekday{day}.iso_encoding()) - 1; }

}  // namespace

LocalInstant LocalInstant::of(Instant instant, const date::time_zone* zone) {
  auto info = zone->get_info(instant);
  LocalInstant out{date::local_time<Micros>{instant.time_since_epoch() + duration_cast<Micros>(info.offset)},
                   zone, false};
  auto local = zone->get_info(date::floor<seconds>(out.wall));
  out.second_occurrence = local.result == date::local_info::ambiguous && info.offset == local.second.offset;
  return out;
}

Instant LocalInstant::instant() const {
  return Instant{wall.time_since_epoch() - duration_cast<Micros>(chosen_offset(*this))};
}

std::chrono::minutes LocalInstant::offset() const { return duration_cast<minutes>(chosen_offset(*this)); }

int LocalInstant::weekday() const { return weekday_of(date::floor<date::days>(wall)); }

ClockTime parse_clock_time(std::string_view value) {
  auto colon = value.find(':');
  if (colon == std::string_view::npos)
    throw ValueError("clock time without ':': '" + std::string(value) + "'");
  std::string_view first = value.substr(0, colon);
  std::string_view rest = value.substr(colon + 1);
  std::string_view second = rest.substr(0, rest.find(':'));
  auto hour = read_integer(first);
  if (!hour) throw ValueError("clock time hour is not an integer: '" + std::string(first) + "'");
  auto minute = read_integer(second);
  if (!minute) throw ValueError("clock time minute is not an integer: '" + std::string(second) + "'");
  return ClockTime{*hour, *minute};
}

WeekdaySet resolve_allowed_weekdays(std::optional<std::string_view> raw) {
  WeekdaySet kept;
  std::string_view rest = raw.value_or(std::string_view{});
  while (true) {
    auto comma = rest.find(',');
    std::string_view piece = text::strip(rest.substr(0, comma));
    bool digits = !piece.empty();
    for (char c : piece) digits = digits && is_digit(c);
    if (digits) {
      auto significant = piece.find_first_not_of('0');
      int day = significant == std::string_view::npos ? 0
                : piece.size() - significant > 1      ? 7
                                                      : piece[significant] - '0';
      if (day <= 6) kept.insert(day);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return kept.empty() ? DEFAULT_SEND_WEEKDAYS : kept;
}

bool is_within_window(const LocalInstant& now, ClockTime start, ClockTime end,
                      const WeekdaySet& allowed_weekdays) {
  if (!allowed_weekdays.count(now.weekday())) return false;
  check_clock(start);
  check_clock(end);
  auto day = date::floor<date::days>(now.wall);
  return at_clock(day, start) <= now.wall && now.wall <= at_clock(day, end);
}

LocalInstant next_window_start(const LocalInstant& now, ClockTime start, const WeekdaySet& allowed_weekdays) {
  check_clock(start);
  auto day = date::floor<date::days>(now.wall);
  auto allowed = [&](date::local_days d) { return allowed_weekdays.count(weekday_of(d)) > 0; };
  // Today's opening keeps now's occurrence: in the second occurrence of a repeated hour, an
  // opening later in that hour is its second occurrence too, so it lies after now. The openings
  // of later days are first occurrences.
  if (at_clock(day, start) > now.wall && allowed(day))
    return LocalInstant{at_clock(day, start), now.zone, now.second_occurrence};
  for (int step = 0; step < 7; ++step) {
    day += date::days{1};
    if (allowed(day)) return LocalInstant{at_clock(day, start), now.zone, false};
  }
  throw ValueError("no weekday 0 to 6 among the allowed weekdays");
}

std::int64_t effective_min_interval(std::int64_t configured) noexcept { return configured; }

std::int64_t effective_daily_cap(std::optional<std::int64_t> override_cap, std::int64_t configured) noexcept {
  if (override_cap && *override_cap != 0) return *override_cap;
  return configured;
}

DateTime local_midnight_as_utc_naive(const LocalInstant& now_local) {
  LocalInstant midnight{date::floor<date::days>(now_local.wall), now_local.zone, false};
  return DateTime{date::local_time<Micros>{midnight.instant().time_since_epoch()}, std::nullopt};
}

SendGate evaluate_send_gate(bool in_window, std::int64_t sent_today, std::int64_t daily_cap) {
  if (!in_window) return SendGate{false, std::string(BLOCKED_OUTSIDE_WINDOW)};
  if (sent_today >= daily_cap) return SendGate{false, std::string(BLOCKED_DAILY_CAP)};
  return SendGate{true, ""};
}

}  // namespace vokmar::core::sending
