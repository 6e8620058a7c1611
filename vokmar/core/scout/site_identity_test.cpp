/*
 * Checks how a site's name is chosen, using tables of in-memory pages and expected strings. The
 * helpers come first, on their own: the strength given to a candidate, the length of a URL's path
 * and the content of the site name's meta tag. The last table runs the whole choice, where those
 * strengths and lengths decide the winner, so a changed rule in a helper can fail both there and
 * in its own test.
 */
#include "vokmar/core/scout/site_identity.h"

#include <gtest/gtest.h>

namespace vokmar::core::scout {
namespace {

FetchedPage page(std::string url, std::string html, int status = 200) { return {std::move(url), status, std::move(html)}; }

// The domain is copied into its field, not moved, because the next initializer still reads it to
// build the URL.
CandidateCompany company(std::string name, std::string domain = "valmarinimpianti.it") {
  return {.name = std::move(name), .domain = domain, .url = "https://" + domain};
}

std::string org_page(const std::string& org_json) {
  return R"(<script type="application/ld+json">)" + org_json + "</script>";
}

// The label is the domain without its ending. One added "a" takes "Impianti elettrici Torino" from
// plain to weak. A legal form makes a name strong though it shares nothing with the label, and
// "Valmarin", which begins the label, is strong without one.
TEST(ScoutSiteIdentity, Strengths) {
  const std::pair<const char*, int> cases[] = {
      {"Impianti elettrici civili e industriali", 0},
      {"Impianti elettrici Torino", 1},
      {"Impianti elettrici a Torino", 0},
      {"Officina 21 S.p.A.", 2},
      {"Valmarin", 2},
  };
  for (const auto& [text, strength] : cases) EXPECT_EQ(_identity_strength(text, "valmarinimpianti"), strength) << text;
  // 10 counts "/chi-siamo" with its leading slash and without the trailing one.
  EXPECT_EQ(_page_path_length("https://x.it/chi-siamo/"), 10u);
  EXPECT_EQ(_page_path_length(" https://x.it/?q=1#f "), 0u);
  // The bracket is never closed, so no path can be split off and all 13 characters count.
  EXPECT_EQ(_page_path_length("http://[::1/x"), 13u);
}

TEST(ScoutSiteIdentity, OgSiteName) {
  EXPECT_EQ(_og_site_name("<META NAME=og:site_name CONTENT='Valmarin Impianti'>"), "Valmarin Impianti");
  EXPECT_EQ(_og_site_name(R"(<meta content="Rossi &amp; Figli" property="og:site_name">)"), "Rossi & Figli");
  // The first tag with a quoted content settles the result even when that content is empty, so
  // "Later" is not reached. An unquoted content, as in the next check, is passed over.
  EXPECT_EQ(_og_site_name(R"(<meta property="og:site_name" content=""><meta property="og:site_name" content="Later">)"), "");
  EXPECT_EQ(_og_site_name(R"(<meta property="og:site_name" content=Bare><meta property="og:site_name" content="Next">)"),
            "Next");
  EXPECT_EQ(_og_site_name(R"(<meta property="og:title" content="Title">)"), "");
}

TEST(ScoutSiteIdentity, Choice) {
  // The mail address on the site's own domain verifies this organisation, which lets its name beat
  // a strong title.
  const std::string verified = org_page(R"({"@type":"Organization","name":"Valmarin Group","email":"info@valmarinimpianti.it"})");
  // A social profile does not tie the organisation to the domain, so "Alfa Beta" stays plain (1)
  // and loses to the strong search result (2).
  const std::string social = org_page(R"({"@type":"Organization","name":"Alfa Beta","sameAs":"https://facebook.com/x"})");
  const std::string brand = org_page(R"({"@type":"Product","brand":{"@type":"Organization","name":"Other Brand Srl"}})");
  struct Case {
    const char* name;
    std::vector<FetchedPage> pages;
    CandidateCompany company;
    std::string expected;
  };
  // Two cases need tracing. "Valmarin" and "Valmarin Impianti Srl" are both strong, and the
  // organisation wins as the more reliable source. The path "/a" (2) is shorter than "/a/b" (4),
  // so "Eta" wins although its page comes second.
  const Case cases[] = {
      {"no pages, acceptable result", {}, company("Valmarin Impianti"), "Valmarin Impianti"},
      {"no pages, nothing acceptable", {}, company("Home"), "Valmarinimpianti"},
      {"empty domain, nothing acceptable", {}, company("Home", ""), ""},
      {"verified organisation wins", {page("https://valmarinimpianti.it/", "<title>Valmarin Impianti Srl</title>" + verified)},
       company("Valmarin Impianti"), "Valmarin Group"},
      {"unverified organisation computed", {page("https://valmarinimpianti.it/", "<title>Valmarin Impianti Srl</title>" +
                                                 org_page(R"({"@type":"Organization","name":"Valmarin"})"))},
       company("x"), "Valmarin"},
      {"a brand never counts", {page("https://valmarinimpianti.it/p", brand)}, company("Valmarin Impianti"), "Valmarin Impianti"},
      {"social hint not verified, plain", {page("https://valmarinimpianti.it/", social)}, company("Valmarin Impianti"),
       "Valmarin Impianti"},
      {"home first even if fetched last",
       {page("https://valmarinimpianti.it/contatti", "<title>Contatti Alfa</title>"),
        page("https://valmarinimpianti.it/", "<title>Beta Gamma</title>")},
       company("Home"), "Beta Gamma"},
      {"only the first titled page", {page("https://valmarinimpianti.it/", "<title>Home</title>"),
                                      page("https://valmarinimpianti.it/chi", "<title>Valmarin Impianti Srl</title>")},
       company("Home"), "Valmarinimpianti"},
      {"untitled home, titled contact page", {page("https://valmarinimpianti.it/", "<p>x</p>"),
                                              page("https://valmarinimpianti.it/contatti", "<title>Delta Srl</title>")},
       company("Home"), "Delta Srl"},
      {"ignored pages", {page("https://valmarinimpianti.it/", "<title>Delta Srl</title>", 404),
                         page("https://valmarinimpianti.it/a", "")},
       company("Home"), "Valmarinimpianti"},
      {"tagline loses to the branded title",
       {page("https://valmarinimpianti.it/", R"(<meta property="og:site_name" content="Impianti elettrici a Torino">)"
                                             "<title>Valmarin Impianti Srl | Impianti elettrici a Torino</title>")},
       company("Valmarin Impianti"), "Valmarin Impianti Srl"},
      {"shorter path's og wins", {page("https://valmarinimpianti.it/a/b", R"(<meta property="og:site_name" content="Zeta">)"),
                                  page("https://valmarinimpianti.it/a", R"(<meta property="og:site_name" content="Eta">)")},
       company("Home"), "Eta"},
      {"result with a legal form beats plain site names",
       {page("https://valmarinimpianti.it/", R"(<meta property="og:site_name" content="Zeta"><title>Eta</title>)")},
       company("Theta Srl"), "Theta Srl"},
  };
  for (const Case& c : cases) EXPECT_EQ(site_identity(c.pages, c.company), c.expected) << c.name;
}

}  // namespace
}  // namespace vokmar::core::scout
