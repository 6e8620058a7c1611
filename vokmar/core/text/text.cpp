/*
 * Decodes UTF-8 text and builds Python-like string operations on top: counting and cutting, white
 * space, line splitting, case mapping and folding, repr text and number parsing. Most paths step
 * through the bytes with decode_at, which reports an invalid sequence with its length instead of
 * failing, so that each caller decides how to count, keep or replace it. The white-space and
 * line-break scans match raw byte patterns instead. Case work hands valid runs to ICU, and number
 * parsing first reduces the text to ASCII, then checks its grammar, then converts. Functions that
 * return views point into their argument, whose bytes must outlive the result. The state kept
 * between calls is a per-thread fold cache and one C locale object.
 */
#include "vokmar/core/text/text.h"

#include "vokmar/core/text/fold_pieces.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <locale.h>  // newlocale
#include <stdlib.h>  // strtod_l

namespace vokmar::core::text {
namespace {

inline unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

inline bool in_range(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// The place, in memory order, of the first byte of a word whose top bit is set in `flags`.
inline std::size_t first_flagged_byte(std::uint64_t flags) noexcept {
  // On a little-endian machine the first byte in memory is the lowest byte of the word, so the
  // lowest set bit marks the earliest byte. A flag in bit 23 gives 23 / 8 = 2, the third byte.
  // `flags` must not be 0: countr_zero would give 64 and the result 8, past the word.
  static_assert(std::endian::native == std::endian::little);
  return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// The end of the run of ASCII bytes that starts at `i`, read eight bytes at a time.
inline std::size_t ascii_end(std::string_view s, std::size_t i) noexcept {
  const std::size_t n = s.size();
  while (i + 8 <= n) {
    std::uint64_t word;
    // memcpy reads the word from any address; a cast pointer would need an aligned one.
    std::memcpy(&word, s.data() + i, sizeof word);
    // The mask keeps the top bit of each byte, which is set exactly for bytes from 0x80 up, so a
    // zero result means eight ASCII bytes.
    if (const std::uint64_t high = word & 0x8080808080808080ull) return i + first_flagged_byte(high);
    i += 8;
  }
  while (i < n && byte_at(s, i) < 0x80) ++i;
  // The loop above handles the last seven bytes or fewer, where a whole word would read past the
  // end.
  return i;
}

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first: 0x2028 with 4 digits uses shifts 12, 8, 4 and
// 0 and gives "2028". Smaller values get leading zeros, and bits above the requested digits are
// dropped.
void append_hex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// Applies an ICU case mapping to each valid UTF-8 run; invalid bytes are copied unchanged.
template <typename Map>
std::string map_case(std::string_view s, Map map) {
  // `run` is the start of the valid bytes not yet mapped. Text is mapped a whole run at a time
  // rather than per character, because a mapping may depend on neighbours; an invalid byte ends
  // that context.
  std::string out;
  out.reserve(s.size());
  std::size_t run = 0;
  auto flush = [&](std::size_t end) {
    if (end > run) {
      // fromUTF8 would put U+FFFD in place of invalid bytes, so only runs that decode_at accepted
      // may reach it.
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(
          icu::StringPiece(s.data() + run, static_cast<std::int32_t>(end - run)));
      map(u);
      u.toUTF8String(out);
    }
  };
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode_at(s, i);
    if (!d.valid) {
      // The pending run has to go out before the invalid bytes, or the output would change their
      // order.
      flush(i);
      out.append(s.substr(i, d.length));
      run = i + d.length;
    }
    i += d.length;
  }
  // The last run has no invalid byte after it to trigger the flush.
  flush(s.size());
  return out;
}

}  // namespace

// `pos` must be below s.size(), since the first byte is read unchecked. The lead byte fixes how
// many bytes follow and the allowed range of the second one. The bytes E2 82 AC start with cp = 2,
// then give 0x82, then 0x20AC, with length 3.
Decoded decode_at(std::string_view s, std::size_t pos) noexcept {
  unsigned char b0 = byte_at(s, pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  // These bounds apply to the second byte only; later bytes may be anything from 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (in_range(b0, 0xC2, 0xDF)) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (in_range(b0, 0xE0, 0xEF)) {
    need = 2;
    cp = b0 & 0x0F;
    // E0 followed by less than A0 would be an overlong form, and ED followed by more than 9F would
    // encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in_range(b0, 0xF0, 0xF4)) {
    need = 3;
    cp = b0 & 0x07;
    // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would lie
    // above U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes without a lead, and C0, C1 and F5 to FF, which start no valid sequence.
    return {static_cast<char32_t>(0xDC00 + b0), 1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= s.size()) break;
    unsigned char b = byte_at(s, pos + i);
    unsigned char l = i == 1 ? lo : 0x80;
    unsigned char h = i == 1 ? hi : 0xBF;
    if (!in_range(b, l, h)) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  // `i` is now the number of bytes that fitted before the sequence broke. E2 82 at the end of the
  // text gives length 2, while ED A0 80 gives length 1 because A0 is already out of range, and its
  // other two bytes are then read as errors of their own.
  if (i <= need) return {static_cast<char32_t>(0xDC00 + b0), i, false};
  return {cp, need + 1, true};
}

Decoded decode_before(std::string_view s, std::size_t pos) noexcept {
  unsigned char last = byte_at(s, pos - 1);
  if (last >= 0x80 && last <= 0xBF) {
    // Steps back over continuation bytes to the nearest other byte, at most four back, the longest
    // UTF-8 sequence.
    for (std::size_t back = 2; back <= 4 && back <= pos; ++back) {
      unsigned char b = byte_at(s, pos - back);
      if (b >= 0x80 && b <= 0xBF) continue;
      Decoded d = decode_at(s, pos - back);
      // decode_at may read beyond `pos`, so the length must match as well. With `pos` after the
      // second byte of E2 82 AC, it finds length 3 where `back` is 2, and the last byte is
      // reported as invalid.
      if (d.valid && d.length == back) return d;
      break;
    }
  }
  if (last < 0x80) return {last, 1, true};
  return {static_cast<char32_t>(0xDC00 + last), 1, false};
}

void append_utf8(std::string& out, char32_t cp) {
  // Must come before the surrogate test below, which would turn these values into U+FFFD. It
  // undoes what to_code_points does, so that invalid bytes survive a round trip.
  if (cp >= 0xDC80 && cp <= 0xDCFF) {
    out += static_cast<char>(cp - 0xDC00);
    return;
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string to_code_points(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound and the string does
  // not grow again.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_at(s, i);
    if (d.valid) {
      out += d.cp;
      i += d.length;
    } else {
      // Each byte of an invalid subsequence stands for itself.
      for (std::size_t k = 0; k < d.length; ++k) out += static_cast<char32_t>(0xDC00 + byte_at(s, i + k));
      i += d.length;
    }
  }
  return out;
}

std::string from_code_points(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

std::size_t length(std::string_view s) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (byte_at(s, i) < 0x80) {
      const std::size_t end = ascii_end(s, i);
      n += end - i;
      i = end;
      continue;
    }
    Decoded d = decode_at(s, i);
    // An invalid sequence counts one per byte, matching to_code_points; E2 82 at the end of a text
    // counts as 2.
    n += d.valid ? 1 : d.length;
    i += d.length;
  }
  return n;
}

std::string_view head(std::string_view s, std::size_t count) noexcept {
  // A `count` beyond the length of the text simply returns the whole text.
  std::size_t i = 0;
  while (i < s.size() && count > 0) {
    if (byte_at(s, i) < 0x80) {
      ++i;
      --count;
      continue;
    }
    Decoded d = decode_at(s, i);
    // Each byte of an invalid sequence is one code point of its own.
    std::size_t step = d.valid ? d.length : std::min(d.length, count);
    i += step;
    count -= d.valid ? 1 : step;
  }
  return s.substr(0, i);
}

bool is_valid_utf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    if (byte_at(s, i) < 0x80) {
      i = ascii_end(s, i);
      continue;
    }
    Decoded d = decode_at(s, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // `run` is the first byte not yet copied. Valid stretches are copied in one piece when an error
  // or the end is reached.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (byte_at(s, i) < 0x80) {
      i = ascii_end(s, i);
      continue;
    }
    Decoded d = decode_at(s, i);
    if (!d.valid) {
      out.append(s.substr(run, i - run));
      out += "\xEF\xBF\xBD";
      // Skips the whole invalid sequence, so that several bytes reported together yield a single
      // replacement character.
      run = i + d.length;
    }
    i += d.length;
  }
  out.append(s.substr(run));
  return out;
}

bool is_space(char32_t cp) noexcept {
  if (cp <= 0x20) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  if (cp < 0x85) return false;
  if (cp == 0x85 || cp == 0xA0 || cp == 0x1680) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Matches the UTF-8 bytes of the same code points that is_space(char32_t) accepts; a change to one
// set needs the same change in the other. `pos` must be below s.size().
std::size_t space_length_at(std::string_view s, std::size_t pos) noexcept {
  unsigned char b = byte_at(s, pos);
  if (b < 0x80) return ((b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20)) ? 1 : 0;
  std::size_t rest = s.size() - pos;
  // C2 85 is U+0085 and C2 A0 is U+00A0.
  if (b == 0xC2) return rest >= 2 && (byte_at(s, pos + 1) == 0x85 || byte_at(s, pos + 1) == 0xA0) ? 2 : 0;
  // White space of three bytes starts with E1, E2 or E3. The test on `rest` also guards the two
  // reads that follow.
  if (rest < 3 || b < 0xE1 || b > 0xE3) return 0;
  unsigned char b1 = byte_at(s, pos + 1), b2 = byte_at(s, pos + 2);
  if (b == 0xE1) return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
  if (b == 0xE3) return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
  // E2 80 leads U+2000 to U+200A (80 to 8A), U+2028, U+2029 and U+202F; E2 81 9F below is U+205F.
  if (b1 == 0x80) return (b2 <= 0x8A && b2 >= 0x80) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
  if (b1 == 0x81) return b2 == 0x9F ? 3 : 0;
  return 0;
}

std::size_t space_length_before(std::string_view s, std::size_t pos) noexcept {
  if (pos == 0) return 0;
  unsigned char b = byte_at(s, pos - 1);
  if (b < 0x80) return ((b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20)) ? 1 : 0;
  // Non-ASCII white space ends in a continuation byte, so a lead byte here cannot end one.
  if (b > 0xBF) return 0;
  // C2 is never a continuation byte, so finding it here settles that this is a two-byte sequence.
  if (pos >= 2 && byte_at(s, pos - 2) == 0xC2) return (b == 0x85 || b == 0xA0) ? 2 : 0;
  if (pos >= 3 && space_length_at(s, pos - 3) == 3) return 3;
  return 0;
}

bool is_space(std::string_view s) noexcept {
  // The loop alone would return true for an empty text.
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = space_length_at(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view lstrip(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = space_length_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view rstrip(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t n = space_length_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(0, end);
}

std::string_view strip(std::string_view s) noexcept { return rstrip(lstrip(s)); }

std::string_view strip(std::string_view s, std::u32string_view chars) noexcept {
  // Invalid bytes are never looked up in the list: the loops below stop at them, even if `chars`
  // holds their surrogate values.
  auto listed = [&](char32_t cp) { return chars.find(cp) != std::u32string_view::npos; };
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    Decoded d = decode_at(s, begin);
    if (!d.valid || !listed(d.cp)) break;
    begin += d.length;
  }
  // Stopping at `begin` keeps the ends from crossing; a text made up wholly of listed characters
  // leaves an empty view.
  while (end > begin) {
    Decoded d = decode_before(s, end);
    if (!d.valid || !listed(d.cp)) break;
    end -= d.length;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> out;
  // `start` is npos while no word is open; otherwise it is the first byte of the current word.
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t n = space_length_at(s, i);
    if (n) {
      if (start != std::string_view::npos) out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      // Moving by one byte inside a character is enough, because space_length_at returns 0 on a
      // continuation byte.
      ++i;
    }
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

namespace {

// The bytes that may start a line break: most bytes of a text are passed over with one look-up.
constexpr std::array<bool, 256> kBreakLead = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'\r', '\n', '\x0B', '\x0C', '\x1C', '\x1D', '\x1E'}) t[c] = true;
  // C2 starts U+0085, and E2 starts U+2028 and U+2029. Both also start many other characters, so
  // the bytes after them still have to be checked.
  t[0xC2] = t[0xE2] = true;
  return t;
}();

}  // namespace

std::vector<std::string_view> splitlines_views(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      // Eight bytes from 0x20 to 0x7F hold no line break: passed over at once.
      std::uint64_t word;
      // A byte below 0x20 goes negative in the subtraction and sets its top bit; one from 0x80 up
      // has it set already. With 0A followed by 20, the borrow also flags the harmless 20, but the
      // flag of 0A is lower and is the one used.
      std::memcpy(&word, s.data() + i, sizeof word);
      // Else the first byte outside that range (the lowest flag is exact: a borrow only moves up).
      const std::uint64_t flags = (word | (word - 0x2020202020202020ull)) & 0x8080808080808080ull;
      if (flags == 0) {
        i += 8;
        continue;
      }
      // The flagged byte need not be a break: a tab stops here too, and the table below lets it
      // pass.
      i += first_flagged_byte(flags);
    }
    unsigned char b = byte_at(s, i);
    if (!kBreakLead[b]) {
      ++i;
      continue;
    }
    // Stays 0 when C2 or E2 begins some other character, such as E2 82 AC; the scan then moves on
    // by one byte.
    std::size_t brk = 0;
    if (b == '\r')
      brk = (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    else if (b == '\n' || b == 0x0B || b == 0x0C || b == 0x1C || b == 0x1D || b == 0x1E)
      brk = 1;
    else if (b == 0xC2 && i + 1 < s.size() && byte_at(s, i + 1) == 0x85)
      brk = 2;
    else if (b == 0xE2 && i + 2 < s.size() && byte_at(s, i + 1) == 0x80 &&
             (byte_at(s, i + 2) == 0xA8 || byte_at(s, i + 2) == 0xA9))
      brk = 3;
    if (brk) {
      // Two breaks in a row give an empty view here, so "a\n\nb" yields "a", "" and "b".
      out.emplace_back(s.substr(start, i - start));
      i += brk;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < s.size()) out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> splitlines(std::string_view s) {
  const std::vector<std::string_view> lines = splitlines_views(s);
  return std::vector<std::string>(lines.begin(), lines.end());
}

namespace {

bool is_ascii(std::string_view s) noexcept {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void ascii_lower_in_place(std::string& s) noexcept {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

std::string lower(std::string_view s) {
  // ASCII text lower-cases letter by letter; ICU only where other characters are present.
  if (is_ascii(s)) {
    std::string out(s);
    ascii_lower_in_place(out);
    return out;
  }
  return map_case(s, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

// `s` must not view `out`, since the resize may move or overwrite that storage. Characters can
// shrink, so an offset in the appended text is not an offset in `s`. The byte 0x80 equals no ASCII
// character, so an ASCII search cannot match across it.
void append_lower_ascii_view(std::string_view s, std::string& out) {
  // The view is never longer than the text: written in place, then cut to its length.
  const std::size_t at = out.size();
  out.resize(at + s.size());
  char* w = out.data() + at;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      *w++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      ++i;
      continue;
    }
    const Decoded d = decode_at(s, i);
    if (!d.valid) {
      for (std::size_t k = 0; k < d.length; ++k) *w++ = '\x80';  // each invalid byte is a character of its own
    } else if (d.cp == 0x212A) {
      *w++ = 'k';
    } else if (d.cp == 0x130) {
      *w++ = 'i';
      *w++ = '\x80';
    } else {
      *w++ = '\x80';
    }
    i += d.length;
  }
  // Cuts off the bytes reserved but not written; U+212A, for one, takes three bytes in and one
  // out.
  out.resize(static_cast<std::size_t>(w - out.data()));
}

// The result can be longer than the input: "ß" becomes "SS".
std::string upper(std::string_view s) {
  return map_case(s, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

namespace {

// The whole fold of a text through ICU: lower-case mapping, NFKD, combining marks dropped.
std::string fold_through_icu(std::string_view s) {
  return map_case(s, [](icu::UnicodeString& u) {
    u.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    // If ICU reports a failure here or below, the text stays lower-cased but is not decomposed.
    if (U_FAILURE(status)) return;
    icu::UnicodeString decomposed = nfkd->normalize(u, status);
    if (U_FAILURE(status)) return;
    icu::UnicodeString kept;
    // The string holds UTF-16, so the step is one or two units; char32At joins a surrogate pair
    // into one code point.
    for (std::int32_t i = 0; i < decomposed.length();) {
      UChar32 cp = decomposed.char32At(i);
      if (u_getCombiningClass(cp) == 0) kept.append(cp);
      i += U16_LENGTH(cp);
    }
    u = std::move(kept);
  });
}

}  // namespace

// Remembered for the first few thousand code points met.
const std::string& detail::fold_code_point(std::string_view utf8, char32_t cp) {
  thread_local std::unordered_map<char32_t, std::string> cache;
  thread_local std::string scratch;
  if (auto hit = cache.find(cp); hit != cache.end()) return hit->second;
  scratch = fold_through_icu(utf8);
  if (cache.size() < 4096) return cache.emplace(cp, scratch).first->second;
  return scratch;
}

// `s` must not view `out`, because `out` is cleared while the stripped view of `s` is still to be
// read.
void fold_token_into(std::string_view s, std::string& out) {
  const std::string_view stripped = strip(s);
  // Folding maps code point by code point: lower-casing depends on its neighbours only for the
  // capital sigma (final form), NFKD only reorders combining marks, which are all dropped. So
  // the text is folded one code point at a time, ASCII directly and the others through ICU
  // (remembered); a text with a capital sigma is folded whole.
  out.clear();
  out.reserve(stripped.size());
  const bool by_pieces = for_each_fold_piece(stripped, [&out](std::string_view piece, bool ascii) {
    const std::size_t from = out.size();
    out.append(piece);
    // Only ASCII pieces are lower-cased here; the others are appended as they arrive.
    if (ascii)
      for (std::size_t k = from; k < out.size(); ++k)
        if (out[k] >= 'A' && out[k] <= 'Z') out[k] = static_cast<char>(out[k] - 'A' + 'a');
  });
  // The assignment discards whatever pieces were already appended, so a partial result never
  // remains.
  if (!by_pieces) out = fold_through_icu(stripped);
}

std::string fold_token(std::string_view s) {
  std::string out;
  fold_token_into(s, out);
  return out;
}

bool is_alpha(char32_t cp) noexcept { return u_isalpha(static_cast<UChar32>(cp)); }

bool is_digit(char32_t cp) noexcept {
  // The numeric type covers more than decimal digits: "²" counts as a digit, while "½" is only
  // numeric and does not.
  auto type = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
  return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool is_lower(char32_t cp) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE); }

bool is_upper(char32_t cp) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }

bool is_lower(std::string_view s) noexcept {
  // Requires at least one lower-case character, so "123" and the empty text give false.
  bool cased = false;
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_at(s, i);
    i += d.length;
    // Invalid bytes have no case and neither help nor spoil the result.
    if (!d.valid) continue;
    if (is_upper(d.cp) || u_charType(static_cast<UChar32>(d.cp)) == U_TITLECASE_LETTER) return false;
    if (is_lower(d.cp)) cased = true;
  }
  return cased;
}

bool is_printable(char32_t cp) noexcept {
  if (cp < 0x7F) return cp >= 0x20;
  // Tested before the cast to ICU's signed type, as in is_alnum.
  if (cp > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
  }
}

bool is_alnum(char32_t cp) noexcept {
  // Setting bit 0x20 maps A to Z onto a to z. The neighbours stay out: "@" becomes 0x60, just
  // below "a", and "[" becomes 0x7B, just above "z".
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  if (cp > 0x10FFFF) return false;
  auto c = static_cast<UChar32>(cp);
  return u_isalpha(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string ljust(std::string_view s, std::size_t width) {
  std::string out(s);
  // Counts code points, not bytes, so "é" padded to 3 gets two spaces.
  std::size_t n = length(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

namespace {

// repr's quotes: single unless the text holds a single quote and no double quote.
char repr_quote(std::string_view s) {
  bool has_single = s.find('\'') != std::string_view::npos;
  // Searched only when there is a single quote, since otherwise the answer would not change the
  // choice.
  bool has_double = has_single && s.find('"') != std::string_view::npos;
  return (has_single && !has_double) ? '"' : '\'';
}

// One byte below 0x80 of a text, or any byte of a byte string, as repr writes it inside `quote`.
void append_repr_byte(std::string& out, unsigned char c, char quote) {
  if (c == '\\')
    out += "\\\\";
  else if (c == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += quote;
  } else if (c == '\n')
    out += "\\n";
  else if (c == '\r')
    out += "\\r";
  else if (c == '\t')
    out += "\\t";
  else if (c < 0x20 || c >= 0x7F) {
    out += "\\x";
    append_hex(out, c, 2);
  } else
    out += static_cast<char>(c);
}

}  // namespace

// `s` must not view `out`, which may move as it grows. ASCII goes through append_repr_byte;
// anything else is decoded and is either kept whole or escaped.
void append_py_repr(std::string& out, std::string_view s) {
  char quote = repr_quote(s);
  out.reserve(out.size() + s.size() + 2);
  out += quote;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = byte_at(s, i);
    if (c < 0x80) {
      append_repr_byte(out, c, quote);
      ++i;
      continue;
    }
    Decoded d = decode_at(s, i);
    if (!d.valid) {
      // Each undecodable byte reads as its lone surrogate, which is not printable.
      for (std::size_t k = 0; k < d.length; ++k) {
        out += "\\udc";
        append_hex(out, byte_at(s, i + k), 2);
      }
    } else if (is_printable(d.cp)) {
      out.append(s.substr(i, d.length));
    } else if (d.cp < 0x100) {
      out += "\\x";
      append_hex(out, d.cp, 2);
    } else if (d.cp < 0x10000) {
      out += "\\u";
      append_hex(out, d.cp, 4);
    } else {
      out += "\\U";
      append_hex(out, d.cp, 8);
    }
    i += d.length;
  }
  out += quote;
}

std::string py_repr(std::string_view s) {
  std::string out;
  append_py_repr(out, s);
  return out;
}

std::string py_bytes_repr(std::string_view b) {
  char quote = repr_quote(b);
  std::string out = "b";
  out += quote;
  for (unsigned char c : b) append_repr_byte(out, c, quote);
  out += quote;
  return out;
}

// Takes the shortest digits that read back from to_chars, then lays them out itself, as Python
// switches to an exponent at other limits than C++ does. NaN loses its sign, but negative zero
// keeps it and gives "-0.0".
std::string py_float_repr(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int exp = 0;
  std::string_view ex = sci.substr(epos + 1);
  // from_chars accepts a minus sign but not a plus, and to_chars writes one, as in "1e+16".
  if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // `decpt` is the position of the decimal point counted from the start of `digits`: 123.5 is
  // 1.235e+02, so the digits are "1235" and decpt is 3.
  int decpt = exp + 1;
  int n = static_cast<int>(digits.size());
  // 0.0001 has decpt -3 and stays plain, while 0.00001 has decpt -4 and becomes "1e-05". At the
  // other end, 1e16 has decpt 17 and becomes "1e+16".
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (decpt <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-decpt), '0');
    // For 0.0001, three zeros after "0." and then the digit 1.
    out += digits;
  } else if (decpt >= n) {
    out += digits;
    // Fills the places between the last digit and the point: 1500 has the digits "15" and decpt 4,
    // so two zeros follow. The ".0" keeps the text readable as a float.
    out.append(static_cast<std::size_t>(decpt - n), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(decpt));
    out += '.';
    out.append(digits, static_cast<std::size_t>(decpt));
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace vokmar::core::text

namespace vokmar::core::text {
namespace {

// Python reads numeric text after stripping white space and turning every decimal digit of any
// script into its ASCII digit; any other non-ASCII code point makes the text no number.
std::optional<std::string> ascii_numeric(std::string_view s) {
  const std::string_view t = strip(s);
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    const Decoded d = decode_at(t, i);
    if (!d.valid) return std::nullopt;
    // ASCII passes unchecked, letters and inner spaces included, because "inf" and exponents need
    // letters; the callers reject what does not fit their grammar.
    if (d.cp < 0x80) {
      out += static_cast<char>(d.cp);
    } else if (u_charType(static_cast<UChar32>(d.cp)) == U_DECIMAL_DIGIT_NUMBER) {
      out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(d.cp)));
    } else {
      return std::nullopt;
    }
    i += d.length;
  }
  return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `digit (["_"] digit)*` at `pos`; appends the digits to `out`. False when none is there or
// an underscore is not between two digits.
bool read_digit_part(std::string_view s, std::size_t& pos, std::string& out) {
  if (pos >= s.size() || !is_ascii_digit(s[pos])) return false;
  out += s[pos++];
  while (pos < s.size()) {
    if (is_ascii_digit(s[pos])) {
      out += s[pos++];
    } else if (s[pos] == '_' && pos + 1 < s.size() && is_ascii_digit(s[pos + 1])) {
      out += s[pos + 1];
      pos += 2;
    } else {
      break;
    }
  }
  return true;
}

// Only `a` is folded, so `b` must be given in lower case.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

namespace {

// The value of a Python int(text) in base 10 and whether it lies beyond the 64-bit range (the
// value then saturates at the range's end).
std::optional<std::pair<std::int64_t, bool>> read_py_int(std::string_view s) {
  const auto ascii = ascii_numeric(s);
  if (!ascii) return std::nullopt;
  std::string_view t = *ascii;
  std::size_t pos = 0;
  bool negative = false;
  if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) negative = t[pos++] == '-';
  std::string digits;
  // The second test rejects anything left after the digits, such as a stray underscore, letter or
  // inner space.
  if (!read_digit_part(t, pos, digits) || pos != t.size()) return std::nullopt;
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(INT64_MAX) + 1;  // magnitude of INT64_MIN
  std::uint64_t magnitude = 0;
  bool beyond = false;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests magnitude * 10 + d > kLimit without overflowing. For d = 8 the bound is
    // 922337203685477580, so a magnitude of exactly 2^63 still passes; for d = 9 it is one less
    // and the value is beyond.
    if (magnitude > (kLimit - d) / 10) {
      magnitude = kLimit;
      beyond = true;
      break;
    }
    magnitude = magnitude * 10 + d;
  }
  // 2^63 is in range only with a minus sign. That case returns INT64_MIN directly, since the
  // magnitude does not fit in int64_t and could not be negated there.
  if (negative) return std::pair{magnitude >= kLimit ? INT64_MIN : -static_cast<std::int64_t>(magnitude), beyond};
  return std::pair{magnitude >= kLimit ? INT64_MAX : static_cast<std::int64_t>(magnitude), beyond || magnitude >= kLimit};
}

}  // namespace

std::optional<std::int64_t> parse_py_int(std::string_view s) {
  const auto read = read_py_int(s);
  if (!read) return std::nullopt;
  return read->first;
}

std::optional<std::int64_t> parse_py_int_in_range(std::string_view s) {
  const auto read = read_py_int(s);
  if (!read || read->second) return std::nullopt;
  return read->first;
}

std::optional<double> parse_py_float(std::string_view s) {
  const auto ascii = ascii_numeric(s);
  if (!ascii) return std::nullopt;
  std::string_view t = *ascii;
  std::size_t pos = 0;
  // `clean` collects the number without its underscores: "1_000.5e-3" becomes "1000.5e-3".
  std::string clean;
  if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) clean += t[pos++];
  const bool negative = !clean.empty() && clean[0] == '-';
  const std::string_view rest = t.substr(pos);
  if (iequals_ascii(rest, "inf") || iequals_ascii(rest, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (iequals_ascii(rest, "nan")) return negative ? -std::nan("") : std::nan("");
  const bool int_part = read_digit_part(t, pos, clean);
  bool frac_part = false;
  if (pos < t.size() && t[pos] == '.') {
    clean += t[pos++];
    frac_part = read_digit_part(t, pos, clean);
  }
  // Either side of the point may be empty, but not both: "1." and ".5" are numbers and "." is not.
  if (!int_part && !frac_part) return std::nullopt;
  if (pos < t.size() && (t[pos] == 'e' || t[pos] == 'E')) {
    clean += t[pos++];
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) clean += t[pos++];
    // An exponent mark needs digits after it, so "1e" and "1e+" are no numbers.
    if (!read_digit_part(t, pos, clean)) return std::nullopt;
  }
  // Ensures that strtod_l sees only checked text; hexadecimal forms such as "0x10", which it would
  // accept, stop at the "x" and are rejected here.
  if (pos != t.size()) return std::nullopt;
  // The text is now plain ASCII in the C grammar; read it in the "C" locale so that the decimal
  // point never depends on the process locale. Overflow gives an infinity, underflow zero.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(clean.c_str(), nullptr, c_locale);
}

}  // namespace vokmar::core::text
