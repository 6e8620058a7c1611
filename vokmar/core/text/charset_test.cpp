/*
 * Checks that decoding from a named character set replaces bad bytes, while the strict variant
 * refuses them. One table feeds bytes and a charset name to decode() and compares the UTF-8
 * result; a second holds names that is_known() must reject and decode() must throw on. The
 * remaining tests cover the error's base class and the empty optional from decode_strict().
 */
#include "vokmar/core/text/charset.h"

#include <gtest/gtest.h>

namespace vokmar::core::text::charset {
namespace {

struct DecodeCase {
  const char* label;
  // Held as std::string because UTF-16 input contains zero bytes: 3D D8 00 DE, built without its
  // explicit length of 4, would stop after D8.
  std::string bytes;
  const char* charset;
  std::string text;
};

class CharsetDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CharsetDecodeTest, Decodes) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decode(c.bytes, c.charset), c.text);
}

// In the maximal-subpart case the truncated E2 82 yields one U+FFFD, not two, and the lone FF
// yields another.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetDecodeTest,
    ::testing::Values(
        DecodeCase{"ascii_replaces_each_high_byte", "a\xE8\xE0z", "us-ascii", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
        DecodeCase{"ascii_name_case", "ok", "US-ASCII", "ok"},
        DecodeCase{"latin1", "caff\xE8", "ISO-8859-1", "caff\xC3\xA8"},
        DecodeCase{"latin1_alias", "\xE0", "latin1", "\xC3\xA0"},
        DecodeCase{"windows_1252_euro", "\x80", "windows-1252", "\xE2\x82\xAC"},
        DecodeCase{"utf8_maximal_subparts", "a\xE2\x82z\xFF", "utf-8", "a\xEF\xBF\xBDz\xEF\xBF\xBD"},
        DecodeCase{"utf8_alias", "\xC3\xA8", "UTF8", "\xC3\xA8"},
        DecodeCase{"utf16_surrogate_pair", std::string("\x3D\xD8\x00\xDE", 4), "utf-16le",
                   "\xF0\x9F\x98\x80"},
        DecodeCase{"utf16_lone_surrogate",
                   std::string("\x3D\xD8"
                               "a\x00",
                               4),
                   "utf-16le",
                   "\xEF\xBF\xBD"
                   "a"},
        DecodeCase{"crlf_kept", "a\r\nb", "iso-8859-15", "a\r\nb"},
        DecodeCase{"empty_input", "", "koi8-r", ""},
        DecodeCase{"long_input", std::string(10000, '\xE8'), "latin1",
                   [] {
                     std::string s;
                     // Each E8 byte grows to two UTF-8 bytes, so 10000 input bytes must give
                     // 20000.
                     for (int k = 0; k < 10000; ++k) s += "\xC3\xA8";
                     return s;
                   }()}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.label); });

class UnknownCharsetTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UnknownCharsetTest, Throws) {
  EXPECT_FALSE(is_known(GetParam()));
  EXPECT_THROW(decode("abc", GetParam()), UnknownCharsetError);
}

INSTANTIATE_TEST_SUITE_P(Names, UnknownCharsetTest,
                         ::testing::Values("", "x-sconosciuto", "utf-8,swaplfnl", "utf 8", "latin1;x",
                                           "\xC3\xA8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names allow only letters, digits and underscores, so names such
                           // as "utf 8" or "" can't serve; the index gives n0, n1 and so on.
                           return "n" + std::to_string(info.index);
                         });

TEST(CharsetTest, UnknownCharsetIsALookupError) {
  try {
    decode("x", "nope");
    FAIL();
  } catch (const LookupError& e) {
    // Caught through the base reference, the error must still report its own type name.
    EXPECT_STREQ(e.type_name(), "UnknownCharsetError");
  }
}

TEST(CharsetStrict, RefusesInsteadOfReplacing) {
  EXPECT_EQ(decode_strict("Caff\xC3\xA8", "utf-8"), "Caff\u00e8");
  EXPECT_EQ(decode_strict("Caff\xE8", "utf-8"), std::nullopt);
  EXPECT_EQ(decode_strict("\xED\xA0\x80", "utf-8"), std::nullopt);  // an encoded surrogate
  EXPECT_EQ(decode_strict("Caff\xE8", "iso-8859-1"), "Caff\u00e8");
  EXPECT_EQ(decode_strict("\x80", "windows-1252"), "\u20ac");
  EXPECT_EQ(decode_strict("\x80", "us-ascii"), std::nullopt);
  // Unlike decode(), an unknown name gives nullopt here and does not throw.
  EXPECT_EQ(decode_strict("abc", "x-nessuno"), std::nullopt);
  EXPECT_EQ(decode_strict("abc", ""), std::nullopt);
  EXPECT_EQ(decode_strict("abc", "utf-8,x"), std::nullopt);
}

}  // namespace
}  // namespace vokmar::core::text::charset
