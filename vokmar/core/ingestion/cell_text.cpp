#include "vokmar/core/ingestion/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <date/date.h>
#include <fmt/format.h>

#include "vokmar/core/text/text.h"

namespace vokmar::core::ingestion {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
constexpr std::int64_t kMillisPerDay = 86'400'000;

std::string time_text(std::int64_t micros) {
  auto seconds = micros / 1'000'000;
  auto fraction = micros % 1'000'000;
  std::string out = fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  if (fraction != 0) out += fmt::format(".{:06}", fraction);
  return out;
}

bool is_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

}  // namespace

std::string number_text(double value) {
  if (!std::isfinite(value)) return text::py_float_repr(value);
  // Whole numbers are written as integers while a double holds them exactly as such.
  if (value == std::floor(value) && std::fabs(value) < 1e16) {
    if (value == 0) return "0";  // also -0.0
    return fmt::format("{:.0f}", value);
  }
  return text::py_float_repr(value);
}

std::string number_text(std::string_view raw) {
  std::string_view s = raw;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(value))
    return std::string(raw);
  // Digits alone make a whole number as they stand, however long.
  if (is_digits(s)) {
    auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(s.substr(first));
  }
  return number_text(value);
}

bool is_date_format(int format_id, std::string_view code) {
  if ((format_id >= 14 && format_id <= 22) || (format_id >= 27 && format_id <= 36) ||
      (format_id >= 45 && format_id <= 47) || (format_id >= 50 && format_id <= 58))
    return true;
  if (format_id < 164 && code.empty()) return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    switch (c) {
      case '"': {
        auto close = code.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
        break;
      }
      case '\\':
      case '_':
      case '*':
        ++i;  // an escaped, padding or fill character
        break;
      case '[': {
        auto close = code.find(']', i + 1);
        if (close == std::string_view::npos) return false;
        std::string inner = text::lower(code.substr(i + 1, close - i - 1));
        if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string::npos &&
            (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's'))
          return true;  // elapsed hours, minutes or seconds
        i = close;
        break;
      }
      case 'd': case 'D': case 'm': case 'M': case 'y': case 'Y':
      case 'h': case 'H': case 's': case 'S':
        return true;
      default:
        break;
    }
  }
  return false;
}

std::optional<std::string> serial_date_text(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0 || serial >= 2'958'466) return std::nullopt;
  double whole = std::floor(serial);
  auto days = static_cast<std::int64_t>(whole);
  // The fraction of the day to the millisecond: a double holds a serial only to some
  // microseconds, so finer digits are noise (10:30:15.25 is stored as 10:30:15.249998...).
  auto micros = std::llround((serial - whole) * static_cast<double>(kMillisPerDay)) * std::int64_t{1000};
  if (micros >= kMicrosPerDay) {
    ++days;
    micros -= kMicrosPerDay;
  }
  if (days == 0) return time_text(micros);
  using namespace date;
  sys_days epoch = date1904 ? sys_days(1904_y / January / 1)
                            : (days < 60 ? sys_days(1899_y / December / 31) : sys_days(1899_y / December / 30));
  year_month_day ymd{epoch + date::days(days)};
  if (int(ymd.year()) > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02} {}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                     time_text(micros));
}

std::string iso_date_text(std::string_view stored) {
  auto date_part = stored.substr(0, 10);
  bool date_shape = date_part.size() == 10 && date_part[4] == '-' && date_part[7] == '-' &&
                    is_digits(date_part.substr(0, 4)) && is_digits(date_part.substr(5, 2)) &&
                    is_digits(date_part.substr(8, 2));
  if (!date_shape) return std::string(stored);
  if (stored.size() == 10) return std::string(stored) + " 00:00:00";
  if (stored[10] != 'T' && stored[10] != ' ') return std::string(stored);
  std::string out(stored);
  out[10] = ' ';
  if (out.back() == 'Z') out.pop_back();
  return out;
}

}  // namespace vokmar::core::ingestion
