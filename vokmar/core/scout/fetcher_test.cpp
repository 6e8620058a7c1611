/*
 * These tests run whole visits of SiteFetcher against an in-memory site and compare the exact list
 * of requested addresses, the pages returned and the log events. FakeClient answers from its table
 * and records what was asked; Harness joins it to a fetcher whose sleep only notes the pause, so
 * no test waits. A test fills the table, calls fetch, then inspects the client, the pauses or a
 * LogCapture created before the visit. Calls to fetch on one Harness share the fetcher and thus
 * its robots cache, which some tests depend on.
 */
#include "vokmar/core/scout/fetcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"

namespace vokmar::core::scout {
namespace {

using testing::LogCapture;
using testing::run_coroutine;
using ::testing::ElementsAre;

constexpr const char* kAgent = "VokmarScout/1.0 (+https://vokmar.example/bot)";

// Answers from a table of addresses; anything else is a 404. Records every request.
class FakeClient final : public PageClient {
 public:
  // The tests also fill this by position, so the field order matters: {0, "", std::nullopt, "",
  // true} is an entry whose request fails.
  struct Entry {
    int status = 200;
    std::string body;
    std::optional<std::string> content_type = "text/html; charset=utf-8";
    std::string final_url;  // empty: the requested address
    bool fails = false;     // a request error
  };
  std::map<std::string, Entry> table;
  std::vector<PageRequest> requests;

  void page(const std::string& url, std::string html) { table[url] = Entry{200, std::move(html)}; }
  void robots(const std::string& origin, std::string text) {
    table[origin + "/robots.txt"] = Entry{200, std::move(text), "text/plain"};
  }

  boost::asio::awaitable<PageAnswer> get(PageRequest request) override {
    // The request is recorded before the lookup, so 404s and failing entries show up in urls() as
    // well.
    requests.push_back(request);
    auto found = table.find(request.url);
    if (found == table.end()) co_return PageAnswer{404, request.url, "text/html", "nope"};
    const Entry& e = found->second;
    // This is the error type the fetcher catches; it is thrown inside the coroutine and so reaches
    // the fetcher at its co_await.
    if (e.fails) throw PageRequestError("connection refused");
    co_return PageAnswer{e.status, e.final_url.empty() ? request.url : e.final_url, e.content_type,
                         e.body.substr(0, request.max_bytes)};
  }

  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.url);
    return out;
  }
};

// The fetcher is declared last because its constructor uses the client, and its sleep function
// writes to `pauses` through `this`. That captured pointer also means a Harness must stay where it
// was built: a copy's fetcher would still write to the original.
struct Harness {
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  std::vector<std::chrono::milliseconds> pauses;
  SiteFetcher fetcher;

  explicit Harness(double delay = 0)
      : fetcher(kAgent, delay, client, [this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
          pauses.push_back(d);
          // The co_return makes the lambda a coroutine that finishes at once, so a pause is noted
          // without any time passing.
          co_return;
        }) {}

  // Runs the coroutine to its end before returning; an exception from the visit comes out here.
  std::vector<FetchedPage> fetch(const std::string& base, int max_pages, FetchOptions options = {}) {
    return run_coroutine(fetcher.fetch_pages(base, max_pages, std::move(options)));
  }
};

std::vector<std::string> urls_of(const std::vector<FetchedPage>& pages) {
  std::vector<std::string> out;
  for (const auto& p : pages) out.push_back(p.url);
  return out;
}

std::string links(const std::vector<std::string>& hrefs) {
  std::string html = "<html><body>";
  for (const auto& h : hrefs) html += "<a href=\"" + h + "\">link</a>";
  return html + "</body></html>";
}

// It has no trailing slash, so tests build addresses as O + "/path", the same way the fetcher
// joins origin and path.
const std::string O = "https://zambrin.it";

// The three ways to reach 0: a limit of zero or less, more pages than asked (3 - 5 is raised from
// -2), and an early stop, which wins although 3 - 1 would leave two pages.
TEST(ScoutFetcher, VisitNeeded) {
  Visit v{.max_pages = 3};
  EXPECT_EQ(v.needed(), 3);
  EXPECT_EQ(Visit{.max_pages = 0}.needed(), 0);
  EXPECT_EQ(Visit{.max_pages = -2}.needed(), 0);
  v.pages.resize(5);
  EXPECT_EQ(v.needed(), 0);
  v.pages.resize(1);
  v.early_stop = true;
  EXPECT_EQ(v.needed(), 0);
}

TEST(ScoutFetcher, DecodesByTheHeaderCharsetOnly) {
  struct Case {
    std::string content_type;
    std::string raw;
    std::string want;
  };
  // The cases cover no charset, a known one, a quoted upper-case one, an unknown one, a byte
  // invalid in UTF-8, an empty value and a charset behind another parameter. The first, fourth and
  // sixth all end in the UTF-8 fallback. The last text is given a length of 4 because its zero
  // bytes would otherwise end the string after "a".
  const Case cases[] = {
      {"text/html", "citt\xC3\xA0", "citt\u00e0"},
      {"text/html; charset=ISO-8859-1", "citt\xE0", "citt\u00e0"},
      {"TEXT/HTML; CHARSET=\"windows-1252\"", "\x80", "\u20ac"},
      {"text/html; charset=no-such-thing", "citt\xC3\xA0", "citt\u00e0"},
      {"text/html; charset=utf-8", "citt\xE0", "citt\uFFFD"},
      {"text/html; charset=", "a\xFF", "a\uFFFD"},
      {"text/html; foo=bar; charset=utf-16le", std::string("a\0b\0", 4), "ab"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> charset = content_type_charset(c.content_type);
    EXPECT_EQ(_decode(c.raw, charset), c.want) << c.content_type;
  }
  EXPECT_EQ(content_type_charset("text/html"), std::nullopt);
  // Spaces around the name and after the closing quote are stripped before the quotes are looked
  // at; otherwise the last character would be a space and the quotes would stay.
  EXPECT_EQ(content_type_charset("text/html;Charset = \"UTF-8\" "), "utf-8");
}

// The first two cases fail the page limit and the last two give an empty domain. Both returns come
// before the visit is built, so even the closing site_done event is absent.
TEST(ScoutFetcher, NoPagesAskedOrNoHostMeansNoRequest) {
  for (const auto& [base, max] : std::vector<std::pair<std::string, int>>{{O, 0}, {O, -1}, {"", 5}, {"https://", 5}}) {
    Harness h;
    LogCapture log;
    EXPECT_TRUE(h.fetch(base, max).empty());
    EXPECT_TRUE(h.client->requests.empty());
    EXPECT_TRUE(log.names().empty());
  }
}

// The second "/contatti" is dropped as already seen, and after "/team" the two pages are complete,
// so "/chi-siamo" is never asked for. The home page is not requested either, which is why
// "discovered" is 0. The missing robots file counts as no restriction and logs nothing, leaving
// site_done as the only event.
TEST(ScoutFetcher, KnownPagesFirstAndOnlyWhatIsNeeded) {
  Harness h;
  h.client->page(O + "/contatti", "<p>a</p>");
  h.client->page(O + "/team", "<p>b</p>");
  LogCapture log;
  FetchOptions options{.known_urls = {O + "/contatti", O + "/contatti", O + "/team", O + "/chi-siamo"}};
  const auto pages = h.fetch(O, 2, options);
  EXPECT_EQ(urls_of(pages), (std::vector<std::string>{O + "/contatti", O + "/team"}));
  EXPECT_EQ(h.client->urls(), (std::vector<std::string>{O + "/robots.txt", O + "/contatti", O + "/team"}));
  ASSERT_EQ(log.names(), std::vector<std::string>{"scout.fetch.site_done"});
  const auto done = log.events().front();
  std::vector<std::string> keys;
  // The loop compares the event's keys in their order, so adding, dropping or moving a field of
  // site_done fails here.
  for (const auto& [k, v] : done.event)
    if (k != "event") keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"domain", "pages", "skipped_by_robots", "discovered", "from_sitemap",
                                            "early_stop"}));
  EXPECT_EQ(done.text("domain"), "zambrin.it");
  EXPECT_EQ(done.value("discovered")->as<std::int64_t>(), 0);
  EXPECT_EQ(done.value("from_sitemap")->as<std::int64_t>(), 0);
  // The robots request carries the agent name as well, not just the pages.
  for (const auto& r : h.client->requests) EXPECT_EQ(r.user_agent, kAgent);
}

// "/vuota" is a 404 and keeps no page, so the predicate is first asked after the home page, with a
// list of one. Its "yes" sets early_stop, needed() becomes 0 and the link to "/contatti" is not
// followed.
TEST(ScoutFetcher, EarlyStopAfterTheFirstPage) {
  Harness h;
  h.client->page(O + "/", links({"/contatti"}));
  h.client->page(O + "/contatti", "x");
  int calls = 0;
  LogCapture log;
  const auto pages = h.fetch(O, 5, FetchOptions{.known_urls = {O + "/vuota"}, .should_stop = [&](const auto& p) {
                                                  ++calls;
                                                  return p.size() == 1;
                                                }});
  EXPECT_EQ(urls_of(pages), std::vector<std::string>{O + "/"});
  EXPECT_EQ(calls, 1);  // not for the known page that gave nothing
  EXPECT_EQ(h.client->urls(), (std::vector<std::string>{O + "/robots.txt", O + "/vuota", O + "/"}));
  EXPECT_EQ(log.events().back().value("early_stop")->as<bool>(), true);
}

TEST(ScoutFetcher, TwoFormsOfOnePageAreOnePage) {
  Harness h;
  h.client->page("https://www.zambrin.it/contatti/", "c");
  h.client->page(O + "/", links({"http://zambrin.it/contatti", "/team"}));
  h.client->page(O + "/team", "t");
  const auto pages = h.fetch(O, 3, FetchOptions{.known_urls = {"https://www.zambrin.it/contatti/"}});
  EXPECT_EQ(urls_of(pages), (std::vector<std::string>{"https://www.zambrin.it/contatti/", O + "/", O + "/team"}));
}

// The entry answers "/vecchia" with the home page as final address. The page is kept under that
// address, so link discovery finds it among the kept pages and the home page needs no request of
// its own.
TEST(ScoutFetcher, AKnownPageRedirectedHomeFeedsTheLinks) {
  Harness h;
  h.client->table[O + "/vecchia"] = {200, links({"/contatti"}), "text/html", O + "/"};
  h.client->page(O + "/contatti", "c");
  const auto pages = h.fetch(O, 3, FetchOptions{.known_urls = {O + "/vecchia"}});
  EXPECT_EQ(urls_of(pages), (std::vector<std::string>{O + "/", O + "/contatti"}));
  EXPECT_THAT(h.client->urls(), ::testing::Not(::testing::Contains(O + "/")));
}

// With a limit of 20 the visit runs through every phase. "/team/" is a 404, but its key was
// recorded before the request, so the fallback "/team" is skipped. "/contatti" and "/contatti/"
// are both read, since fallback visits do not record keys. With no sitemap named in a robots file,
// "/sitemap.xml" is tried.
TEST(ScoutFetcher, FallbackPathsInOrderAndTheirDeDuplication) {
  Harness h;
  h.client->page(O + "/contatti", "a");
  h.client->page(O + "/contatti/", "b");
  const auto pages = h.fetch(O, 20, FetchOptions{.known_urls = {O + "/team/"}});
  EXPECT_EQ(urls_of(pages), (std::vector<std::string>{O + "/contatti", O + "/contatti/"}));
  EXPECT_EQ(h.client->urls(), (std::vector<std::string>{
                                  O + "/robots.txt", O + "/team/", O + "/", O + "/sitemap.xml", O + "/contatti",
                                  O + "/contatti/", O + "/contact", O + "/contacts", O + "/chi-siamo", O + "/about",
                                  O + "/about-us", O + "/azienda", O + "/impressum",  // /team: the known page's key
                              }));
}

// A refused address never reaches _throttle, so the robots file is the only request of the visit.
// The fallback sitemap is subject to the rules like any page.
TEST(ScoutFetcher, RobotsForbiddingEverything) {
  Harness h;
  h.client->robots(O, "User-agent: *\nDisallow: /\n");
  h.client->page(O + "/", links({"/contatti"}));
  LogCapture log;
  EXPECT_TRUE(h.fetch(O, 3, FetchOptions{.known_urls = {O + "/team"}}).empty());
  EXPECT_EQ(h.client->urls(), std::vector<std::string>{O + "/robots.txt"});
  const auto events = log.events();
  // The known page, the home page, the fallback sitemap and nine fallback paths (/team was the
  // known page).
  EXPECT_EQ(events.back().value("skipped_by_robots")->as<std::int64_t>(), 12);
  // Each refusal logs one event, so the events must add up to the counter in site_done.
  std::size_t refusals = 0;
  for (const auto& e : events) refusals += e.name() == "scout.fetch.robots_disallowed";
  EXPECT_EQ(refusals, 12u);
  EXPECT_TRUE(h.pauses.empty());
}

// The two known addresses fail at different points: the foreign one is dropped before any request,
// while "/via" is requested and dropped because its answer came from another host. Only the second
// logs the redirect event.
TEST(ScoutFetcher, OffSiteKnownPagesAndRedirectsGiveNothing) {
  Harness h;
  h.client->table[O + "/via"] = {200, "x", "text/html", "https://altro.it/via"};
  LogCapture log;
  const auto pages = h.fetch(O, 1, FetchOptions{.known_urls = {"https://altro.it/contatti", O + "/via"}});
  EXPECT_TRUE(pages.empty());
  EXPECT_THAT(h.client->urls(), ::testing::Not(::testing::Contains("https://altro.it/contatti")));
  EXPECT_THAT(log.names(), ::testing::Contains("scout.fetch.offsite_redirect"));
}

TEST(ScoutFetcher, RobotsOutcomesAreCachedPerDomain) {
  struct Case {
    const char* name;
    FakeClient::Entry robots;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"404", {404, "User-agent: *\nDisallow: /\n"}, {}},
      {"503", {503, "User-agent: *\nDisallow: /\n"}, {}},
      {"error", {0, "", std::nullopt, "", true}, {"scout.fetch.robots_unreachable"}},
  };
  for (const Case& c : cases) {
    Harness h;
    h.client->table["https://www.zambrin.it/robots.txt"] = c.robots;
    h.client->page("https://www.zambrin.it/", "home");
    h.client->page(O + "/", "home");
    LogCapture log;
    EXPECT_EQ(h.fetch("https://www.zambrin.it", 1).size(), 1u) << c.name;
    EXPECT_EQ(h.fetch(O, 1).size(), 1u) << c.name;
    EXPECT_EQ(h.client->urls(), (std::vector<std::string>{"https://www.zambrin.it/robots.txt",
                                                          "https://www.zambrin.it/", O + "/"}))
        << c.name;
    std::vector<std::string> events;
    for (const auto& n : log.names())
      if (n != "scout.fetch.site_done") events.push_back(n);
    EXPECT_EQ(events, c.events) << c.name;
    EXPECT_TRUE(h.fetcher.robots_cache().contains("zambrin.it"));
  }
}

// The first visit makes four requests (robots file, home page, two links) and so three pauses of
// 1000 ms. The second finds the robots rules cached and makes three requests with two pauses, as
// the request count starts at 0 for each visit.
TEST(ScoutFetcher, PausesBetweenTheRequestsOfAVisit) {
  Harness h(1.0);
  h.client->page(O + "/", links({"/contatti", "/team"}));
  h.client->page(O + "/contatti", "c");
  h.client->page(O + "/team", "t");
  EXPECT_EQ(h.fetch(O, 3).size(), 3u);
  EXPECT_EQ(h.pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(1000)));
  h.pauses.clear();
  EXPECT_EQ(h.fetch(O, 3).size(), 3u);  // robots cached: the first page goes out at once
  EXPECT_EQ(h.pauses, std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(1000)));
  Harness none(0);
  none.client->page(O + "/", links({"/contatti"}));
  none.fetch(O, 3);
  EXPECT_TRUE(none.pauses.empty());
}

// The known page and the home page leave 6 - 2 = 4 pages needed when the sitemaps are read. The
// entries try the parser: CDATA with spaces, an upper-case tag, a query that is cut off
// ("/staff"), a nested sitemap, a foreign host and a relative address. Three addresses survive
// selection; "/chi-siamo" is not among them because its key was recorded with the known page.
TEST(ScoutFetcher, SitemapWorkedExample) {
  const std::string S = "https://www.zambrin-impianti.it";
  Harness h;
  // Neither the foreign nor the relative sitemap line leads to a request; "/sitemap-pages.xml" is
  // read because the third line gives it in full.
  h.client->robots(S, "User-agent: *\nDisallow: /privata\n"
                      "Sitemap: https://www.altro-sito.it/sitemap.xml\n"
                      "Sitemap: /sitemap-pages.xml\n"
                      "Sitemap: " + S + "/sitemap-pages.xml\n"
                      "Sitemap: https://zambrin-impianti.it/sitemap-team.xml\n"
                      "Sitemap: " + S + "/sitemap-news.xml\n");
  h.client->page(S + "/", "<p>home</p>");
  h.client->page(S + "/chi-siamo", "<p>chi</p>");
  h.client->table[S + "/sitemap-pages.xml"] = {
      200,
      "<urlset>\n<url><loc>" + S + "/</loc></url>\n<url><loc>" + S + "/chi-siamo/</loc></url>\n"
      "<url><loc><![CDATA[  " + S + "/contatti  ]]></loc></url>\n<url><loc>" + S + "/news/fiera-primavera</loc></url>\n"
      "<url><LOC>" + S + "/dove-siamo</LOC></url>\n<url><loc>" + S + "/sitemap-prodotti.xml</loc></url>\n"
      "<url><loc>https://altro-sito.it/team</loc></url>\n<url><loc>" + S + "/staff?ref=sitemap&amp;x=1</loc></url>\n"
      "<url><loc>/chi-siamo</loc></url>\n</urlset>\n",
      "application/xml"};
  LogCapture log;
  const auto pages = h.fetch(S, 6, FetchOptions{.known_urls = {S + "/chi-siamo"}});
  EXPECT_THAT(h.client->urls(), ::testing::Not(::testing::Contains("https://zambrin-impianti.it/sitemap-team.xml")));
  EXPECT_EQ(h.client->urls(), (std::vector<std::string>{
                                  S + "/robots.txt", S + "/chi-siamo", S + "/", S + "/sitemap-pages.xml",
                                  S + "/contatti", S + "/staff", S + "/dove-siamo",
                                  // fallback: contatti, contatti/ and chi-siamo are already tried or keyed
                                  S + "/contact", S + "/contacts", S + "/about", S + "/about-us", S + "/team",
                                  S + "/azienda", S + "/impressum"}));
  EXPECT_EQ(log.events().back().value("from_sitemap")->as<std::int64_t>(), 3);
  // The three sitemap addresses and the fallback paths are not in the table, so they are 404s and
  // only the first two pages are kept.
  EXPECT_EQ(urls_of(pages), (std::vector<std::string>{S + "/chi-siamo", S + "/"}));
}

// The home page is missing from the table, so one page is still needed and the sitemap phase is
// reached in each case.
TEST(ScoutFetcher, SitemapChoiceEdgeCases) {
  struct Case {
    const char* name;
    std::string robots;
    std::vector<std::string> sitemap_requests;
  };
  // In the first case the repeated "/a.xml" uses up both places, so "/b.xml" is not requested. In
  // the other two no line gives a usable address, and the choice falls back to "/sitemap.xml".
  const Case cases[] = {
      {"a repeated line counts towards two and is read once",
       "Sitemap: " + O + "/a.xml\nSitemap: " + O + "/a.xml\nSitemap: " + O + "/b.xml\n", {O + "/a.xml"}},
      {"an address the splitter refuses is passed over", "Sitemap: http://[zambrin.it/s.xml\n", {O + "/sitemap.xml"}},
      {"only relative and off-site lines", "Sitemap: /s.xml\nSitemap: https://altro.it/s.xml\n",
       {O + "/sitemap.xml"}},
  };
  for (const Case& c : cases) {
    Harness h;
    h.client->robots(O, c.robots);
    h.fetch(O, 1);
    std::vector<std::string> got;
    for (const auto& u : h.client->urls())
      if (u.ends_with(".xml")) got.push_back(u);
    EXPECT_EQ(got, c.sitemap_requests) << c.name;
  }
}

// The first sitemap redirects to another host, so its "/team" entry is not used although the
// answer is a 200. The second fails with a request error, which is logged. Neither ends the visit,
// and "from_sitemap" stays 0.
TEST(ScoutFetcher, SitemapFailuresLeadToTheNext) {
  Harness h;
  h.client->robots(O, "Sitemap: " + O + "/a.xml\nSitemap: " + O + "/b.xml\n");
  h.client->table[O + "/a.xml"] = {200, "<loc>" + O + "/team</loc>", "text/plain", "https://altro.it/a.xml"};
  h.client->table[O + "/b.xml"] = {0, "", std::nullopt, "", true};
  LogCapture log;
  h.fetch(O, 1);
  EXPECT_THAT(h.client->urls(), ::testing::Contains(O + "/b.xml"));
  EXPECT_THAT(log.names(), ::testing::Contains("scout.fetch.sitemap_error"));
  EXPECT_EQ(log.events().back().value("from_sitemap")->as<std::int64_t>(), 0);
}

// One page or more comes from each source: "/noto" is known, "/chi-siamo" and "/contatti" are
// links in the home page's order, "/persone" is from the sitemap and "/impressum" from the
// fallback paths. The limit of 10 is above the six pages that exist, so no phase is cut short.
TEST(ScoutFetcher, ResultOrderAcrossPhases) {
  Harness h;
  h.client->robots(O, "Sitemap: " + O + "/s.xml\n");
  h.client->page(O + "/noto", "n");
  h.client->page(O + "/", links({"/chi-siamo", "/contatti"}));
  h.client->page(O + "/contatti", "c");
  h.client->page(O + "/chi-siamo", "c");
  h.client->page(O + "/persone", "p");
  h.client->table[O + "/s.xml"] = {200, "<loc>" + O + "/persone</loc>", "application/xml"};
  h.client->page(O + "/impressum", "i");
  const auto pages = h.fetch(O, 10, FetchOptions{.known_urls = {O + "/noto"}});
  EXPECT_EQ(urls_of(pages), (std::vector<std::string>{O + "/noto", O + "/", O + "/chi-siamo", O + "/contatti",
                                                       O + "/persone", O + "/impressum"}));
}

// The fetcher catches only request errors, so an exception from the predicate leaves through
// fetch_pages before the closing event is logged.
TEST(ScoutFetcher, AFailingStopPredicateReachesTheCaller) {
  Harness h;
  h.client->page(O + "/", "home");
  LogCapture log;
  EXPECT_THROW(h.fetch(O, 2, FetchOptions{.should_stop = [](const auto&) -> bool { throw std::runtime_error("x"); }}),
               std::runtime_error);
  EXPECT_THAT(log.names(), ::testing::Not(::testing::Contains("scout.fetch.site_done")));
}

// The run's stop, seen while any request of a visit is in flight (robots file, sitemap, a page that
// answers, fails, leaves the site or is no HTML), lets no further request start; the pages kept
// before it are returned, and the stop predicate is still asked only after a kept page.
TEST(ScoutFetcher, TheRunsStopComesBeforeEveryRequest) {
  const auto site = [](Harness& h) {
    h.client->robots(O, "User-agent: *\nDisallow: /privato\nSitemap: " + O + "/mappa.xml\n");
    h.client->page(O + "/", links({"/contatti", "/chi-siamo"}));
    h.client->page(O + "/chi-siamo", "chi siamo");
    h.client->table[O + "/altrove"] = FakeClient::Entry{.final_url = "https://altra-ditta.it/"};
    h.client->table[O + "/listino"] = FakeClient::Entry{.body = "%PDF", .content_type = "application/pdf"};
    h.client->table[O + "/rotta"] = FakeClient::Entry{.fails = true};
    h.client->table[O + "/mappa.xml"] =
        FakeClient::Entry{.body = "<urlset><url><loc>" + O + "/team</loc></url></urlset>", .content_type = "text/xml"};
    h.client->page(O + "/team", "team");
  };
  // Known pages that leave the site, are no HTML and fail come first.
  const std::vector<std::string> known = {O + "/altrove", O + "/listino", O + "/rotta"};
  // This run without a stop gives the full request order: the robots file, three known pages, the
  // home page, two links, the sitemap, "/team" and six fallback paths, 15 in all. The loop below
  // compares against its prefixes.
  Harness whole;
  site(whole);
  const auto all_pages = whole.fetch(O, 20, FetchOptions{.known_urls = known});
  const std::vector<std::string> all = whole.client->urls();
  ASSERT_GE(all.size(), 15u) << ::testing::PrintToString(all);
  ASSERT_EQ(urls_of(all_pages), (std::vector<std::string>{O + "/", O + "/chi-siamo", O + "/team"})) << ::testing::PrintToString(all);
  // The stop turns true once n requests are recorded, so exactly the first n of the full list may
  // go out. n = 0 stops before the robots file; n = all.size() turns true only after the last
  // request, when no further one asks.
  for (std::size_t n = 0; n <= all.size(); ++n) {
    SCOPED_TRACE(n);
    Harness h(0.5);
    site(h);
    int asked = 0;
    LogCapture log;
    // The predicate counts its calls and says no, so an early stop can come only from the run's
    // stop.
    const auto pages = h.fetch(O, 20, FetchOptions{.known_urls = known,
                                                   .should_stop = [&](const auto&) { return ++asked, false; },
                                                   .stop_requested = [&] { return h.client->requests.size() >= n; }});
    const std::vector<std::string> made(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(h.client->urls(), made);
    // The pages expected are those of the full run whose request lies within the prefix, in the
    // same order.
    std::vector<std::string> kept;
    for (const std::string& url : urls_of(all_pages))
      if (std::find(made.begin(), made.end(), url) != made.end()) kept.push_back(url);
    EXPECT_EQ(urls_of(pages), kept);
    EXPECT_EQ(asked, static_cast<int>(kept.size()));
    // The stop is tested before the pause, so n requests leave n - 1 pauses; the refused request
    // adds none.
    EXPECT_EQ(h.pauses.size(), n > 0 ? n - 1 : 0) << "no pause is spent for a request that does not start";
    // With n equal to the full count the stop is never seen by may_request, so early_stop stays
    // false.
    EXPECT_EQ(log.events().back().value("early_stop")->as<bool>(), n < all.size());
  }
  // A stopped visit caches no robots outcome for its domain.
  Harness h;
  site(h);
  // The stop is seen in _throttle before the robots request, and _robots_for returns before it
  // writes to the cache. A cached null here would lift the robots rules for later visits to the
  // domain.
  h.fetch(O, 20, FetchOptions{.stop_requested = [] { return true; }});
  EXPECT_TRUE(h.client->requests.empty());
  EXPECT_TRUE(h.fetcher.robots_cache().empty());
}

}  // namespace
}  // namespace vokmar::core::scout
