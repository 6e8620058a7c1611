// Character classes, str.islower(), str.strip(chars) and backwards decoding.
#include <gtest/gtest.h>

#include <string>

#include "vokmar/core/text/text.h"

namespace vokmar::core::text {
namespace {

// Checks the character predicates, stripping, backwards decoding and the ASCII view of lowered
// text, mostly through tables of inputs with expected answers. The view is checked differently: a
// plain reference is built from lower() itself, so those checks show that the two agree, not that
// lower() is right. Invalid bytes turn up throughout, since the functions must give an answer for
// text that is not valid UTF-8.
struct ClassCase {
  char32_t cp;
  bool alpha, digit, lower, upper;
};

// lower() with each run of non-ASCII bytes made one byte 0x80.
std::string ascii_view_of_lower(std::string_view s) {
  std::string out;
  for (const char c : lower(s)) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as ASCII without the
    // cast. Lowering U+0130 gives i, 0xCC, 0x87, which becomes i and one 0x80.
    if (static_cast<unsigned char>(c) < 0x80)
      out.push_back(c);
    else if (out.empty() || out.back() != '\x80')
      out.push_back('\x80');
  }
  return out;
}

// Every character alone, then texts of several: the ASCII view gives what lower() gives, as far
// as ASCII goes.
TEST(TextLowerAsciiView, AgreesWithLowerOnEveryCharacter) {
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    // Surrogates have no valid UTF-8 form, so there is no character to check.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text;
    append_utf8(text, cp);
    std::string view;
    append_lower_ascii_view(text, view);
    ASSERT_EQ(view, ascii_view_of_lower(text)) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
  }
  const char* texts[] = {"\xC4\xB0STANBUL", "5 \xE2\x84\xAA" "ELVIN", "\xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3 X",
                         "STRA\xE1\xBA\x9E" "E", "Caff\xC3\xA8 Nero", "bad \xFF\xC3 bytes", "ASCII Only 42"};
  for (const char* t : texts) {
    std::string view;
    append_lower_ascii_view(t, view);
    std::string collapsed;
    // The view may hold several 0x80 bytes in a row when neighbouring characters each add one, so
    // runs are collapsed before comparing. The first byte of a run is kept as it is: anything but
    // 0x80 there fails the comparison.
    for (const char c : view)
      if (static_cast<unsigned char>(c) < 0x80 || collapsed.empty() || collapsed.back() != '\x80') collapsed.push_back(c);
    EXPECT_EQ(collapsed, ascii_view_of_lower(t)) << t;
  }
}

// The predicates are independent: Ⅻ is upper without being alpha, ² is a digit while ½ is not, and
// a title-case letter is alpha but neither lower nor upper.
TEST(TextCharClasses, MatchPythonStrPredicates) {
  // Values as Python's str.isalpha / isdigit / islower / isupper give them for one character.
  const ClassCase cases[] = {
      {U'a', true, false, true, false},        {U'Z', true, false, false, true},
      {U'à', true, false, true, false},        {U'È', true, false, false, true},
      {U'ß', true, false, true, false},        {U'ÿ', true, false, true, false},
      {U'÷', false, false, false, false},      {U'×', false, false, false, false},
      {U'ª', true, false, true, false},        {U'ǅ', true, false, false, false},  // title case
      {U'ж', true, false, true, false},        {U'Ω', true, false, false, true},
      {U'中', true, false, false, false},      {U'3', false, true, false, false},
      {U'٣', false, true, false, false},       {U'²', false, true, false, false},
      {U'½', false, false, false, false},      {U'Ⅻ', false, false, false, true},
      {U'_', false, false, false, false},      {U' ', false, false, false, false},
      {U'\u0301', false, false, false, false}, {U'\u2026', false, false, false, false},
      {0xDC80, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.cp));
    EXPECT_EQ(is_alpha(c.cp), c.alpha);
    EXPECT_EQ(is_digit(c.cp), c.digit);
    EXPECT_EQ(is_lower(c.cp), c.lower);
    EXPECT_EQ(is_upper(c.cp), c.upper);
  }
}

// The title-case ǅ makes the whole text not lower, although is_upper() is false for it alone.
// Digits, punctuation and invalid bytes neither help nor hurt.
TEST(TextIsLower, NeedsACasedLetterAndNoCapital) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},   {"tu", true},  {"Tu", false}, {"tU", false},    {"123", false},
      {"a1!", true}, {"ǅa", false}, {"àè", true},  {"ao\xff", true}, {"—", false},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(is_lower(std::string_view(s)), want) << s;
}

// The set replaces white space rather than adding to it: in " x. " the outer spaces stop the strip
// before the full stop is reached.
TEST(TextStripChars, RemovesListedCodePointsAtBothEnds) {
  const std::u32string_view set = U".,«»…-—";
  const std::tuple<const char*, const char*> cases[] = {
      {"«OFFERTA»", "OFFERTA"}, {"—ciao…", "ciao"}, {"a-b", "a-b"}, {"...", ""}, {"", ""},
      {" x. ", " x. "},         {"è.", "è"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(strip(std::string_view(s), set), want) << s;
}

TEST(TextDecodeBefore, StepsBackOneCodePoint) {
  const std::string s = "a\u00e8\u2026\U0001F600\xff\x80";
  std::size_t pos = s.size();
  std::vector<std::pair<char32_t, bool>> seen;
  while (pos > 0) {
    Decoded d = decode_before(s, pos);
    seen.emplace_back(d.cp, d.valid);
    // Invalid bytes step back one at a time and read as 0xDC00 plus the byte, so pos runs 12, 11,
    // 10, 6, 3, 1, 0.
    pos -= d.length;
  }
  const std::vector<std::pair<char32_t, bool>> want = {{0xDC80, false}, {0xDCFF, false}, {0x1F600, true},
                                                       {0x2026, true},  {0xE8, true},    {U'a', true}};
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace vokmar::core::text
