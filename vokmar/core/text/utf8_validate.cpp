/*
 * Walks the text one sequence at a time, choosing the length from the lead byte and stopping at
 * the first sequence that breaks a rule.
 */
#include "vokmar/core/text/utf8_validate.h"

namespace vokmar::core::text {

std::optional<std::size_t> first_invalid_utf8(std::string_view s) noexcept {
  std::size_t i = 0, n = s.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // The bound is tested first, so a truncated sequence fails without reading past the end.
  auto cont = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Reports the lead byte, not the offending one: "a\xE2\x80" gives 1.
      if (!cont(i + 1)) return i;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(i + 1) || !cont(i + 2)) return i;
      unsigned char c1 = at(i + 1);
      if (c == 0xE0 && c1 < 0xA0) return i;   // overlong
      if (c == 0xED && c1 >= 0xA0) return i;  // surrogate
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return i;
      unsigned char c1 = at(i + 1);
      if (c == 0xF0 && c1 < 0x90) return i;   // overlong
      if (c == 0xF4 && c1 >= 0x90) return i;  // above U+10FFFF
      i += 4;
    } else {
      // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards.
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace vokmar::core::text
