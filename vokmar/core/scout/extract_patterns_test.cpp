// The contact extraction against python3 where python3 is the reference, on generated input: its
// re running the page patterns (every JSON-LD block, the first title, every mailto, tel: and
// address match with its position), json.loads on the attempts a structured-data block is read
// by, and html.unescape in the cleaning of a company-name candidate.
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
#include "vokmar/core/text/json_text.h"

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

// Texts made of `pieces` picked by a fixed pseudo-random sequence, 1 to `most` pieces each.
std::vector<std::string> combinations(const std::vector<std::string>& pieces, int count, int most, unsigned seed) {
  std::vector<std::string> out;
  for (int t = 0; t < count; ++t) {
    std::string text;
    const int n = 1 + static_cast<int>(seed % static_cast<unsigned>(most));
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % pieces.size()];
    }
    out.push_back(text);
  }
  return out;
}

std::vector<std::string> generated_pages() {
  const std::vector<std::string> pieces = {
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
  return combinations(pieces, 300, 9, 7);
}

// Runs `script` on the texts, written as one JSON array to the file named by its first argument;
// the script writes its answers, one per text, as a JSON array to the file named by its second.
json::array python_answers(const char* script, const std::vector<std::string>& texts) {
  testing::TempDir dir("extract-oracle");
  json::array input;
  for (const std::string& text : texts) input.emplace_back(text);
  std::ofstream(dir.path() / "in.json") << json::serialize(input);
  std::ofstream(dir.path() / "oracle.py") << script;
  const std::string cmd = testing::python3() + " '" + (dir.path() / "oracle.py").string() + "' '" +
                          (dir.path() / "in.json").string() + "' '" + (dir.path() / "out.json").string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(dir.path() / "out.json");
  json::parse_options options;
  options.max_depth = text::json::kMaxDepth;
  return json::parse(std::string(std::istreambuf_iterator<char>(in), {}), {}, options).as_array();
}

TEST(ScoutExtractPatterns, AgreeWithPythonOnGeneratedPages) {
  const std::vector<std::string> pages = generated_pages();
  const json::array expected = python_answers(kOracle, pages);
  ASSERT_EQ(expected.size(), pages.size()) << "python3 did not answer";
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
    json::array scanned;
    for (const auto& [start, address] : _email_matches(page))
      scanned.push_back(json::array{static_cast<std::int64_t>(start), json::string(address)});
    EXPECT_EQ(scanned, e.at("email").as_array());
  }
}

// The direct scan for addresses finds what the pattern finds, on texts dense with near misses:
// runs without "@", several "@", domains without a last part of two letters, stray bytes.
TEST(ScoutExtractPatterns, AddressScanFindsThePatternsMatches) {
  const std::vector<std::string> pieces = {"a", "Zb", "9", ".", "..", "-", "_", "%", "+", "@", "@@", "it", "c",
                                           ".i", ".com", "x@y", " ", "<", "\"", "\u00e8", "\xff", "\n", "mailto:"};
  for (const std::string& text : combinations(pieces, 20000, 24, 11)) {
    std::vector<std::pair<std::size_t, std::string_view>> expected;
    for (const auto& m : email_pattern().find_all(text)) expected.emplace_back(m.start(), m.group());
    EXPECT_EQ(_email_matches(text), expected) << text;
  }
}

// python3's side: the block trimmed, then without comment and CDATA markers, then without commas
// before a closing bracket, each tried with json.loads only when its text changed.
constexpr const char* kJsonOracle = R"PY(
import json, re, sys
WRAPPER = re.compile(r'<!--|-->|<!\[CDATA\[|\]\]>')
COMMA = re.compile(r',\s*([}\]])')
def parse(raw):
    first = raw.strip()
    if not first:
        return None
    attempts = [first]
    unwrapped = WRAPPER.sub('', first).strip()
    if unwrapped != first:
        attempts.append(unwrapped)
    without = COMMA.sub(r'\1', unwrapped)
    if without != unwrapped:
        attempts.append(without)
    for a in attempts:
        try:
            return [json.loads(a)]
        except (ValueError, RecursionError):
            pass
    return None
out = [parse(raw) for raw in json.load(open(sys.argv[1], encoding='utf-8'))]
json.dump([None if v is None or v[0] is None else v for v in out], open(sys.argv[2], 'w', encoding='utf-8'))
)PY";

TEST(ScoutExtractPatterns, StructuredDataBlocksParseAsJsonLoadsReadsThem) {
  std::vector<std::string> blocks = {
      R"({"@type":"Organization","name":"Rossi"})",
      "<!-- {\"a\":[1,2]} -->",
      "<![CDATA[{\"a\":1}]]>",
      "<!--{\"a\":{\"b\":1,},}-->",
      "{\"s\":\", }\"}",          // a comma and a brace inside a string: read as written
      "{\"s\":\", }\",}",         // ... and changed by the comma rule when only that attempt reads
      "{\"s\":\"<!--x-->\"}",
      R"({"a":1,"b":2,"a":3})",
      R"({"\u00e8":"\ud83d\ude00 \"q\" \\"})",
      "null", "<!--null-->", "42", "\"text\"", "true", "[]", "{}",
      "\u00a0{\"nbsp\":1}\u00a0", "\u2028{\"ls\":1}\x1f", "\t\r\n{\"ws\":1}\f\v",
      "{\"a\":1} {\"b\":2}", "{broken", "", "   ", "<!---->", "{\"a\":[1,2,\n],}",
      "{\"a\":\"tab\there\"}",     // a raw control character in a string
  };
  std::string deep = "1";
  for (int i = 0; i < 40; ++i) deep = "[" + deep + "]";  // deeper than Boost.JSON's default of 32
  blocks.push_back(deep);
  const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", " ", "\n", "\"k\":", "\"v\"", "1", "null", "true", "<!--", "-->",
      "<![CDATA[", "]]>", "{\"a\":[1,2,],}", "\", }\"", "\u00e8", "\"\u00e8\u20ac\"",
  };
  for (std::string& b : combinations(pieces, 3000, 9, 11)) blocks.push_back(std::move(b));
  const json::array expected = python_answers(kJsonOracle, blocks);
  ASSERT_EQ(expected.size(), blocks.size()) << "python3 did not answer";
  std::size_t read = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto ours = _parse_jsonld_block(blocks[i]);
    if (expected[i].is_null()) {
      EXPECT_FALSE(ours.has_value()) << blocks[i];
      continue;
    }
    ++read;
    ASSERT_TRUE(ours.has_value()) << blocks[i];
    // One serializer on both sides: the same members in the same order.
    EXPECT_EQ(json::serialize(*ours), json::serialize(expected[i].as_array().at(0))) << blocks[i];
  }
  EXPECT_GT(read, 100u);  // the generated blocks are not all unreadable
}

// python3's side of the cleaning: tags to spaces, white space collapsed, html.unescape, white
// space collapsed again, the edge characters stripped.
constexpr const char* kCleanOracle = R"PY(
import html, json, re, sys
EDGE = ' \t\r\n-\u2013\u2014|\u00b7:;,\u00ab\u00bb"\'\u201c\u201d\u2018\u2019'
def clean(s):
    s = re.sub(r'\s+', ' ', re.sub(r'<[^>]*>', ' ', s)).strip()
    s = re.sub(r'\s+', ' ', html.unescape(s)).strip()
    return s.strip(EDGE)
json.dump([clean(s) for s in json.load(open(sys.argv[1], encoding='utf-8'))],
          open(sys.argv[2], 'w', encoding='utf-8'))
)PY";

TEST(ScoutExtractPatterns, CandidatesAreCleanedAsHtmlUnescapeDecodes) {
  const std::vector<std::string> pieces = {
      "Rossi", " ", "Srl", "\u00e9", "&amp;", "&amp", "&AMP;", "&nbsp;", "&nbsp", "&#38;", "&#x26;", "&#X26;",
      "&#0;", "&#x110000;", "&#128;", "&#x80;", "&#x9F;", "&notit;", "&not", "&lt;b&gt;", "<b>", "</b>", "<",
      ">", "&#xD800;", "&#65", "&#;", "&;", "&", "&ampx", "&#9;", "&#x2014;", "\u2014", "|", "\u00ab", "\u00bb",
      "\u00a0", "\u2003", "\t", "-", "&eacute;", "&Eacute", "&quot;", "'", "&apos;", "&#39;", "&#x20;",
      "&frac12;", "&fjlig;", "&NotNestedGreaterGreater;", "&#1114111;", "&#13;", "&#x0d;", "\u00b7", "&middot;",
      "&laquo;", "&#8212;", "&#00000000000000000065;", "&#xfffe;", "&#1;", "&#x7f;", "&zwnj;", ":", "\u201c",
  };
  const std::vector<std::string> texts = combinations(pieces, 4000, 8, 5);
  const json::array expected = python_answers(kCleanOracle, texts);
  ASSERT_EQ(expected.size(), texts.size()) << "python3 did not answer";
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(_clean_candidate(texts[i]), std::string_view(expected[i].as_string())) << texts[i];
}

}  // namespace
}  // namespace vokmar::core::scout
