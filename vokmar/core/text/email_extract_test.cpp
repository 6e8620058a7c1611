/*
 * Checks extract_email_text and _strip_html against fixtures in expected.json, tables of short
 * inputs and a live Python run. One parameterized body serves both tables. The malformed table is
 * also passed to Python as hex, so a row added there must satisfy both the C++ code and the
 * reference script. The remaining tests build their own input: text that would make a backtracking
 * matcher slow, and broken messages that must leave standard error empty.
 */
#include "vokmar/core/text/email_extract.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::text::email_extract {
namespace {

const std::string kDir = std::string(VOKMAR_TEST_DATA_DIR) + "/style_extract/";

// Binary mode keeps carriage returns and invalid bytes as stored, which the expected texts depend
// on. A file that cannot be opened reads as an empty string, so a missing expected.json surfaces
// later, as a parse exception.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Parsed on first use and kept until the program ends, so the references that tests hold into it
// stay valid.
const boost::json::object& expected() {
  static const boost::json::value v = boost::json::parse(read_file(kDir + "expected.json"));
  return v.as_object();
}

std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// Each sample file under each of its names, against what make_expected.py computed with
// Python's email package, re and html.unescape.
TEST(EmailExtractTest, SamplesAgreeWithTheReferenceRules) {
  const auto& cases = expected().at("extraction").as_array();
  // Without this floor an emptied or truncated fixture would let the loop pass having compared
  // little or nothing.
  ASSERT_GT(cases.size(), 80u);
  for (const auto& c : cases) {
    const auto& o = c.as_object();
    // File and name are separate because the name alone picks the reader: the same bytes may be a
    // decoded message under one name and raw text under another.
    const std::string file = str(o.at("file")), name = str(o.at("name"));
    const ExtractedText got = extract_email_text(name, read_file(kDir + "samples/" + file));
    EXPECT_EQ(got.subject, str(o.at("subject"))) << file << " as " << text::py_repr(name);
    EXPECT_EQ(got.body, str(o.at("body"))) << file << " as " << text::py_repr(name);
  }
}

TEST(EmailExtractTest, StripHtmlAgreesWithTheReferenceRules) {
  const auto& cases = expected().at("strip_html").as_array();
  ASSERT_GT(cases.size(), 2231u);  // every named reference, with and without ";", is among them
  std::size_t failures = 0;
  for (const auto& c : cases) {
    const auto& o = c.as_object();
    const std::string html = str(o.at("html"));
    const std::string got = _strip_html(html);
    EXPECT_EQ(got, str(o.at("text"))) << text::py_repr(html);
    // The && skips the increment on a match, so only mismatches count; the 21st ends the loop,
    // which keeps one broken rule from printing thousands of reports.
    if (got != str(o.at("text")) && ++failures > 20) break;
  }
}

// One row of either table. The label also becomes part of the test's name, so it must be unique
// within its table and hold only letters, digits and underscores.
struct ExtractCase {
  const char* label;
  std::string filename;
  std::string data;
  std::string subject;
  std::string body;
};

void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.label; }

class ExtractTableTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractTableTest, Extracts) {
  const ExtractCase& c = GetParam();
  const ExtractedText got = extract_email_text(c.filename, c.data);
  EXPECT_EQ(got.subject, c.subject);
  EXPECT_EQ(got.body, c.body);
}

// In capital_htm the text between "a" and "b" is "</p><p>": the end tag gives the line feeds and
// the start tag the blank, hence "a\n\n b". In bom_is_not_white_space the mark stops trimming on
// the left, so the two blanks behind it survive while those at the end go. A refused charset loses
// the subject too, because the fallback returns the whole message as body.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractTableTest,
    ::testing::Values(
        ExtractCase{"txt_latin1_gives_replacement", "nota.txt", "Caff\xE8 \xE0", "",
                    "Caff\xEF\xBF\xBD \xEF\xBF\xBD"},
        ExtractCase{"bom_is_not_white_space", "n.txt", "\xEF\xBB\xBF  testo  ", "", "\xEF\xBB\xBF  testo"},
        ExtractCase{"no_name_is_text", "", "  <p>x</p>\r\n", "", "<p>x</p>"},
        ExtractCase{"eml_then_txt_is_text", "a.eml.txt", "Subject: s\n\nb", "", "Subject: s\n\nb"},
        ExtractCase{"capital_htm", "A.hTm", "<p>a</p><p>b</p>", "", "a\n\n b"},
        ExtractCase{"image_is_text", "foto.png", "\x89PNG", "", "\xEF\xBF\xBDPNG"},
        ExtractCase{"empty_eml", "x.eml", "", "", ""},
        ExtractCase{"blank_file", "x.txt", " \r\n\t\xC2\xA0", "", ""},
        ExtractCase{"crlf_stays", "x.txt", "a\r\nb", "", "a\r\nb"},
        ExtractCase{"unknown_charset_raw", "m.eml",
                    "Subject: s\nContent-Type: text/plain; charset=\"\"\n\nciao\n", "",
                    "Subject: s\nContent-Type: text/plain; charset=\"\"\n\nciao"},
        ExtractCase{"charset_with_icu_options_refused", "m.eml",
                    "Subject: s\nContent-Type: text/plain; charset=\"utf-8,swaplfnl\"\n\nciao\n", "",
                    "Subject: s\nContent-Type: text/plain; charset=\"utf-8,swaplfnl\"\n\nciao"},
        ExtractCase{"windows_1252_part", "m.eml",
                    "Subject: s\nContent-Type: text/plain; charset=windows-1252\n\n\x80 \x93x\x94\n", "s",
                    "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
        ExtractCase{
            "digest_part_with_type_is_read", "m.eml",
            "Subject: d\nContent-Type: multipart/digest; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
            "dentro\n--b--\n",
            "d", "dentro"},
        ExtractCase{"first_subject_wins", "m.eml", "Subject: uno\nSubject: due\n\nb", "uno", "b"}),
    [](const ::testing::TestParamInfo<ExtractCase>& info) { return std::string(info.param.label); });

// Shapes of real messages that writers get wrong: base64 without its "=" padding, a Content-Type
// without a subtype or empty, a header block that no blank line ends. Expected values are what
// Python's email package gives (checked again at run time below when python3 is there).
const ExtractCase kMalformedCases[] = {
    {"base64_unpadded_two_missing", "m.eml",
     "Subject: s\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\nQ2lhbyDDoA\n", "s",
     "Ciao \xC3\xA0"},
    {"base64_unpadded_over_lines", "m.eml",
     "Subject: s\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\nQ2lhbyDD\noA\n",
     "s", "Ciao \xC3\xA0"},
    {"base64_unpadded_one_missing", "m.eml", "Subject: s\nContent-Transfer-Encoding: base64\n\nYWI\n", "s", "ab"},
    {"base64_unpadded_short_body", "m.eml", "Subject: s\nContent-Transfer-Encoding: base64\n\nYQ\n", "s", "a"},
    {"base64_unpadded_html", "m.eml",
     "Subject: s\nContent-Type: text/html\nContent-Transfer-Encoding: base64\n\nPHA+eDwvcD4\n", "s", "x"},
    {"base64_unpadded_with_stray_characters", "m.eml",
     "Subject: s\nContent-Transfer-Encoding: base64\n\nQUJD RA\n", "s", "ABCD"},
    {"base64_urlsafe_characters_skipped", "m.eml", "Subject: s\nContent-Transfer-Encoding: base64\n\nQU-JD\n", "s",
     "ABC"},
    {"base64_one_character_over_kept_as_is", "m.eml",
     "Subject: s\nContent-Transfer-Encoding: base64\n\nQUJD\nR\n", "s", "QUJDR"},
    {"base64_padded_still_decoded", "m.eml", "Subject: s\nContent-Transfer-Encoding: base64\n\nYWI=\n", "s", "ab"},
    {"content_type_without_subtype", "m.eml",
     "Subject: s\nContent-Type: text; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\nCaff\xE8\n", "s",
     "Caff\xC3\xA8"},
    {"content_type_empty", "m.eml", "Subject: s\nContent-Type: \n\nCaff\xE8 ok\n", "s", "Caff\xEF\xBF\xBD ok"},
    {"content_type_only_parameters", "m.eml", "Subject: s\nContent-Type: ; charset=iso-8859-1\n\nCaff\xE8\n", "s",
     "Caff\xC3\xA8"},
    {"content_type_two_slashes", "m.eml", "Subject: s\nContent-Type: text/plain/x; charset=iso-8859-1\n\nCaff\xE8\n",
     "s", "Caff\xC3\xA8"},
    {"content_type_without_subtype_beats_html", "m.eml",
     "Subject: s\nContent-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html\n\n<p>html</p>\n"
     "--b\nContent-Type: text; charset=iso-8859-1\n\nCaff\xE8 testo\n--b--\n",
     "s", "Caff\xC3\xA8 testo"},
    {"content_type_without_subtype_unknown_charset", "m.eml",
     "Subject: s\nContent-Type: text; charset=x-sconosciuto\n\nok\n", "",
     "Subject: s\nContent-Type: text; charset=x-sconosciuto\n\nok"},
    {"header_block_without_blank_line", "m.eml", "Subject: s\nFrom: a@b\nCiao a tutti\nsecond: line\n\nthird\n", "s",
     "Ciao a tutti\nsecond: line\n\nthird"},
    {"header_block_without_blank_line_crlf", "m.eml", "Subject: s\r\nCiao,\r\nsecondo rigo\r\n", "s",
     "Ciao,\r\nsecondo rigo"},
    {"part_headers_without_blank_line", "m.eml",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; charset=utf-8\nCiao\nx\n"
     "--b--\n",
     "s", "Ciao\nx"},
    {"part_without_headers", "m.eml",
     "Subject: s\nContent-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html\n\n<p>html</p>\n"
     "--b\nCiao senza intestazioni\n--b--\n",
     "s", "Ciao senza intestazioni"},
    {"preamble_right_after_headers", "m.eml",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\nPreambolo\n--b\nContent-Type: text/plain\n\nparte\n--b--\n",
     "s", "parte"},
    {"message_without_headers", "m.eml", "Ciao\nSubject: no\n\nx\n", "", "Ciao\nSubject: no\n\nx"},
    {"blank_in_header_name_starts_body", "m.eml", "Subject : s\nbody\n", "", "Subject : s\nbody"},
    {"header_block_of_lone_carriage_returns", "m.eml", "Subject: s\rcorpo\r", "s", "corpo"},
};

// The unpadded rows turn on length modulo four. "Q2lhbyDDoA" has 10 characters, so two are left
// over; its 60 bits give 7 whole bytes, "Ciao \xC3\xA0". "QUJD\nR" has 5 once the line feed is
// skipped, and a single leftover character carries only 6 bits, less than a byte, so the text
// stays encoded as "QUJDR". In the header rows the first line that cannot be a header, such as
// "Ciao a tutti" without a colon, already belongs to the body.
INSTANTIATE_TEST_SUITE_P(Malformed, ExtractTableTest, ::testing::ValuesIn(kMalformedCases),
                         [](const ::testing::TestParamInfo<ExtractCase>& info) {
                           return std::string(info.param.label);
                         });

// The expected values above against Python's email package itself (skipped without python3).
TEST(EmailExtractTest, MalformedCasesAgreeWithPython) {
  const std::string python = testing::python3();
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "no python3";
  // The script sits in single quotes for the shell, so it may use only double quotes itself. Its
  // argv[1] is kDir, from which make_expected is imported, and the messages start at argv[2].
  // json.dumps escapes line feeds, so each answer fills exactly one output line.
  std::string cmd = "PYTHONIOENCODING=utf-8 " + python +
                    " -c 'import sys, json\nsys.path.insert(0, sys.argv[1])\nfrom make_expected import extract\n"
                    "for a in sys.argv[2:]:\n print(json.dumps(extract(\"m.eml\", bytes.fromhex(a))))' '" + kDir + "'";
  // Hex keeps quotes, line feeds and invalid bytes out of the command. Answers are matched to
  // cases by position alone, so a row needs non-empty data: an empty one would add no argument and
  // shift the answers after it.
  for (const ExtractCase& c : kMalformedCases) cmd += " " + text::hex(c.data);
  const testing::CommandResult result = testing::run_command(cmd);
  ASSERT_EQ(result.status, 0);
  std::istringstream lines(result.output);
  std::string line;
  for (const ExtractCase& c : kMalformedCases) {
    // A missing line ends the test here, since there is no answer left to compare with the
    // remaining cases.
    ASSERT_TRUE(std::getline(lines, line)) << c.label;
    // Holds the array by value: a reference into the temporary that parse returns would dangle
    // after this statement.
    const auto pair = boost::json::parse(line).as_array();
    EXPECT_EQ(str(pair.at(0)), c.subject) << c.label;
    EXPECT_EQ(str(pair.at(1)), c.body) << c.label;
  }
}

// Step 1 on input built to make a backtracking matcher quadratic still gives Python's answer.
TEST(EmailExtractTest, ManyUnclosedScriptTagsStayLinearAndCorrect) {
  std::string html;
  // With no end tag anywhere, a matcher that searches for one from each start tag would read the
  // rest of the 180,000 bytes 20,000 times over.
  for (int k = 0; k < 20000; ++k) html += "<script>x";
  EXPECT_EQ(_strip_html(html), [&] {
    // No end tag: every start tag is an ordinary tag for step 5, replaced by a blank.
    std::string expected;
    for (int k = 0; k < 20000; ++k) expected += " x";
    return std::string(text::strip(expected));
  }());
  // Without a ">" there is no tag and the text must come back unchanged. One ">" at the end makes
  // everything from the first "<" a single tag, replaced by a blank that trimming removes.
  // Scanning to the end from each "<" would cost about five billion steps.
  std::string lt(100000, '<');
  EXPECT_EQ(_strip_html(lt + "a"), lt + "a");
  EXPECT_EQ(_strip_html(lt + "a>"), "");
}

}  // namespace
}  // namespace vokmar::core::text::email_extract

namespace vokmar::core::text::email_extract {
namespace {

// Broken messages are read as far as they go; the parser's complaints never reach standard error.
TEST(EmailExtractTest, BrokenMessagesAreReadQuietly) {
  const std::string broken[] = {
      "Content-Type: multipart/mixed\n\n--x\nno boundary parameter\n",
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nnever closed",
      "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n@@@@ w6g= ===\n",
      "Subject: \x00nul\n\n\x00body\x00",
      std::string(5000, ':') + "\n\nx",
      "Content-Type: multipart/related; start=\"<nope>\"; boundary=r\n\n--r\n\nprima\n--r--\n",
      "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: multipart/alternative; "
      "boundary=a\n\n"
      "--a\n\nloop\n--a--\n",
      "\r\n\r\n\r\n",
  };
  for (const std::string& eml : broken) {
    ::testing::internal::CaptureStderr();
    // Must run between the two capture calls: GetCapturedStderr also ends the capture, which has
    // to happen before the next round starts another.
    const ExtractedText got = extract_email_text("m.eml", eml);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << text::py_bytes_repr(eml);
    // Only validity is checked, not the wording: these inputs pin no particular text, just that
    // the result is usable UTF-8.
    EXPECT_TRUE(text::is_valid_utf8(got.subject) && text::is_valid_utf8(got.body));
  }
}

}  // namespace
}  // namespace vokmar::core::text::email_extract
