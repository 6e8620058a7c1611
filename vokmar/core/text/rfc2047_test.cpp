/*
 * Tests header decoding against values recorded from Python and against tables of single words and
 * split values. The recorded cases run whole headers through decode_header_value, the word table
 * calls decode_encoded_word directly, and the split tests compare the bytes and charsets that
 * split_header returns. Each table feeds one parameterized test, with the label of a row as the
 * name of its case.
 */
#include "vokmar/core/text/rfc2047.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>

#include "vokmar/core/text/text.h"

namespace vokmar::core::text::rfc2047 {
namespace {

// Header values against Python's email package (default policy), as make_expected.py wrote them;
// the raw value is stored with one code point per byte.
TEST(Rfc2047Test, HeaderValuesAgreeWithPython) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/style_extract/expected.json", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const auto root = boost::json::parse(buffer.str());
  const auto& cases = root.at("headers").as_array();
  // Without this check, a nearly empty data file would let the loop pass having compared next to
  // nothing.
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    std::string raw;
    // Undoes the storage form: code point U+00E8 in the file becomes the single byte E8, so raw
    // 8-bit headers reach the decoder as received.
    for (char32_t cp : text::to_code_points(std::string(c.at("raw").as_string())))
      raw += static_cast<char>(cp);
    // The decoder keeps outer white space, so it is stripped before comparing.
    EXPECT_EQ(std::string(text::strip(decode_header_value(raw))), std::string(c.at("text").as_string()))
        << text::py_bytes_repr(raw);
  }
}

struct WordCase {
  // Becomes part of the test name, so it must be unique and use only letters, digits and
  // underscores.
  const char* label;
  const char* word;
  // nullopt means the word must be refused, which differs from decoding to empty text.
  std::optional<std::string> text;
};

class EncodedWordTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(EncodedWordTest, Decodes) { EXPECT_EQ(decode_encoded_word(GetParam().word), GetParam().text); }

// Payload damage and wrong shape end differently: "w6gxA", one character past a group of four,
// comes back as text, while an unknown encoding letter or an extra "?" gives nullopt. Bytes that
// do not fit the charset, such as E8 in us-ascii, become U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodedWordTest,
    ::testing::Values(WordCase{"q_utf8", "=?utf-8?Q?caff=C3=A8_bar?=", "caff\xC3\xA8 bar"},
                      WordCase{"b_latin1", "=?ISO-8859-1?B?6OA=?=", "\xC3\xA8\xC3\xA0"},
                      WordCase{"b_missing_padding", "=?utf-8?b?w6g?=", "\xC3\xA8"},
                      WordCase{"b_lone_character_kept", "=?utf-8?b?w6gxA?=", "w6gxA"},
                      WordCase{"q_bad_escape_kept", "=?utf-8?q?a=ZZb=4?=", "a=ZZb=4"},
                      WordCase{"language_suffix", "=?utf-8*it?q?ciao?=", "ciao"},
                      WordCase{"unknown_charset_as_utf8", "=?x-nope?q?=C3=A8=FF?=", "\xC3\xA8\xEF\xBF\xBD"},
                      WordCase{"ascii_with_8bit", "=?us-ascii?q?a=E8?=", "a\xEF\xBF\xBD"},
                      WordCase{"bad_encoding", "=?utf-8?x?abc?=", std::nullopt},
                      WordCase{"too_many_fields", "=?utf-8?q?a?b?=", std::nullopt},
                      WordCase{"not_a_word", "utf-8?q?a", std::nullopt}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return std::string(info.param.label); });

TEST(Rfc2047Test, KeepsOuterWhiteSpaceForTheCaller) {
  // Once the line break is dropped, the blank between the words goes too, while the leading blank
  // and the trailing " \t" stay.
  EXPECT_EQ(decode_header_value(" =?utf-8?q?a?=\r\n =?utf-8?q?b?= \t"), " ab \t");
}

TEST(Rfc2047Split, WordsTextAndFailures) {
  // "a_b" gives "a b" and "Yw" gives "c". The charsets differ only in case and only white space
  // lies between the words, so both end up in one piece, "a bc".
  const auto pieces = split_header("Re: =?UTF-8?q?a_b?= \t=?utf-8?B?Yw?= fine");
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 3u);
  EXPECT_EQ((*pieces)[0].bytes, "Re: ");
  EXPECT_FALSE((*pieces)[0].charset);
  EXPECT_EQ((*pieces)[1].bytes, "a bc");
  EXPECT_EQ((*pieces)[1].charset, "utf-8");
  EXPECT_EQ((*pieces)[2].bytes, " fine");
  // "YWJjZ" has five characters, one past a group of four, so the whole split fails.
  EXPECT_FALSE(split_header("=?utf-8?b?YWJjZ?="));
  // Neither "=?" starts a word: "x" is no known encoding and "=?broken" has no further "?". The
  // value comes back as one text piece.
  const auto plain = split_header("=?utf-8?x?no?= =?broken");
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), 1u);
  EXPECT_EQ((*plain)[0].bytes, "=?utf-8?x?no?= =?broken");
}

// Adjacent words of one charset are joined as bytes before decoding (a letter split across two
// words comes out whole); words of another charset, or with text between, stay apart.
struct JoinCase {
  const char* label;
  const char* value;
  // Expected bytes and charset of each piece in order; nullopt marks plain text.
  std::vector<std::pair<std::string, std::optional<std::string>>> pieces;
};

class Rfc2047JoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(Rfc2047JoinTest, JoinsAdjacentWordsOfOneCharset) {
  const auto pieces = split_header(GetParam().value);
  ASSERT_TRUE(pieces);
  // HeaderPiece has no equality operator, so its fields are copied into pairs, which can be
  // compared.
  std::vector<std::pair<std::string, std::optional<std::string>>> got;
  for (const HeaderPiece& p : *pieces) got.emplace_back(p.bytes, p.charset);
  EXPECT_EQ(got, GetParam().pieces);
}

// In the first case one word ends with D0 and the next begins with B5, two halves of one letter.
// In the second, "0L" yields D0 and drops four spare bits, and the Q word supplies B4. In the
// last, " x " keeps its blanks because it is not white space alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rfc2047JoinTest,
    ::testing::Values(
        JoinCase{"letter_split_across_words",
                 "Re: =?utf-8?q?=D0=B4=D0=BE=D1=81=D1=82=D0=B0=D0=B2=D0=BB=D0?= =?UTF-8?Q?=B5=D0=BD=D0=BE?= ok",
                 {{"Re: ", std::nullopt},
                  {"\xD0\xB4\xD0\xBE\xD1\x81\xD1\x82\xD0\xB0\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xBE", "utf-8"},
                  {" ok", std::nullopt}}},
        JoinCase{"b_and_q_words_of_one_charset", "=?utf-8?b?0L?= =?utf-8?q?=B4?=", {{"\xD0\xB4", "utf-8"}}},
        JoinCase{"charsets_and_text_keep_apart",
                 "=?utf-8?q?a?= =?iso-8859-1?q?b?= =?ISO-8859-1?q?c?= x =?utf-8?q?d?=",
                 {{"a", "utf-8"}, {"bc", "iso-8859-1"}, {" x ", std::nullopt}, {"d", "utf-8"}}}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vokmar::core::text::rfc2047
