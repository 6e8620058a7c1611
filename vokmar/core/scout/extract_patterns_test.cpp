// The page patterns of the contact extraction against python3's re running the patterns they
// stand for, on generated pages: every JSON-LD block, the first title, every mailto, tel: and
// address match with its position.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "vokmar/core/scout/company_names.h"
#include "vokmar/core/scout/contacts.h"
#include "vokmar/core/scout/extract.h"
#include "vokmar/core/scout/jsonld.h"

namespace vokmar::core::scout {
namespace {

namespace json = boost::json;

constexpr const char* kOracle = R"PY(
import json, re, sys
JSONLD = re.compile(r'<script\b[^>]*\btype\s*=\s*["\']?\s*application/ld\+json\s*["\']?[^>]*>(.*?)</script\s*>', re.I | re.S)
TITLE = re.compile(r'<title\b[^>]*>(.*?)</title\s*>', re.I | re.S)
MAILTO = re.compile(r'href\s*=\s*["\']mailto:([^"\'?#]+)', re.I)
TEL = re.compile(r'href\s*=\s*["\']tel:([^"\']+)', re.I)
EMAIL = re.compile(r'[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}')
def b(s, i): return len(s[:i].encode('utf-8'))
out = []
for page in json.load(open(sys.argv[1], encoding='utf-8')):
    t = TITLE.search(page)
    out.append({'jsonld': [m.group(1) for m in JSONLD.finditer(page)],
                'title': t.group(1) if t else None,
                'mailto': [[b(page, m.start()), m.group(1)] for m in MAILTO.finditer(page)],
                'tel': [m.group(1) for m in TEL.finditer(page)],
                'email': [[b(page, m.start()), m.group(0)] for m in EMAIL.finditer(page)]})
json.dump(out, open(sys.argv[2], 'w', encoding='utf-8'))
)PY";

std::vector<std::string> generated_pages() {
  const char* const pieces[] = {
      "<script type=\"application/ld+json\">{\"a\":1}</script>",
      "<SCRIPT TYPE=application/ld+json data-x>[1]</SCRIPT >",
      "<script id=s type='application/ld+json; charset=utf-8'>{\"b\":\"</scrip\"}</script>",
      "<script type=\"text/javascript\">var x = '<title>no</title>';</script>",
      "<script type=\"application/ld+json\">{\"unclosed\":",
      "<scripts type=\"application/ld+json\">x</script>",
      "<script\ntype\n=\n\"application/ld+json\"\n>\n{}\n</script\n>",
      "<title>Rossi Srl | Home</title>",
      "<TITLE lang=it>\n\u00c8 Rossi\n</Title >",
      "<titles>no</titles>",
      "<title>unclosed",
      "<a href=\"mailto:Info@Rossi.it,ordini@rossi.it?subject=x\">m</a>",
      "<a HREF = 'MAILTO:a.b@c-d.it#frag'>m</a>",
      "<a href=\"mailto:\">empty</a>",
      "<a href=\"tel:+39 02 123456\">t</a><a href='TEL:'>x</a>",
      " scrivi a mario.rossi@rossi.it oppure info@rossi.co.uk. ",
      " caff\u00e8@rossi.it x@y.z ab@cd.ef1 ",
      "<p>\u00e8\u00e8 \u2014 testo</p>",
      "<script type=\"application/ld+json\">",
      "</script>",
      "<",
      ">",
  };
  std::vector<std::string> pages;
  unsigned seed = 7;
  for (int p = 0; p < 300; ++p) {
    std::string page;
    const int n = 1 + static_cast<int>(seed % 9);
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      page += pieces[(seed >> 16) % std::size(pieces)];
    }
    pages.push_back(page);
  }
  return pages;
}

TEST(ScoutExtractPatterns, AgreeWithPythonOnGeneratedPages) {
  testing::TempDir dir("extract-patterns");
  const std::vector<std::string> pages = generated_pages();
  json::array input;
  for (const std::string& page : pages) input.emplace_back(page);
  std::ofstream(dir.path() / "pages.json") << json::serialize(input);
  std::ofstream(dir.path() / "oracle.py") << kOracle;
  const std::string cmd = testing::python3() + " '" + (dir.path() / "oracle.py").string() + "' '" +
                          (dir.path() / "pages.json").string() + "' '" + (dir.path() / "out.json").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir.path() / "out.json");
  const json::array expected = json::parse(std::string(std::istreambuf_iterator<char>(in), {})).as_array();
  ASSERT_EQ(expected.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string& page = pages[i];
    const json::object& e = expected[i].as_object();
    SCOPED_TRACE(page);
    json::array blocks;
    for (std::string_view block : _jsonld_blocks(page)) blocks.emplace_back(block);
    EXPECT_EQ(blocks, e.at("jsonld").as_array());
    const auto title = _title_content(page);
    EXPECT_EQ(title ? json::value(json::string(*title)) : json::value(nullptr), e.at("title"));
    json::array mailtos, tels, emails;
    for (const auto& m : mailto_pattern().find_all(page))
      mailtos.push_back(json::array{static_cast<std::int64_t>(m.start()), json::string(m.group(1))});
    for (const auto& m : tel_pattern().find_all(page)) tels.emplace_back(json::string(m.group(1)));
    for (const auto& m : email_pattern().find_all(page))
      emails.push_back(json::array{static_cast<std::int64_t>(m.start()), json::string(m.group())});
    EXPECT_EQ(mailtos, e.at("mailto").as_array());
    EXPECT_EQ(tels, e.at("tel").as_array());
    EXPECT_EQ(emails, e.at("email").as_array());
  }
}

}  // namespace
}  // namespace vokmar::core::scout
