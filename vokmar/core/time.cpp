#include "vokmar/core/time.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <vector>

namespace vokmar::core {

using namespace std::chrono;

Instant DateTime::instant() const {
  auto off = offset.value_or(minutes{0});
  return Instant{clock.time_since_epoch() - duration_cast<Micros>(off)};
}

DateTime ensure_utc(const DateTime& value) {
  if (value.aware()) return value;
  return DateTime{value.clock, minutes{0}};
}

DateTime utc_datetime(Instant instant) {
  return DateTime{date::local_time<Micros>{instant.time_since_epoch()}, minutes{0}};
}

namespace {

// Zones of the tz database that the date library's list of the zone folder skips.
constexpr std::string_view UNLISTED_ZONES[] = {"Factory"};

// An unlisted zone read from its file once, or nullptr when the database lacks it. Kept for the
// life of the process, as the library keeps the zones of its list: the list itself is never
// destroyed, so the zones stay reachable until the process ends (a zone cannot be destroyed
// outside the library, whose types it holds are incomplete here).
const date::time_zone* unlisted_zone(std::string_view name) {
  struct Read {
    const date::time_zone* zone;
    bool readable;
  };
  static const std::vector<Read>* const zones = [] {
    auto* out = new std::vector<Read>;
    for (std::string_view zone_name : UNLISTED_ZONES) {
      auto* zone = new date::time_zone(std::string(zone_name), date::detail::undocumented{});
      bool readable = true;
      try {
        zone->get_info(Instant{});  // reads the file now: a missing one fails here, not later
      } catch (const std::exception&) {
        readable = false;
      }
      out->push_back({zone, readable});
    }
    return out;
  }();
  for (std::size_t i = 0; i < std::size(UNLISTED_ZONES); ++i)
    if (UNLISTED_ZONES[i] == name) return (*zones)[i].readable ? (*zones)[i].zone : nullptr;
  return nullptr;
}

}  // namespace

const date::time_zone* known_timezone(std::string_view name) {
  if (name.empty()) return nullptr;
  // One lookup at a time: the date library fills its zone list on first use without a lock of
  // its own, so two request threads looking zones up at once would race on it.
  static std::mutex lookups;
  std::lock_guard lock(lookups);
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
  }
  return unlisted_zone(name);
}

const date::time_zone* resolve_timezone(std::optional<std::string_view> name) {
  if (name) {
    if (const date::time_zone* zone = known_timezone(*name)) return zone;
  }
  return date::locate_zone(FALLBACK_TZ);
}

date::year_month_day local_date(const DateTime& value, const date::time_zone* zone) {
  Instant at = ensure_utc(value).instant();
  auto local = zone->to_local(at);
  return date::year_month_day{date::floor<date::days>(local)};
}

namespace {

void put_digits(char* out, long long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

// Written for every instant column of every stored row: formatted by hand, without the stream
// machinery, except for years outside 0000-9999.
std::size_t format_stored_instant(Instant instant, char* out) {
  auto day = floor<days>(instant);
  date::year_month_day ymd{date::sys_days{day.time_since_epoch()}};
  int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {
    std::string text = date::format("%Y-%m-%d %H:%M:%S", instant);  // %S carries the fraction
    const std::size_t n = std::min(text.size(), STORED_INSTANT_CAPACITY);
    text.copy(out, n);
    return n;
  }
  long long micros = (instant - day).count();
  long long secs = micros / 1000000;
  micros %= 1000000;
  char* p = out;
  put_digits(p, year, 4);
  p[4] = '-';
  put_digits(p + 5, static_cast<unsigned>(ymd.month()), 2);
  p[7] = '-';
  put_digits(p + 8, static_cast<unsigned>(ymd.day()), 2);
  p[10] = ' ';
  put_digits(p + 11, secs / 3600, 2);
  p[13] = ':';
  put_digits(p + 14, secs / 60 % 60, 2);
  p[16] = ':';
  put_digits(p + 17, secs % 60, 2);
  p[19] = '.';
  put_digits(p + 20, micros, 6);
  return 26;
}

std::string format_stored_instant(Instant instant) {
  char text[STORED_INSTANT_CAPACITY];
  return std::string(text, format_stored_instant(instant, text));
}

namespace {

bool digits(const char* p, int n, int& out) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    unsigned d = static_cast<unsigned char>(p[i]) - '0';
    if (d > 9) return false;
    v = v * 10 + static_cast<int>(d);
  }
  out = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (valid dates only).
constexpr long long days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long long>(era) * 146097 + static_cast<long long>(doe) - 719468;
}

constexpr bool leap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

}  // namespace

std::optional<DateTime> parse_written_instant(std::string_view t) {
  if (t.size() != 26 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':' || t[19] != '.')
    return std::nullopt;
  int y, mo, d, h, mi, s, us;
  const char* p = t.data();
  if (!digits(p, 4, y) || !digits(p + 5, 2, mo) || !digits(p + 8, 2, d) || !digits(p + 11, 2, h) ||
      !digits(p + 14, 2, mi) || !digits(p + 17, 2, s) || !digits(p + 20, 6, us))
    return std::nullopt;
  static constexpr unsigned char month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  if (d > month_days[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return std::nullopt;
  long long secs = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400LL + h * 3600LL +
                   mi * 60LL + s;
  return DateTime{date::local_time<Micros>{Micros{secs * 1000000LL + us}}, std::nullopt};
}

std::optional<DateTime> parse_stored_instant(std::string_view text) {
  if (auto written = parse_written_instant(text)) return written;
  int y, mo, d, h, mi, s;
  char sep;
  int consumed = 0;
  std::string t(text);
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s, &consumed) != 7)
    return std::nullopt;
  if (consumed != 19 || (sep != ' ' && sep != 'T')) return std::nullopt;
  long long micros = 0;
  std::size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    ++i;
    int digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      if (digits < 6) micros = micros * 10 + (t[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    for (int k = digits; k < 6; ++k) micros *= 10;
  }
  if (i != t.size()) return std::nullopt;
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)}, date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  auto lt = date::local_days{ymd} + hours{h} + minutes{mi} + seconds{s} + Micros{micros};
  return DateTime{date::local_time<Micros>{lt.time_since_epoch()}, std::nullopt};
}

// Written for every instant of every record an answer lists: built on the stored form (formatted
// by hand) rather than on the stream machinery.
std::string isoformat(const DateTime& value) {
  DateTime v = ensure_utc(value);
  const Instant reading{v.clock.time_since_epoch()};
  const int year = static_cast<int>(date::year_month_day{floor<days>(reading)}.year());
  std::string out;
  if (year < 0 || year > 9999) {
    auto secs = date::floor<seconds>(v.clock);
    auto frac = (v.clock - secs).count();
    out = date::format("%Y-%m-%dT%H:%M:%S", secs);
    if (frac != 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(frac));
      out += buf;
    }
  } else {
    out = format_stored_instant(reading);  // "YYYY-MM-DD HH:MM:SS.ffffff"
    out[10] = 'T';
    if (out.compare(20, 6, "000000") == 0) out.resize(19);
  }
  long long off = v.offset->count();
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  if (off / 60 < 100) {
    char buf[6] = {sign, 0, 0, ':', 0, 0};
    put_digits(buf + 1, off / 60, 2);
    put_digits(buf + 4, off % 60, 2);
    out.append(buf, sizeof buf);
    return out;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, off / 60, off % 60);
  out += buf;
  return out;
}

}  // namespace vokmar::core
