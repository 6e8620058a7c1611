/*
 * Checks the link functions against a JSON file of expected results and against tables written out
 * here. The first tests take cases from expected(), which parses the file once and shares it
 * between them; groups_of turns both an Anchor and a regex match into the same JSON shape, so that
 * one expected list serves both. Later tests follow one page through base, candidates, scores and
 * selection, then take functions alone with their edge cases. The build must define
 * VOKMAR_TEST_DATA_DIR, and the data files must lie in its scout directory.
 */
#include "vokmar/core/scout/links.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "vokmar/core/errors.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {
namespace {

// Binary mode keeps the bytes as stored, which matters because anchors are compared by byte
// offset. A file that cannot be opened is reported but does not stop the function, which then
// returns an empty string.
std::string read_file(const std::string& name) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/scout/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const boost::json::object& expected() {
  // Built on the first call and kept until the program ends, so references into it stay valid in
  // the tests. An empty text, as read_file returns after a failed open, makes parse throw.
  static const boost::json::object data = boost::json::parse(read_file("links_expected.json")).as_object();
  return data;
}

std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// [start, end] per group, null for an unset one, as the python3 script writes them.
boost::json::array groups_of(const Anchor& a) {
  auto span = [](std::size_t s, std::size_t e) { return boost::json::array{s, e}; };
  boost::json::array out{span(a.start, a.end)};
  // An href fills just one of the three places. `<a href='x'>T</a>` gives
  // [[0,17],null,[9,10],null,[12,13]]: the whole match, no double-quoted value, the single-quoted
  // x, no unquoted value, the text.
  for (int g = 1; g <= 3; ++g) {
    if (a.href_group == g) out.push_back(span(a.href_start, a.href_end));
    else out.push_back(nullptr);
  }
  out.push_back(span(a.text_start, a.text_end));
  return out;
}

boost::json::array groups_of(const text::regex::Match& m) {
  boost::json::array out;
  for (std::size_t g = 0; g <= 4; ++g) {
    if (m.matched(g)) out.push_back(boost::json::array{m.start(g), m.end(g)});
    else out.push_back(nullptr);
  }
  return out;
}

// The walk and the pattern give python3's matches, with every group, on the worked example and on
// generated pages (see tests/data/scout/make_links_expected.py).
TEST(ScoutLinks, AnchorsAgreeWithPython) {
  const auto& pages = expected().at("anchors").as_array();
  // Stops the test when the data file has too few pages, since the loop below would otherwise pass
  // without checking much.
  ASSERT_GT(pages.size(), 150u);
  for (const auto& value : pages) {
    const auto& page = value.as_object();
    const std::string html = str(page.at("html"));
    SCOPED_TRACE(text::py_repr(html.substr(0, 300)));
    const auto& want = page.at("matches").as_array();
    boost::json::array walked, matched;
    for (const Anchor& a : find_anchors(html)) walked.push_back(groups_of(a));
    for (const auto& m : anchor_re().find_all(html)) matched.push_back(groups_of(m));
    // Comparing the serialised text prints both lists whole on a failure, and it does not matter
    // that one side holds unsigned numbers and the parsed side signed ones.
    EXPECT_EQ(boost::json::serialize(walked), boost::json::serialize(want));
    EXPECT_EQ(boost::json::serialize(matched), boost::json::serialize(want));
  }
}

TEST(ScoutLinks, WordsAgreeWithPython) {
  for (const auto& value : expected().at("words").as_array()) {
    const auto& pair = value.as_array();
    EXPECT_EQ(_words(str(pair[0])), str(pair[1])) << text::py_repr(str(pair[0]));
  }
  EXPECT_EQ(_words("Chi_Siamo &amp; Team"), "chi siamo team");
  EXPECT_EQ(_words("about-us.html"), "about us html");
  EXPECT_EQ(_words("Il&nbsp;team"), "il team");
  EXPECT_EQ(_words("Contatti--Sede/Milano"), "contatti sede milano");
}

TEST(ScoutLinks, MarkerPatternsAgreeWithPython) {
  for (const auto& value : expected().at("markers").as_array()) {
    const auto& entry = value.as_object();
    const std::string name = str(entry.at("pattern"));
    // A name other than "high" or "medium" selects the drop pattern, so an entry with an unknown
    // name is tested against that one.
    const text::regex::Regex& re = name == "high" ? high_re() : name == "medium" ? medium_re() : drop_re();
    for (const auto& row : entry.at("matches").as_array()) {
      const std::string subject = str(row.as_array()[0]);
      boost::json::array got;
      // Offsets are compared, not just the presence of a match, so the order of the alternatives
      // counts too: "contact us" gives the span [0,10], but would give [0,7] if "contact" stood
      // first.
      for (const auto& m : re.find_all(subject)) got.push_back(boost::json::array{m.start(), m.end()});
      EXPECT_EQ(boost::json::serialize(got), boost::json::serialize(row.as_array()[1])) << name << " " << subject;
    }
  }
}

TEST(ScoutLinks, MarkerVocabularies) {
  EXPECT_EQ(HIGH_MARKERS.size(), 26u);
  EXPECT_EQ(MEDIUM_MARKERS.size(), 6u);
  EXPECT_EQ(DROP_MARKERS.size(), 20u);
  EXPECT_EQ(DROP_EXTENSIONS.size(), 17u);
  EXPECT_EQ(NON_PAGE_SCHEMES.size(), 6u);
  // Markers become distinct phrases (chi-siamo and chi_siamo are one), longest first.
  auto alternatives = [](const text::regex::Regex& re) {
    // Takes a pattern apart again: cuts off the fixed head and tail, then splits the rest at each
    // unescaped "|".
    std::string inner = re.pattern();
    const std::string head = "(?<!\\w)(?:", tail = ")(?!\\w)";
    EXPECT_TRUE(inner.starts_with(head) && inner.ends_with(tail)) << inner;
    inner = inner.substr(head.size(), inner.size() - head.size() - tail.size());
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      // A backslash is dropped and the character after it taken literally, so an escaped "|" would
      // not split a phrase.
      if (inner[i] == '\\') out.back() += inner[++i];
      else if (inner[i] == '|') out.emplace_back();
      else out.back() += inner[i];
    }
    return out;
  };
  for (const auto* re : {&high_re(), &medium_re(), &drop_re()}) {
    const std::vector<std::string> words = alternatives(*re);
    for (std::size_t i = 1; i < words.size(); ++i)
      EXPECT_GE(text::length(words[i - 1]), text::length(words[i])) << re->pattern();
  }
  EXPECT_EQ(alternatives(high_re()).size(), 25u);
  // Four phrases have ten characters: "contact us", "contattaci", "leadership" and "management".
  // The stable sort keeps their order in HIGH_MARKERS, so "contact us" leads.
  EXPECT_EQ(alternatives(high_re()).front(), "contact us");
  EXPECT_EQ(alternatives(medium_re()).size(), 6u);
  EXPECT_EQ(alternatives(drop_re()).size(), 20u);
}

// The worked example: the site base, then the fifteen anchors of the home page.
TEST(ScoutLinks, WorkedExample) {
  const SiteBase base = _normalize_base(" www.Zambrin-Impianti.it/chi-siamo ");
  EXPECT_EQ(base.origin, "https://www.Zambrin-Impianti.it");
  EXPECT_EQ(base.domain, "zambrin-impianti.it");

  const std::string s = "https://www.zambrin-impianti.it";
  const std::string html = read_file("home_page.html");
  const std::vector<Candidate> candidates = _candidates_from_links(html, s + "/", base.domain);
  // Document order, not score order: the 2 of "/dove-siamo" stands before the 3 of "/pagina-7".
  // The twelfth anchor would score 3 too, but its key equals that of the first, so it is left out.
  const std::vector<Candidate> want = {
      {s + "/chi-siamo/", 3, "zambrin-impianti.it/chi-siamo"},          // #1
      {s + "/contatti.html", 3, "zambrin-impianti.it/contatti.html"},   // #2, from its path
      {s + "/CONTATTI.html", 3, "zambrin-impianti.it/CONTATTI.html"},   // #5, a key of its own
      {s + "/dove-siamo", 2, "zambrin-impianti.it/dove-siamo"},         // #6
      {s + "/pagina-7", 3, "zambrin-impianti.it/pagina-7"},             // #10, from its anchor text
      {s + "/lo-studio", 3, "zambrin-impianti.it/lo-studio"},           // #13
      {s + "/studio", 2, "zambrin-impianti.it/studio"},                 // #14
  };
  EXPECT_EQ(candidates, want);
  // No candidate has the excluded key, so all seven stay. The two with score 2 move behind the
  // five with score 3, and each group keeps its document order.
  EXPECT_EQ(_select(candidates, {"zambrin-impianti.it"}),
            (std::vector<std::string>{s + "/chi-siamo/", s + "/contatti.html", s + "/CONTATTI.html", s + "/pagina-7",
                                      s + "/lo-studio", s + "/dove-siamo", s + "/studio"}));

  // The outcome of each anchor on its own.
  struct Row {
    std::string href;
    std::string text;
    std::optional<std::string> canonical;
    int score;
  };
  const std::string d = base.domain;
  for (const Row& r : std::vector<Row>{
           {"/chi-siamo/", "Chi siamo", s + "/chi-siamo/", 3},
           {"contatti.html#form", "Scrivici", s + "/contatti.html", 3},
           {"/news/contatti-stampa", "Contatti stampa", s + "/news/contatti-stampa", 0},
           {"https://shop.zambrin-impianti.it/prodotti", "Shop", "https://shop.zambrin-impianti.it/prodotti", 0},
           {"/CONTATTI.html?lang=it", "Contatti", s + "/CONTATTI.html", 3},
           {"/dove-siamo", "Dove <b>siamo</b>", s + "/dove-siamo", 2},
           {"mailto:info@zambrin-impianti.it", "Email", std::nullopt, 0},
           {"https://altro-sito.it/contatti", "Partner", std::nullopt, 0},
           {"/brochure.PDF", "Il team", s + "/brochure.PDF", 0},
           {"/pagina-7", "Il&nbsp;team", s + "/pagina-7", 3},
           {"/privacy", "Privacy e contatti", s + "/privacy", 0},
           {"//zambrin-impianti.it/chi-siamo", "About", "https://zambrin-impianti.it/chi-siamo", 3},
           {"/lo-studio", "Lo studio", s + "/lo-studio", 3},
           {"/studio", "Studio", s + "/studio", 2},
           {"/servizi", "Servizi", s + "/servizi", 0},
       }) {
    const std::optional<std::string> canonical = _canonical_page_url(r.href, s + "/", d);
    EXPECT_EQ(canonical, r.canonical) << r.href;
    // A discarded link has no path to score, so the score in its row is not checked.
    if (canonical) {
      const std::string path = canonical->substr(canonical->find('/', 8));
      EXPECT_EQ(_score(path, r.text), r.score) << r.href;
    }
  }
  EXPECT_EQ(_norm_key("https://zambrin-impianti.it/chi-siamo"), _norm_key(s + "/chi-siamo/"));
}

TEST(ScoutLinks, Scores) {
  struct Case {
    const char* path;
    const char* text;
    int score;
  };
  // "/teamwork" gives 0 because a marker must be a whole word, while "contact usage" gives 3:
  // "contact us" fails before "age", but "contact" alone fits. "/team%2Fblog" is decoded to two
  // words and falls to "blog"; "/%ZZteam" has no valid escape, so "zzteam" stays one word and
  // matches nothing.
  for (const Case& c : {
           Case{"/contatti", "Leggi il blog", 0},
           Case{"/news/contatti", "", 0},
           Case{"/Contatti.PDF", "", 0},
           Case{"/contatti.pdf.html", "", 3},
           Case{"/teamwork", "", 0},
           Case{"/il-team", "", 3},
           Case{"/Azienda_Storia", "", 3},
           Case{"/societ%C3%A0", "", 2},
           Case{"/societ%C3%A0.pdf", "", 0},
           Case{"/x", "Chi _ siamo", 3},
           Case{"/chi_-siamo", "", 3},
           Case{"/x", "<span>Contatti</span>", 3},
           Case{"/x", "Chi&nbsp;siamo", 3},
           Case{"/x", "contact-us", 3},
           Case{"/x", "contact usage", 3},
           Case{"/x", "", 0},
           Case{"/studio", "Team", 3},
           Case{"/studio", "Servizi", 2},
           Case{"/wp-content/team", "", 0},
           Case{"/team%2Fblog", "", 0},
           Case{"/%ZZteam", "", 0},
           Case{"/%20team", "", 3},
           Case{"/team.JPEG", "Team", 0},
           Case{"/dove-siamo", "Tags", 0},
       }) {
    EXPECT_EQ(_score(c.path, c.text), c.score) << c.path << " | " << c.text;
  }
}

TEST(ScoutLinks, SiteBase) {
  struct Case {
    const char* base;
    const char* origin;
    const char* domain;
  };
  for (const Case& c : {
           Case{"", "https://", ""},
           Case{"   ", "https://", ""},
           Case{"https://www.Zambrin.it", "https://www.Zambrin.it", "zambrin.it"},
           Case{"http://zambrin.it/x?y#z", "http://zambrin.it", "zambrin.it"},
           Case{"zambrin.it:8080/x", "https://zambrin.it:8080", "zambrin.it:8080"},
           Case{"HTTPS://Zambrin.it", "https://HTTPS:", "https:"},
           Case{"https://user@www.zambrin.it", "https://user@www.zambrin.it", "user@www.zambrin.it"},
           Case{"www.www.zambrin.it", "https://www.www.zambrin.it", "www.zambrin.it"},
           Case{"blog.zambrin.it", "https://blog.zambrin.it", "blog.zambrin.it"},
       }) {
    const SiteBase b = _normalize_base(c.base);
    EXPECT_EQ(b.origin, c.origin) << c.base;
    EXPECT_EQ(b.domain, c.domain) << c.base;
  }
  EXPECT_THROW(_normalize_base("https://[zambrin.it"), ValueError);
}

TEST(ScoutLinks, SameDomain) {
  struct Case {
    const char* host;
    const char* domain;
    bool same;
  };
  // A suffix counts only after a dot: "shop.zambrin.it" passes, "altrozambrin.it" does not. The
  // relation has one direction, so the parent "zambrin.it" is not part of "blog.zambrin.it". Two
  // empty texts are equal, but "x" with an empty domain fails because its last character is not a
  // dot.
  for (const Case& c : {
           Case{"zambrin.it", "zambrin.it", true},
           Case{"WWW.Zambrin.IT", "zambrin.it", true},
           Case{"shop.zambrin.it", "zambrin.it", true},
           Case{"www.shop.zambrin.it", "zambrin.it", true},
           Case{"zambrin.it", "blog.zambrin.it", false},
           Case{"shop.zambrin.it", "blog.zambrin.it", false},
           Case{"altrozambrin.it", "zambrin.it", false},
           Case{"zambrin.it.evil.com", "zambrin.it", false},
           Case{"zambrin.it", "zambrin.it:8080", false},
           Case{"", "", true},
           Case{"x", "", false},
       }) {
    EXPECT_EQ(_same_domain(c.host, c.domain), c.same) << c.host << " / " << c.domain;
  }
}

TEST(ScoutLinks, KeysAndCanonicalLinks) {
  struct KeyCase {
    const char* url;
    const char* key;
  };
  for (const KeyCase& c : {
           KeyCase{"https://www.zambrin.it/Contatti/", "zambrin.it/Contatti"},
           KeyCase{"http://Zambrin.it/contatti?x=1#y", "zambrin.it/contatti"},
           KeyCase{"https://zambrin.it", "zambrin.it"},
           KeyCase{"https://zambrin.it///", "zambrin.it"},
           KeyCase{"https://zambrin.it:443/contatti", "zambrin.it:443/contatti"},
           KeyCase{"https://zambrin.it/index.html", "zambrin.it/index.html"},
           KeyCase{"https://zambrin.it/societ%C3%A0", "zambrin.it/societ%C3%A0"},
       }) {
    EXPECT_EQ(_norm_key(c.url), c.key) << c.url;
  }

  // The base has a directory in its path, so the rows show how relative links resolve: "team.html"
  // lands in "/chi-siamo/" and "../contatti/" one level above it.
  const std::string page = "https://www.zambrin.it/chi-siamo/index.html";
  struct LinkCase {
    const char* href;
    std::optional<std::string> canonical;
  };
  for (const LinkCase& c : std::vector<LinkCase>{
           {"", std::nullopt},
           {"  ", std::nullopt},
           {"#top", std::nullopt},
           {" &#35;top", std::nullopt},
           {"MAILTO:x@zambrin.it", std::nullopt},
           {"Tel:+39", std::nullopt},
           {"javascript:void(0)", std::nullopt},
           {"data:text/html,x", std::nullopt},
           {"sms:1", std::nullopt},
           {"fax:1", std::nullopt},
           {"ftp://zambrin.it/x", std::nullopt},
           {"https://altro.it/contatti", std::nullopt},
           {"http:///x", std::nullopt},
           {"http://[x", std::nullopt},
           {"http://zambrin]/x", std::nullopt},
           {"https://[::1]/x", std::nullopt},
           {"team.html", "https://www.zambrin.it/chi-siamo/team.html"},
           {"../contatti/?a=1#b", "https://www.zambrin.it/contatti/"},
           {" /a&amp;b ", "https://www.zambrin.it/a&b"},
           {"?q=1", "https://www.zambrin.it/chi-siamo/index.html"},
           {"HTTP://Shop.Zambrin.IT", "http://Shop.Zambrin.IT/"},
           {"https://zambrin.it:443/contatti", "https://zambrin.it:443/contatti"},
           {"https://user:pw@zambrin.it/x", "https://user:pw@zambrin.it/x"},
           {"/Societ%C3%A0/", "https://www.zambrin.it/Societ%C3%A0/"},
           {"/index.html", "https://www.zambrin.it/index.html"},
       }) {
    EXPECT_EQ(_canonical_page_url(c.href, page, "zambrin.it"), c.canonical) << c.href;
  }
  // A site based at a subdomain treats its parent domain as another site.
  EXPECT_EQ(_canonical_page_url("https://zambrin.it/team", "https://blog.zambrin.it/", "blog.zambrin.it"),
            std::nullopt);
  // A domain with a port matches no host name.
  EXPECT_EQ(_canonical_page_url("/team", "https://zambrin.it:8080/", "zambrin.it:8080"), std::nullopt);
}

TEST(ScoutLinks, CandidatesOfAPage) {
  const std::string base = "https://www.zambrin.it/";
  // Treats the HTML as the home page of one site and keeps address and score only; keys show up
  // indirectly, through the links that are missing.
  auto urls = [&](const std::string& html) {
    std::vector<std::pair<std::string, int>> out;
    for (const Candidate& c : _candidates_from_links(html, base, "zambrin.it")) out.emplace_back(c.url, c.score);
    return out;
  };
  using List = std::vector<std::pair<std::string, int>>;

  // One refused href costs only itself.
  EXPECT_EQ(urls(R"(<a href="/team">Team</a><a href="http://[x">Contatti</a><a href='https://zambrin]/'>Chi siamo</a>)"
                 R"(<a href="/contatti">Contatti</a>)"),
            (List{{base + "team", 3}, {base + "contatti", 3}}));
  // Other forms of one page repeat the first; the first's scheme and host stay.
  EXPECT_EQ(urls(R"(<a href="http://zambrin.it/team/">Team</a><a href="https://www.zambrin.it/team?x#y">Team</a>)"
                 R"(<a href="//zambrin.it/team">Team</a>)"),
            (List{{"http://zambrin.it/team/", 3}}));
  // A vetoed first occurrence leaves the key free for a later one.
  EXPECT_EQ(urls(R"(<a href="/pagina">News</a><a href="/pagina">Staff</a><a href="/pagina">Studio</a>)"),
            (List{{base + "pagina", 3}}));
  // The first scoring link of a key wins, whatever later ones score.
  EXPECT_EQ(urls(R"(<a href="/pagina">Studio</a><a href="/pagina">Staff</a>)"), (List{{base + "pagina", 2}}));
  // A port gives a key of its own.
  EXPECT_EQ(urls(R"(<a href="https://zambrin.it:443/contatti">C</a><a href="https://zambrin.it/contatti">C</a>)"),
            (List{{"https://zambrin.it:443/contatti", 3}, {"https://zambrin.it/contatti", 3}}));
  // An anchor without its closing tag runs to the next one: the anchors inside are its text.
  EXPECT_EQ(urls(R"(<a href="/servizi">Servizi <a href="/team">Team</a> <a href="/studio">Studio</a>)"),
            (List{{base + "servizi", 3}, {base + "studio", 2}}));
  // Default page names are not folded.
  EXPECT_EQ(urls(R"(<a href="/index.html">Team</a><a href="/">Team</a>)"),
            (List{{base + "index.html", 3}, {base, 3}}));
  // Neither this page nor the next has a closing tag, so the walk returns before it looks for an
  // href.
  EXPECT_TRUE(urls("").empty());
  EXPECT_TRUE(urls("<a href=\"/team\">Team").empty());
}

TEST(ScoutLinks, AnchorsOfAHostilePage) {
  // Thousands of anchors that are never closed, then one that is.
  std::string html;
  for (int i = 0; i < 20000; ++i) html += "<a href=\"/p" + std::to_string(i) + "\">Pagina ";
  html += "<a href=\"/team\">Team</a>";
  const std::vector<Anchor> anchors = find_anchors(html);
  // The first "<a" takes everything up to the only closing tag as its text, so the later ones lie
  // inside its match and are skipped; hence the offset 0, the href "/p0" and an end at the page's
  // end.
  ASSERT_EQ(anchors.size(), 1u);
  EXPECT_EQ(anchors[0].start, 0u);
  EXPECT_EQ(html.substr(anchors[0].href_start, anchors[0].href_end - anchors[0].href_start), "/p0");
  EXPECT_EQ(anchors[0].end, html.size());
}

TEST(ScoutLinks, Selection) {
  auto cand = [](const std::string& name, int score) {
    return Candidate{"https://z.it/" + name, score, "z.it/" + name};
  };
  EXPECT_TRUE(_select({}, {}).empty());
  // The exclusion is by key: the listed texts have no scheme, so they equal no candidate's
  // address.
  EXPECT_TRUE(_select({cand("a", 3), cand("b", 2)}, {"z.it/a", "z.it/b"}).empty());
  EXPECT_EQ(_select({cand("a", 2), cand("b", 3), cand("c", 2), cand("d", 3)}, {}),
            (std::vector<std::string>{"https://z.it/b", "https://z.it/d", "https://z.it/a", "https://z.it/c"}));
  // Same key as the first candidate, but another address and a higher score. The first is still
  // the one returned, because repeats are dropped before the sort.
  Candidate repeated = cand("a", 3);
  repeated.url = "https://z.it/a/";
  EXPECT_EQ(_select({cand("a", 2), repeated}, {}), (std::vector<std::string>{"https://z.it/a"}));

  std::vector<Candidate> many;
  // Odd numbers score 3 and even ones 2, seven of each. The twelve places take all seven odd ones
  // and then 0, 2, 4, 6 and 8; 10 and 12 fall away.
  for (int i = 0; i < 14; ++i) many.push_back(cand(std::to_string(i), i % 2 == 0 ? 2 : 3));
  const std::vector<std::string> chosen = _select(many, {});
  ASSERT_EQ(chosen.size(), MAX_DISCOVERED);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(chosen[i], "https://z.it/" + std::to_string(2 * i + 1));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(chosen[7 + i], "https://z.it/" + std::to_string(2 * i));
}

}  // namespace
}  // namespace vokmar::core::scout
