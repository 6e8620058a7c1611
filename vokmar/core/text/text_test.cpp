#include "vokmar/core/text/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace vokmar::core::text {
namespace {

std::string python() {
  const std::string p = testing::python3();
  return std::filesystem::exists(p) ? p : "";
}

// Runs python3 on each text (decoded losslessly, like our reading of invalid bytes) and returns
// one output line per text.
std::vector<std::string> python_lines(const std::string& expr, const std::vector<std::string>& texts) {
  std::string cmd = "PYTHONIOENCODING=utf-8 " + python() +
                    " -c 'import sys\nfor a in sys.argv[1:]:\n x = bytes.fromhex(a).decode(\"utf-8\", "
                    "\"surrogateescape\")\n print(" +
                    expr + ")'";
  for (const auto& t : texts) cmd += " '" + hex(t) + "'";
  std::vector<std::string> lines;
  const std::string all = testing::run_command(cmd).output;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\n') {
      lines.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

const std::vector<std::string>& tricky_texts() {
  static const std::vector<std::string> t = {
      "",
      "abc",
      "it's",
      "say \"hi\"",
      "both ' and \"",
      "back\\slash",
      "\n\r\t\v\f",
      std::string("\x00\x1f\x7f", 3),
      "caff\xc3\xa8",      // è
      "\xc2\x80\xc2\x9f",  // C1 controls
      "no\xc2\xa0"
      "break",                  // no-break space
      "soft\xc2\xadhyphen",     // soft hyphen (format)
      "zero\xe2\x80\x8bwidth",  // zero width space (format)
      "line\xe2\x80\xa8sep",    // line separator
      "\xe2\x80\xa9",           // paragraph separator
      "ideo\xe3\x80\x80space",  // ideographic space
      "\xef\xbf\xbf",           // U+FFFF (not a character)
      "\xee\x80\x80",           // private use
      "\xf0\x9f\x98\x80",       // emoji
      "\xf3\xa0\x80\x81",       // tag character (format)
      "\xf0\x9f\x8f\xbb",       // skin tone modifier
      "e\xcc\x81",              // combining accent
      "\xd8\xa7\xd9\x84",       // Arabic letters
      "\xe2\x80\x8f",           // right-to-left mark
      "\xef\xbb\xbf"
      "bom",                       // byte order mark
      "\xf4\x8f\xbf\xbf",          // U+10FFFF
      "\xcd\xb8",                  // U+0378 unassigned
      "\xe1\x9a\x80",              // ogham space mark
      "\xe2\x80\xaf\xe2\x81\x9f",  // narrow no-break, medium math space
      "\xff",                      // invalid byte
      "a\xe2\x80"
      "b",                 // truncated sequence
      "\xed\xa0\x80",      // encoded surrogate
      "\xc0\xaf",          // overlong slash
      "\xf5\x80\x80\x80",  // beyond U+10FFFF
      "mix 'of' \"both\" \\ and \xe2\x80\x8b\t",
      "\xe4\xb8\xad\xe6\x96\x87",  // CJK
      "\xf0\x90\x80\x80",          // U+10000 Linear B
  };
  return t;
}

TEST(TextPyRepr, MatchesPythonOnTrickyTexts) {
  if (python().empty()) GTEST_SKIP() << "python3 not available";
  const auto& texts = tricky_texts();
  auto lines = python_lines("repr(x)", texts);
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("text hex " + hex(texts[i]));
    EXPECT_EQ(py_repr(texts[i]), lines[i]);
  }
}

// Code points assigned after the reference interpreter's Unicode version (14.0) are left out:
// there the two character databases rightly disagree.
bool assigned_before_unicode_15(char32_t c) {
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(c), age);
  return age[0] < 15;
}

TEST(TextPyRepr, MatchesPythonOnEveryBmpCodePointClass) {
  if (python().empty()) GTEST_SKIP() << "python3 not available";
  // One text per block of 256 code points below U+3400 and a sample above, each holding all of
  // its block's code points (surrogates excluded): catches any printable-class disagreement.
  std::vector<std::string> texts;
  for (char32_t base = 0; base < 0x3400; base += 0x100) {
    std::u32string cps;
    for (char32_t c = base; c < base + 0x100; ++c)
      if (assigned_before_unicode_15(c)) cps += c;
    texts.push_back(from_code_points(cps));
  }
  for (char32_t base : {0xA000u, 0xFB00u, 0xFE00u, 0xFF00u, 0x1F000u, 0x1F300u, 0xE0000u}) {
    std::u32string cps;
    for (char32_t c = base; c < base + 0x100; ++c)
      if (assigned_before_unicode_15(c)) cps += c;
    texts.push_back(from_code_points(cps));
  }
  auto lines = python_lines("repr(x)", texts);
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_EQ(py_repr(texts[i]), lines[i]);
  }
}

TEST(TextWhiteSpace, ExactlyTheTwentyNineCodePoints) {
  std::vector<char32_t> expected;
  for (char32_t c = 0x09; c <= 0x0D; ++c) expected.push_back(c);
  for (char32_t c = 0x1C; c <= 0x20; ++c) expected.push_back(c);
  expected.insert(expected.end(), {0x85, 0xA0, 0x1680});
  for (char32_t c = 0x2000; c <= 0x200A; ++c) expected.push_back(c);
  expected.insert(expected.end(), {0x2028, 0x2029, 0x202F, 0x205F, 0x3000});
  ASSERT_EQ(expected.size(), 29u);
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (is_space(c)) found.push_back(c);
  EXPECT_EQ(found, expected);
  // The byte-level recognisers agree with the code-point set, forwards and backwards.
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s = "x";
    append_utf8(s, c);
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_EQ(space_length_at(s, 1) != 0, is_space(c));
    EXPECT_EQ(space_length_before(s, s.size()) != 0, is_space(c));
  }
  EXPECT_FALSE(is_space(char32_t{0x200B}));
}

TEST(TextHelpers, StripSplitAndLines) {
  EXPECT_EQ(strip("\xe3\x80\x80 \t ciao \xc2\xa0\n"), "ciao");
  EXPECT_EQ(strip("\xe2\x80\x8b"
                  "x"),
            "\xe2\x80\x8b"
            "x");
  EXPECT_EQ(lstrip("  a "), "a ");
  EXPECT_EQ(rstrip("  a "), "  a");
  EXPECT_EQ(strip(" \t\n"), "");
  EXPECT_EQ(split("  a\xe2\x80\x83"
                  "b\tc  "),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split(" \n ").empty());
  EXPECT_EQ(splitlines("a\nb\r\nc\rd\x0b"
                       "e\x0c"
                       "f\x1cg\xc2\x85h\xe2\x80\xa8i\xe2\x80\xa9j\n"),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
  EXPECT_EQ(splitlines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(splitlines("").empty());
  EXPECT_TRUE(is_space(std::string_view(" \xc2\xa0")));
  EXPECT_FALSE(is_space(std::string_view("")));
}

TEST(TextHelpers, LengthCaseAndPadding) {
  EXPECT_EQ(length("caff\xc3\xa8"), 5u);
  EXPECT_EQ(length("\xf0\x9f\x98\x80"), 1u);
  EXPECT_EQ(length("a\xff"
                   "b"),
            3u);
  EXPECT_EQ(upper("stra\xc3\x9f"
                  "e"),
            "STRASSE");
  EXPECT_EQ(lower("\xc4\xb0"), "i\xcc\x87");
  EXPECT_EQ(lower("\xce\x9f\xce\xa3"), "\xce\xbf\xcf\x82");  // final sigma
  EXPECT_EQ(lower("A\xff"
                  "B"),
            "a\xff"
            "b");
  EXPECT_EQ(ljust("\xc3\xa8", 3), "\xc3\xa8  ");
  EXPECT_EQ(ljust("longer", 3), "longer");
}

TEST(TextHelpers, HeadCutsAtCodePoints) {
  struct Case {
    std::string in;
    std::size_t count;
    std::string out;
  } cases[] = {
      {"caff\xc3\xa8!", 5, "caff\xc3\xa8"},
      {"caff\xc3\xa8!", 4, "caff"},
      {"\xf0\x9f\x98\x80x", 1, "\xf0\x9f\x98\x80"},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"", 2, ""},
      {"a\xe2\x80"
       "b",
       2, "a\xe2"},  // invalid bytes count one each, like length()
      {"a\xe2\x80"
       "b",
       3, "a\xe2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.in) + " " + std::to_string(c.count));
    EXPECT_EQ(head(c.in, c.count), c.out);
    EXPECT_EQ(length(head(c.in, c.count)), std::min(c.count, length(c.in)));
  }
}

TEST(TextHelpers, ValidUtf8Replacement) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"a\xe2\x80"
       "b",
       "a\xef\xbf\xbd"
       "b"},  // one maximal subpart, one replacement
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc3\xa8\xf0\x9f\x98", "\xc3\xa8\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.in));
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
  EXPECT_EQ(from_code_points(to_code_points("a\xff\xe2\x80"
                                            "b\xc3\xa8")),
            "a\xff\xe2\x80"
            "b\xc3\xa8");
}

// Long ASCII runs are read several bytes at a time: a sequence that is not ASCII at any offset
// and at any distance from the end reads as it does one code point at a time.
TEST(TextHelpers, LongAsciiRunsReadLikeShortOnes) {
  const std::string tails[] = {"\xc3\xa8", "\xff", "\xe2\x80", "\xf0\x9f\x98\x80", "\xed\xa0\x80", "\x80"};
  for (const std::string& tail : tails)
    for (std::size_t before = 0; before < 20; ++before)
      for (std::size_t after = 0; after < 10; ++after) {
        const std::string s = std::string(before, 'a') + tail + std::string(after, 'b') + tail;
        SCOPED_TRACE(hex(s));
        std::size_t count = 0;
        bool valid = true;
        std::string replaced;
        for (std::size_t i = 0; i < s.size();) {
          const Decoded d = decode_at(s, i);
          count += d.valid ? 1 : d.length;
          valid = valid && d.valid;
          replaced += d.valid ? s.substr(i, d.length) : std::string("\xef\xbf\xbd");
          i += d.length;
        }
        EXPECT_EQ(length(s), count);
        EXPECT_EQ(is_valid_utf8(s), valid);
        EXPECT_EQ(to_valid_utf8(s), replaced);
        std::vector<std::string> lines = splitlines(s + "\n" + s);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], s);
      }
}

TEST(TextPyRepr, BytesAndFloats) {
  EXPECT_EQ(py_bytes_repr(std::string("a'\x00\xff\n", 5)), "b\"a'\\x00\\xff\\n\"");
  EXPECT_EQ(py_bytes_repr("x"), "b'x'");
  struct Case {
    double v;
    const char* repr;
  } cases[] = {
      {1.0, "1.0"},       {2.5, "2.5"},
      {1e-05, "1e-05"},   {0.0001, "0.0001"},
      {1e16, "1e+16"},    {1e15, "1000000000000000.0"},
      {0.1, "0.1"},       {1.0 / 3, "0.3333333333333333"},
      {-0.0, "-0.0"},     {123456789012345678.0, "1.2345678901234568e+17"},
      {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-12.75, "-12.75"}, {100.0, "100.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(py_float_repr(c.v), c.repr);
  EXPECT_EQ(py_float_repr(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(py_float_repr(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(py_float_repr(std::numeric_limits<double>::quiet_NaN()), "nan");
}

}  // namespace
}  // namespace vokmar::core::text
