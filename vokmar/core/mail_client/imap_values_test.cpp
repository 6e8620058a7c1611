/*
 * Table-driven checks of the IMAP value helpers, and of decode_uuencode from the parser. Each row
 * carries its input and expected result, and the value or case name is printed when a check fails.
 */
#include "vokmar/core/mail_client/imap_values.h"

#include <gtest/gtest.h>

#include "vokmar/core/mail_client/parse.h"

namespace vokmar::core::mail_client {
namespace {

TEST(ImapValues, UidsAndSectionNumbers) {
  struct Case {
    std::string value;
    bool uid, section;
  };
  // The rows differ on dotted numbers, which are sections but not uids. The last one gives its
  // length so that the NUL after the 4 is part of the value.
  const Case cases[] = {
      {"42", true, true},       {"0", true, true},         {"007", true, true},     {"", false, false},
      {"1:*", false, false},    {"4 5", false, false},     {"1,2", false, false},   {"42\n", false, false},
      {"\xD9\xA4\xD9\xA2", false, false},                  {"-1", false, false},    {"1.2", false, true},
      {"10.3.1", false, true},  {"1.", false, false},      {".1", false, false},    {"1..2", false, false},
      {"1.a", false, false},    {"2.MIME", false, false},  {"HEADER", false, false}, {std::string("4\0", 2), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_imap_uid(c.value), c.uid) << c.value;
    EXPECT_EQ(is_section_number(c.value), c.section) << c.value;
  }
  EXPECT_EQ(uid_set({"15", "3", "15"}), "15,3,15");
  EXPECT_EQ(uid_set({}), "");
}

TEST(ImapValues, PlainQuotedTextAndLineEndings) {
  EXPECT_TRUE(fits_plain_quoted("<a.b-c@example.org>"));
  EXPECT_TRUE(fits_plain_quoted("<a\tb@x>"));
  // The length 6 keeps the NUL inside the string; built from the literal alone it would stop at
  // "<a", which is accepted.
  for (const std::string& bad : std::vector<std::string>{"<a\"b@x>", "<a\\b@x>", "<\xC3\xA8@x>", "<a\rb@x>", "<a\nb@x>", std::string("<a\0@x>", 6)})
    EXPECT_FALSE(fits_plain_quoted(bad)) << bad;
  EXPECT_EQ(crlf_line_endings("a\nb\rc\r\nd\n\re"), "a\r\nb\r\nc\r\nd\r\n\r\ne");
  // Read as CR, CRLF, LF: three breaks.
  EXPECT_EQ(crlf_line_endings("\r\r\n\n"), "\r\n\r\n\r\n");
  EXPECT_EQ(crlf_line_endings("x"), "x");
}

TEST(ImapValues, UuencodeAsTheCommonReadersDecodeIt) {
  struct Case {
    const char* name;
    std::string encoded;
    std::optional<std::string> decoded;
  };
  // A line's first character gives its byte count: # is 35 - 32 = 3, so the four characters 86)C
  // yield abc. With !! after them the strict reading fails, and the retry keeps (3 * 4 + 5) / 3 =
  // 5 characters, the count included. A lone ` counts zero bytes and adds nothing.
  const Case cases[] = {
      {"plain", "begin 644 a.bin\n/8VEA;R!M;VYD;P#_('5U\n`\nend\n", std::string("ciao mondo\x00\xff uu", 15)},
      {"CRLF and text before", "preambolo\r\nbegin 600 a\r\n#86)C\r\n`\r\nend\r\n", std::string("abc")},
      {"padding after the data", "begin 644 a\n#86)C````\nend\n", std::string("abc")},
      {"a broken encoder's extra characters", "begin 644 a\n#86)C!!\nend\n", std::string("abc")},
      {"a begin line without an octal mode is skipped", "begin x a\nbegin 644 b\n!80``\nend\n", std::string("a")},
      {"no begin", "#86)C\nend\n", std::nullopt},
      {"truncated by an empty line", "begin 644 a\n#86)C\n\nend\n", std::nullopt},
      {"no end: what was read", "begin 644 a\n#86)C\n", std::string("abc")},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_uuencode(c.encoded), c.decoded) << c.name;
}

}  // namespace
}  // namespace vokmar::core::mail_client
