/*
 * Checks the robots reader on verdicts and on the values behind them. One test replays a recorded
 * table of answers, every address against every robots text in it; a second covers small files on
 * which this reader has its own reading. The last two look below the verdicts, at the parsed
 * groups and at the normalised paths and agent tokens, so that a wrong verdict can be traced to
 * parsing or to normalising.
 */
#include "vokmar/core/scout/robots.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vokmar/core/errors.h"

namespace vokmar::core::scout {
namespace {

// Matching sees only "vokmarscout", the lower-cased part before the first "/"; the version and the
// address in brackets play no part.
constexpr const char* kAgent = "VokmarScout/1.0 (+https://vokmar.example/bot)";

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/scout/" + name, std::ios::binary);
  // An ASSERT macro returns without a value and would not compile in a function that returns a
  // string. After a failed open the text is empty, and parsing it as JSON throws.
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Python's urllib.robotparser (parse over str.splitlines, then can_fetch) on hand-written and
// generated files whose constructs both readings share (tests/data/scout/make_robots_expected.py).
TEST(ScoutRobots, AgreesWithPythonWhereTheRulesAgree) {
  const boost::json::object data = boost::json::parse(read_file("robots_expected.json")).as_object();
  std::vector<std::string> urls;
  for (const auto& u : data.at("urls").as_array()) urls.emplace_back(u.as_string());
  const auto& cases = data.at("cases").as_array();
  // Keeps a truncated data file from passing with few or no comparisons.
  ASSERT_GT(cases.size(), 300u);
  for (const auto& value : cases) {
    const auto& c = value.as_object();
    const std::string text(c.at("robots").as_string());
    const std::string agent(c.at("agent").as_string());
    const RobotsRules rules = parse_robots_text(text);
    const auto& allowed = c.at("allowed").as_array();
    // Must stop the test on a mismatch, because the loop below indexes allowed by the positions of
    // urls.
    ASSERT_EQ(allowed.size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i)
      EXPECT_EQ(robots_can_fetch(rules, agent, urls[i]), allowed[i].as_bool())
          << "robots:\n" << text << "\nagent: " << agent << "\nurl: " << urls[i];
  }
}

struct Case {
  const char* robots;
  const char* url;
  bool allowed;
};

// Where this reader and Python's differ, this reader is right: a query's "=" and "&" (and a
// path's "?") compare encoded and unencoded as different characters, a rule "*" alone is a
// literal path, and "%" in an agent name is not decoded.
TEST(ScoutRobots, ReadsQueriesStarsAndAgentsItsOwnWay) {
  // In the first row the rule stays "/cerca?q%3D1" while the address gives "/cerca?q=1", so no
  // prefix matches and the fetch is allowed. A rule "*" becomes "%2A", which cannot begin a path
  // that starts with "/". In the last two rows the encoded agent name is not found in the token
  // and the default group forbids, while the plain name is found and wins although the default
  // group comes first.
  const Case cases[] = {
      {"User-agent: *\nDisallow: /cerca?q%3D1\n", "https://z.it/cerca?q=1", true},
      {"User-agent: *\nDisallow: /cerca?q=1\n", "https://z.it/cerca?q%3D1", true},
      {"User-agent: *\nDisallow: /cerca?q=1\n", "https://z.it/cerca?q=1", false},
      {"User-agent: *\nDisallow: /cerca?a%26b\n", "https://z.it/cerca?a&b", true},
      {"User-agent: *\nDisallow: /cerca?a&b\n", "https://z.it/cerca?a%26b", true},
      {"User-agent: *\nDisallow: /cerca?a%26b\n", "https://z.it/cerca?a%26b", false},
      {"User-agent: *\nDisallow: /cerca?q=caf%C3%A9\n", "https://z.it/cerca?q=café", false},
      {"User-agent: *\nDisallow: /cerca?q=%7e\n", "https://z.it/cerca?q=~x", false},
      {"User-agent: *\nDisallow: /a?b\n", "https://z.it/a%3Fb", true},
      {"User-agent: *\nDisallow: /a%3Fb\n", "https://z.it/a?b", true},
      {"User-agent: *\nDisallow: /a%3Fb\n", "https://z.it/a%3fb", false},
      {"User-agent: *\nDisallow: *\n", "https://z.it/", true},
      {"User-agent: *\nDisallow: *\n", "https://z.it/*", true},
      {"User-agent: *\nDisallow: /*\n", "https://z.it/*", false},
      {"User-agent: *\nDisallow: /x$\n", "https://z.it/x", true},
      {"User-agent: *\nDisallow: /\n\nUser-agent: vokmar%53cout\nAllow: /\n", "https://z.it/", false},
      {"User-agent: *\nDisallow: /\n\nUser-agent: vokmarscout\nAllow: /\n", "https://z.it/", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(robots_can_fetch(parse_robots_text(c.robots), kAgent, c.url), c.allowed)
        << c.robots << " " << c.url;
}

TEST(ScoutRobots, ParsesGroupsDefaultAndSitemapsAsWritten) {
  const RobotsRules rules = parse_robots_text(
      "Sitemap: https://www.z.it/sitemap%20pagine.xml\n"
      "User-agent: OtherBot\nUser-agent: scout\nDisallow: /a\nAllow: /b\n"
      "User-agent: *\nDisallow: /\n\n"
      "User-agent: *\nAllow: /\n\n"
      "User-agent: lost\n\n"
      "User-agent: kept\nCrawl-delay: 3\n"
      "  Sitemap :  /relative.xml  \n"
      "Disallow:\n");
  RobotsRules want;
  // "Allow: /b" is followed directly by an agent line, which closes the first group. "lost" has no
  // entries and disappears. The Sitemap line inside "kept" does not end that group, so the empty
  // disallow after it still counts and becomes the rule with an empty path that allows.
  want.groups = {{{"OtherBot", "scout"}, {{"/a", false}, {"/b", true}}}, {{"kept"}, {{"", true}}}};
  want.default_group = RobotsGroup{{"*"}, {{"/", false}}};
  want.sitemaps = {"https://www.z.it/sitemap%20pagine.xml", "/relative.xml"};
  EXPECT_EQ(rules, want);
  EXPECT_EQ(parse_robots_text(""), RobotsRules{});
  // The text has a colon, but what stands before it is no known field, so the line is ignored.
  EXPECT_EQ(parse_robots_text("<html><p>Pagina: non trovata</p></html>"), RobotsRules{});
}

TEST(ScoutRobots, NormalisesPathsAndAgents) {
  // "%2f" decodes to "/", which is left unencoded, so it equals a written slash. "%zz" is no valid
  // escape, so its "%" is itself encoded as "%25".
  const std::pair<const char*, const char*> paths[] = {
      {"/caf%C3%A9", "/caf%C3%A9"},   {"/café", "/caf%C3%A9"},       {"/%7euser", "/~user"},
      {"/a b", "/a%20b"},             {"/a%2fb", "/a/b"},             {"/q?a=1&b=%3d", "/q?a=1&b=%3D"},
      {"/q?x y=é&", "/q?x%20y=%C3%A9&"}, {"/q?a?b", "/q?a%3Fb"},     {"", ""},
      {"/%zz", "/%25zz"},             {"/*.pdf", "/%2A.pdf"},         {"/x?", "/x?"},
  };
  for (const auto& [in, want] : paths) EXPECT_EQ(robots_normalize_path(in), want) << in;
  EXPECT_EQ(robots_product_token(kAgent), "vokmarscout");
  EXPECT_EQ(robots_product_token("NoSlash Agent"), "noslash agent");
  // The address is split before any group is looked at, so even empty rules, which would allow
  // everything, do not prevent the exception.
  EXPECT_THROW(robots_can_fetch(RobotsRules{}, kAgent, "http://[::1/x"), ValueError);
}

}  // namespace
}  // namespace vokmar::core::scout
