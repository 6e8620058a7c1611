#include "vokmar/core/text/email_extract.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>

#include "vokmar/core/text/text.h"

namespace vokmar::core::text::email_extract {
namespace {

const std::string kDir = std::string(VOKMAR_TEST_DATA_DIR) + "/style_extract/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

const boost::json::object& expected() {
  static const boost::json::value v = boost::json::parse(read_file(kDir + "expected.json"));
  return v.as_object();
}

std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// Each sample file under each of its names, against what make_expected.py computed with
// Python's email package, re and html.unescape.
TEST(EmailExtractTest, SamplesAgreeWithTheReferenceRules) {
  const auto& cases = expected().at("extraction").as_array();
  ASSERT_GT(cases.size(), 80u);
  for (const auto& c : cases) {
    const auto& o = c.as_object();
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
    if (got != str(o.at("text")) && ++failures > 20) break;
  }
}

struct ExtractCase {
  const char* label;
  std::string filename;
  std::string data;
  std::string subject;
  std::string body;
};

class ExtractTableTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractTableTest, Extracts) {
  const ExtractCase& c = GetParam();
  const ExtractedText got = extract_email_text(c.filename, c.data);
  EXPECT_EQ(got.subject, c.subject);
  EXPECT_EQ(got.body, c.body);
}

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

// Step 1 on input built to make a backtracking matcher quadratic still gives Python's answer.
TEST(EmailExtractTest, ManyUnclosedScriptTagsStayLinearAndCorrect) {
  std::string html;
  for (int k = 0; k < 20000; ++k) html += "<script>x";
  EXPECT_EQ(_strip_html(html), [&] {
    // No end tag: every start tag is an ordinary tag for step 5, replaced by a blank.
    std::string expected;
    for (int k = 0; k < 20000; ++k) expected += " x";
    return std::string(text::strip(expected));
  }());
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
    const ExtractedText got = extract_email_text("m.eml", eml);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << text::py_bytes_repr(eml);
    EXPECT_TRUE(text::is_valid_utf8(got.subject) && text::is_valid_utf8(got.body));
  }
}

}  // namespace
}  // namespace vokmar::core::text::email_extract
