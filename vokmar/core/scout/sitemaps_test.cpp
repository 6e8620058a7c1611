#include "vokmar/core/scout/sitemaps.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vokmar::core::scout {
namespace {

const std::string S = "https://www.zambrin-impianti.it";
const std::string D = "zambrin-impianti.it";

TEST(ScoutSitemaps, WorkedExampleFromRobotsLinesToSelection) {
  const RobotsRules robots = parse_robots_text(
      "User-agent: *\nDisallow: /privata\n"
      "Sitemap: https://www.altro-sito.it/sitemap.xml\n"
      "Sitemap: /sitemap-pages.xml\n"
      "Sitemap: " + S + "/sitemap-pages.xml\n"
      "Sitemap: https://zambrin-impianti.it/sitemap-team.xml\n"
      "Sitemap: " + S + "/sitemap-news.xml\n");
  EXPECT_EQ(_sitemap_urls(&robots, S, D),
            (std::vector<std::string>{S + "/sitemap-pages.xml", "https://zambrin-impianti.it/sitemap-team.xml"}));

  const std::string xml =
      "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
      "<url><loc>" + S + "/</loc></url>\n"
      "<url><loc>" + S + "/chi-siamo/</loc></url>\n"
      "<url><loc><![CDATA[  " + S + "/contatti  ]]></loc></url>\n"
      "<url><loc>" + S + "/news/fiera-primavera</loc></url>\n"
      "<url><LOC>" + S + "/dove-siamo</LOC></url>\n"
      "<url><loc>" + S + "/sitemap-prodotti.xml</loc></url>\n"
      "<url><loc>https://altro-sito.it/team</loc></url>\n"
      "<url><loc>" + S + "/staff?ref=sitemap&amp;x=1</loc></url>\n"
      "<url><loc>/chi-siamo</loc></url>\n"
      "</urlset>\n";
  const std::vector<Candidate> found = _candidates_from_sitemap(xml, S + "/sitemap-pages.xml", D);
  const std::vector<Candidate> want = {
      {S + "/chi-siamo/", 3, D + "/chi-siamo"},
      {S + "/contatti", 3, D + "/contatti"},
      {S + "/dove-siamo", 2, D + "/dove-siamo"},
      {S + "/staff", 3, D + "/staff"},
  };
  EXPECT_EQ(found, want);
  EXPECT_EQ(_select(found, {D, D + "/chi-siamo"}),
            (std::vector<std::string>{S + "/contatti", S + "/staff", S + "/dove-siamo"}));
}

TEST(ScoutSitemaps, ChoosesSitemapAddresses) {
  struct Case {
    const char* name;
    std::string robots;  // empty: the site has no rules
    std::vector<std::string> want;
  };
  const std::string fallback = S + "/sitemap.xml";
  const Case cases[] = {
      {"no rules", "", {fallback}},
      {"no Sitemap line", "User-agent: *\nDisallow: /x\n", {fallback}},
      {"three on the site: the first two",
       "Sitemap: " + S + "/a.xml\nSitemap: " + S + "/b.xml\nSitemap: " + S + "/c.xml\n",
       {S + "/a.xml", S + "/b.xml"}},
      {"relative, non-web and off-site only",
       "Sitemap: /a.xml\nSitemap: ftp://zambrin-impianti.it/b.xml\nSitemap: https://zambrin.it/c.xml\n"
       "Sitemap: https://impianti.it/d.xml\nSitemap: zambrin-impianti.it/e.xml\n",
       {fallback}},
      {"a repeated line counts again", "Sitemap: " + S + "/a.xml\nSitemap: " + S + "/a.xml\nSitemap: " + S + "/b.xml\n",
       {S + "/a.xml", S + "/a.xml"}},
      {"unsplittable passed over", "Sitemap: http://[zambrin-impianti.it/a.xml\nSitemap: " + S + "/b.xml\n",
       {S + "/b.xml"}},
      {"as written: subdomain, upper-case scheme, port, escapes",
       "Sitemap:   HTTPS://blog.Zambrin-Impianti.it:8443/s%20a.xml  \nSitemap: http://zambrin-impianti.it/x.xml.gz\n",
       {"HTTPS://blog.Zambrin-Impianti.it:8443/s%20a.xml", "http://zambrin-impianti.it/x.xml.gz"}},
      {"before any group", "Sitemap: " + S + "/a.xml\nUser-agent: *\nDisallow: /\n", {S + "/a.xml"}},
  };
  for (const Case& c : cases) {
    if (c.robots.empty()) {
      EXPECT_EQ(_sitemap_urls(nullptr, S, D), c.want) << c.name;
      continue;
    }
    const RobotsRules rules = parse_robots_text(c.robots);
    EXPECT_EQ(_sitemap_urls(&rules, S, D), c.want) << c.name;
  }
}

TEST(ScoutSitemaps, EntriesEdgeCases) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> want_urls;
  };
  std::string five_hundred_off_site;
  for (int i = 0; i < 500; ++i) five_hundred_off_site += "<loc>https://altro.it/team" + std::to_string(i) + "</loc>";
  std::string five_hundred_discarded;
  for (int i = 0; i < 250; ++i) five_hundred_discarded += "<loc>mailto:x@y.it</loc><loc>http://[bad/team</loc>";
  const Case cases[] = {
      {"entry 501 never looked at", five_hundred_off_site + "<loc>" + S + "/contatti</loc>", {}},
      {"entry 500 looked at", five_hundred_off_site.substr(five_hundred_off_site.find("</loc>") + 6) + "<loc>" + S +
                                  "/contatti</loc>",
       {S + "/contatti"}},
      {"discarded and unsplittable count too", five_hundred_discarded + "<loc>" + S + "/team</loc>", {}},
      {"namespaced loc not found", "<sm:loc>" + S + "/team</sm:loc><loc >" + S + "/staff</loc>", {}},
      {"a sitemap index's children score 0",
       "<sitemapindex><sitemap><loc>" + S + "/team-sitemap.xml</loc></sitemap><sitemap><loc>" + S +
           "/post-sitemap.xml</loc></sitemap></sitemapindex>",
       {}},
      {"a compressed child with a marker word is a page candidate", "<loc>" + S + "/team-sitemap.xml.gz</loc>",
       {S + "/team-sitemap.xml.gz"}},
      {"an entry cut by the byte cap is taken as cut", "<loc>" + S + "/contatti</loc><loc>" + S + "/team-ro",
       {S + "/contatti", S + "/team-ro"}},
      {"contatti and contatti/ are one key; the first wins",
       "<loc>" + S + "/contatti</loc><loc>" + S + "/contatti/</loc><loc>https://zambrin-impianti.it/contatti</loc>",
       {S + "/contatti"}},
      {"a repeated entry that scores 0 still takes its key",
       "<loc>" + S + "/team.pdf</loc><loc>" + S + "/team.pdf</loc><loc>" + S + "/staff</loc>", {S + "/staff"}},
      {"relative entries resolve against the sitemap", "<loc>team</loc><loc>../contatti</loc>",
       {S + "/mappe/team", S + "/contatti"}},
      {"white space and an open CDATA", "<loc>\n\t<![CDATA[\n" + S + "/staff\n</loc><loc><![CDATA[]]></loc>",
       {S + "/staff"}},
      {"subdomain kept, other site dropped",
       "<loc>https://shop.zambrin-impianti.it/chi-siamo</loc><loc>https://zambrin-impianti.com/team</loc>",
       {"https://shop.zambrin-impianti.it/chi-siamo"}},
      {"not a sitemap at all", "\x1f\x8b\x08\x00 binary garbage <html>team</html>", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> urls;
    for (const Candidate& candidate : _candidates_from_sitemap(c.xml, S + "/mappe/sitemap.xml", D))
      urls.push_back(candidate.url);
    EXPECT_EQ(urls, c.want_urls) << c.name;
  }
}

}  // namespace
}  // namespace vokmar::core::scout
