// Slices and int() / float() readings of text, as Python 3.11 gives them (values checked with python3).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "vokmar/core/text/text.h"

namespace vokmar::core::text {
namespace {

// Runs tables of texts through head() and the integer and float readers, where an expected nullopt
// means that the text must be refused. The two integer readers differ on values beyond 64 bits:
// one clamps to the nearest limit, the other refuses. Failure messages mostly show the input
// through py_repr(), which keeps invalid bytes and odd spaces readable.
TEST(TextHead, CutsAtCodePoints) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  } cases[] = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"", 3, ""},
      {"abc", 0, ""},
      {"caff\xc3\xa8 latte", 5, "caff\xc3\xa8"},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1, "\xf0\x9f\x98\x80"},
      {"\xff\xfe"
       "a",
       2, "\xff\xfe"},  // an invalid byte is one code point
  };
  // The count is in code points, not bytes: five of "caffè latte" take six bytes, because è has
  // two.
  for (const auto& c : cases) EXPECT_EQ(head(c.in, c.n), c.out) << py_repr(c.in) << " " << c.n;
}

// White space around the number is dropped, one sign may lead, and an underscore is accepted only
// between two digits. Values too large for the result still count as readable and clamp.
TEST(TextParsePyInt, ReadsWhatPythonIntReads) {
  struct Case {
    std::string in;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"85", 85},
      {" +7 ", 7},
      {"\xc2\xa0"
       "92\xe3\x80\x80",
       92},  // no-break space, ideographic space
      {"\t-3\n", -3},
      {"-0", 0},
      {"1_000", 1000},
      {"\xd9\xa8\xd9\xa5", 85},  // Arabic-Indic digits
      {"99999999999999999999999", INT64_MAX},
      {"-99999999999999999999999", INT64_MIN},
      {"85.0", std::nullopt},
      {"85%", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"12\xe2\x80\x8b", std::nullopt},  // zero-width space is no white space
      {"\xc2\xb2", std::nullopt},        // superscript two is a digit but not decimal
      {"\xff"
       "1",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.in));
    // Comparing optionals keeps a read zero, as from "-0", apart from a refusal.
    EXPECT_EQ(parse_py_int(c.in), c.want);
  }
}

// The limits themselves are accepted and the next integer on either side is refused, so a clamped
// result cannot be mistaken for a real one. Spaces and underscores are still allowed around and
// inside a number at the limit.
TEST(TextParsePyIntInRange, RefusesWhatLiesBeyondSixtyFourBits) {
  struct Case {
    std::string in;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {" 9_223_372_036_854_775_807 ", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-5", -5},
      {"5x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parse_py_int_in_range(c.in), c.want);
  }
}

// Too large an exponent gives infinity and too small a one gives zero; neither is a refusal.
// Underscores work in the exponent too: "+.5E+1_0" is 0.5 times ten to the tenth, 5e9.
TEST(TextParsePyFloat, ReadsWhatPythonFloatReads) {
  struct Case {
    std::string in;
    std::optional<double> want;
  } cases[] = {
      {"0.8", 0.8},
      {".75", 0.75},
      {"8e-1", 0.8},
      {" 1.7 ", 1.7},
      {"-0.2", -0.2},
      {"inf", HUGE_VAL},
      {"-Infinity", -HUGE_VAL},
      {"infinity ", HUGE_VAL},
      {"iNF", HUGE_VAL},
      {"1e400", HUGE_VAL},
      {"-1e400", -HUGE_VAL},
      {"1e-400", 0.0},
      {"1.", 1.0},
      {"1_0.5_0", 10.5},
      {"+.5E+1_0", 5e9},
      {"\xd9\xa0.\xd9\xa5", 0.5},          // Arabic-Indic digits
      {"\xef\xbc\x91.\xef\xbc\x95", 1.5},  // full-width digits
      {"1._5", std::nullopt},
      {"e5", std::nullopt},
      {".", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1,5", std::nullopt},
      {"", std::nullopt},
      {"n/a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.in));
    // The comparison is exact, so the reader must round to the same double as the compiler does
    // for the literal.
    EXPECT_EQ(parse_py_float(c.in), c.want);
  }
  // NaN is unequal to itself, so these texts cannot sit in the table above and need isnan().
  for (const char* nan_text : {"nan", "NaN", " -nAn"}) {
    const auto v = parse_py_float(nan_text);
    // ASSERT stops the test here, because dereferencing an empty optional below would be
    // undefined.
    ASSERT_TRUE(v) << nan_text;
    EXPECT_TRUE(std::isnan(*v)) << nan_text;
  }
}

}  // namespace
}  // namespace vokmar::core::text
