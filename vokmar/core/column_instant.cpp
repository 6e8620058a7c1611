/*
 * Tries the stored form first, then strips a trailing Z or numeric offset, parses the rest and
 * shifts it to UTC.
 */
#include "vokmar/core/column_instant.h"

#include <chrono>

namespace vokmar::core {

namespace {

// Two decimal digits at `p`.
std::optional<int> two_digits(const char* p) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return std::nullopt;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

}  // namespace

std::optional<DateTime> parse_column_instant(std::string_view text) {
  if (auto stored = parse_stored_instant(text)) return stored;
  std::chrono::minutes offset{0};
  if (text.ends_with('Z')) {
    text.remove_suffix(1);
  } else if (text.size() > 6 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
             text[text.size() - 3] == ':') {
    // `p` is the first hour digit: in "+02:00" the minutes start three characters on.
    const char* p = text.data() + text.size() - 5;
    const std::optional<int> hh = two_digits(p), mm = two_digits(p + 3);
    if (!hh || !mm || *hh > 23 || *mm > 59) return std::nullopt;
    // The sign has to be read before the suffix is removed.
    offset = std::chrono::minutes(*hh * 60 + *mm) * (text[text.size() - 6] == '-' ? -1 : 1);
    text.remove_suffix(6);
  } else {
    return std::nullopt;
  }
  auto reading = parse_stored_instant(text);
  if (!reading) return std::nullopt;
  // UTC is local time less the offset: 00:30 at -05:30 gives 00:30 + 5:30 = 06:00.
  reading->clock -= offset;
  return reading;
}

}  // namespace vokmar::core
