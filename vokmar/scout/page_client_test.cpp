// The site fetcher over the real outgoing client against local company sites
// (tests/support/scout_sites.py): download rules, robots files, redirects, the address guard,
// the deadline and the pace of a visit.
#include "vokmar/scout/page_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/scout_sites.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/scout/fetcher.h"

namespace vokmar::scout {
namespace {

using core::scout::FetchedPage;
using core::scout::FetchOptions;
using core::scout::SiteFetcher;
using core::scout::Visit;
using testing::LogCapture;
using testing::run_coroutine;
using testing::ScoutSites;

constexpr const char* kAgent = "VokmarScout/1.0 (+https://vokmar.example/bot)";

// One server for the tests of this process, stopped when the process ends.
ScoutSites& sites() {
  // Its request log grows over the whole process. A test that counts requests needs a host of its
  // own or must remember how many there were before it began.
  static ScoutSites s;
  return s;
}

// The default delay of 0 removes the pauses between requests; tests of the pace pass their own
// value.
SiteFetcher fetcher(const PageClientOptions& options, double delay = 0) {
  return SiteFetcher(kAgent, delay, std::make_shared<CurlPageClient>(options));
}

std::vector<std::string> urls_of(const std::vector<FetchedPage>& pages) {
  std::vector<std::string> out;
  for (const auto& p : pages) out.push_back(p.url);
  return out;
}

std::vector<std::string> paths_of(const std::vector<testing::SiteRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.path);
  return out;
}

// Runs one whole visit, robots file included, and blocks until it has ended.
std::vector<FetchedPage> crawl(SiteFetcher& f, const std::string& base, int max_pages) {
  return run_coroutine(f.fetch_pages(base, max_pages, FetchOptions{}));
}

// One address and what must come of it: a page with exactly this text, or no page, together with
// the single event expected in the log.
struct DownloadCase {
  const char* path;
  std::optional<std::string> html;  // none: no page
  std::string event;                // the one event logged, or empty
  std::string final_url = {};       // when not the requested address
};

TEST(ScoutPageClient, DownloadRules) {
  // The body cap is 524288 bytes. With 524287 letters in front, the cap falls inside a multi-byte
  // character, and the broken rest must decode to one replacement character, which takes three
  // bytes in UTF-8.
  const std::string cut_char = std::string(524287, 'a') + "\xEF\xBF\xBD";
  std::string big;
  while (big.size() < 524288) big += "<p>riga di testo</p>\n";
  // Each line is 21 bytes, so the loop stops at 524307 bytes, and this cuts the expected text to
  // the cap in the middle of a line, just as the download does.
  big.resize(524288);
  // Eight bytes divide the cap evenly, so the loop ends at exactly 524288 and needs no trimming: a
  // body that just fits must arrive whole.
  std::string exact;
  while (exact.size() < 524288) exact += "abcdefgh";
  const DownloadCase cases[] = {
      {"/empty", "", ""},
      {"/exact", exact, ""},
      {"/big", big, ""},
      {"/cut-char", cut_char, ""},
      {"/bomb", std::string(524288, '\0'), ""},
      {"/gzip-page", "<html><head><title>Compressa</title></head><body><h1>Compressa</h1></body></html>\n", ""},
      {"/to-www", "<html><head><title>Pagina www</title></head><body><h1>Pagina www</h1></body></html>\n", "",
       "http://www.dl.test/pagina"},
      {"/to-sub",
       "<html><head><title>Pagina sottodominio</title></head><body><h1>Pagina sottodominio</h1></body></html>\n", "",
       "http://negozio.dl.test/pagina"},
      {"/offsite", std::nullopt, "scout.fetch.offsite_redirect"},
      {"/no-location", std::nullopt, ""},
      {"/missing", std::nullopt, ""},
      {"/broken", std::nullopt, ""},
      {"/upper-latin1", "<p>caff\u00e8 citt\u00e0</p>", ""},
      {"/wrong-charset", "<p>caff\uFFFD citt\uFFFD</p>", ""},
      {"/unknown-charset", "<p>citt\u00e0</p>", ""},
      {"/xhtml", std::nullopt, ""},
      {"/no-type", std::nullopt, ""},
      {"/plain", std::nullopt, ""},
      {"/chain20", "<html><head><title>Fine catena</title></head><body><h1>Fine catena</h1></body></html>\n", "",
       "http://dl.test/chain20/20"},
      {"/chain21", std::nullopt, "scout.fetch.page_error"},
      {"/to-ftp", std::nullopt, "scout.fetch.page_error"},
      {"/to-file", std::nullopt, "scout.fetch.page_error"},
  };
  SiteFetcher f = fetcher(sites().client_options());
  for (const DownloadCase& c : cases) {
    // A new capture for each case keeps events of earlier cases out of the comparison.
    LogCapture log;
    const std::string url = std::string("http://dl.test") + c.path;
    const std::optional<FetchedPage> page = run_coroutine(f._fetch_one(url, "dl.test"));
    // Must stop the test on a mismatch, because the block below dereferences both optionals
    // together.
    ASSERT_EQ(page.has_value(), c.html.has_value()) << c.path;
    if (page) {
      EXPECT_EQ(page->status, 200) << c.path;
      EXPECT_EQ(page->url, c.final_url.empty() ? url : c.final_url) << c.path;
      EXPECT_EQ(page->html.size(), c.html->size()) << c.path;
      // Compared inside EXPECT_TRUE so that a failure prints the path and not two texts of half a
      // megabyte.
      EXPECT_TRUE(page->html == *c.html) << c.path;
    }
    std::vector<std::string> want;
    if (!c.event.empty()) want.push_back(c.event);
    EXPECT_EQ(log.names(), want) << c.path;
    for (const auto& e : log.events()) EXPECT_EQ(e.text("domain"), "dl.test");
  }
}

TEST(ScoutPageClient, ATricklingPageEndsAtTheDeadline) {
  PageClientOptions options = sites().client_options();
  // A page that keeps sending bytes does not trip timeout_seconds, which bounds only waits without
  // movement. Just the deadline of the whole exchange can end it, and it is shortened here to keep
  // the test quick.
  options.deadline = std::chrono::milliseconds(1500);
  SiteFetcher f = fetcher(options);
  LogCapture log;
  EXPECT_FALSE(run_coroutine(f._fetch_one("http://dl.test/trickle", "dl.test")));
  EXPECT_EQ(log.names(), std::vector<std::string>{"scout.fetch.page_error"});
}

TEST(ScoutPageClient, RobotsStatusesWithoutRulesAreCachedAndAllowEverything) {
  for (const std::string host : {"r404.test", "r503.test", "r401.test", "r403.test"}) {
    // Both visits below use this one fetcher, since the robots answer is remembered in it; a new
    // fetcher would ask for the file again.
    SiteFetcher f = fetcher(sites().client_options());
    LogCapture log;
    const auto first = crawl(f, "http://" + host, 2);
    EXPECT_EQ(urls_of(first), (std::vector<std::string>{"http://" + host + "/", "http://" + host + "/contatti"}))
        << host;
    const auto second = crawl(f, "http://" + host, 1);
    EXPECT_EQ(second.size(), 1u) << host;
    std::size_t robots_requests = 0;
    // The comparison adds 1 for each request of the robots file. The log covers both visits, so a
    // total of 1 shows that the second visit used the remembered answer.
    for (const auto& r : sites().requests_of(host)) robots_requests += r.path == "/robots.txt";
    EXPECT_EQ(robots_requests, 1u) << host;
    // None of these statuses may be logged as an unreachable robots file; a finished visit is the
    // sole event.
    for (const auto& name : log.names()) EXPECT_EQ(name, "scout.fetch.site_done") << host;
  }
}

TEST(ScoutPageClient, RobotsFilesAreReadAsServed) {
  SiteFetcher f = fetcher(sites().client_options());
  struct Case {
    const char* host;
    std::vector<std::pair<std::string, bool>> paths;  // path and whether it may be fetched
  };
  const Case cases[] = {
      // Redirected to another host: that host's answer is the site's rules.
      {"roff.test", {{"/contatti", false}, {"/team", true}}},
      // 600 KiB: the first 512 KiB are read, the last rule is never seen.
      {"rbig.test", {{"/privato/x", false}, {"/contatti", true}}},
      // CRLF, CR, U+2028 and U+0085 all end lines.
      {"rcrlf.test", {{"/a", false}, {"/b", false}, {"/c", false}, {"/d", false}, {"/e", true}}},
  };
  for (const Case& c : cases) {
    // The visit is put together by hand to test the rules without crawling. Its robots field has
    // to be filled before _allowed is asked, as the rules are looked up there.
    Visit visit{.origin = std::string("http://") + c.host, .domain = c.host, .max_pages = 1};
    visit.robots = run_coroutine(f._robots_for(visit));
    ASSERT_TRUE(visit.robots) << c.host;
    for (const auto& [path, allowed] : c.paths)
      EXPECT_EQ(f._allowed(visit, visit.origin + path), allowed) << c.host << path;
  }
}

// The connections that carried a host's requests, in the order first used.
std::vector<int> connections_of(const std::vector<testing::SiteRequest>& requests) {
  // Repeats are dropped by a search through the result so far, which keeps the order of first use;
  // a sorted set would lose it.
  std::vector<int> out;
  for (const auto& r : requests)
    if (std::find(out.begin(), out.end(), r.connection) == out.end()) out.push_back(r.connection);
  return out;
}

// A server that keeps connections open: every request of one visit (robots file, pages, missing
// fallback paths) travels on one connection, and the next visit opens its own.
TEST(ScoutPageClient, AVisitKeepsOneConnection) {
  // The folder holds the test authority and its certificates, so it is declared before them and
  // outlives them.
  testing::TempDir dir("scout-tls");
  testing::TestCa ca(dir.path() / "ca");
  // The certificate names the site's real host, so the https case passes normal host verification
  // with the test authority as its root.
  const testing::TestLeaf leaf = ca.signed_for("zambrin", "DNS:zambrin-impianti.it");
  struct Case {
    const char* scheme;
    std::vector<std::string> flags;
    int site_port;
  };
  const Case cases[] = {
      {"http", {"--keep-alive"}, 80},
      {"https", {"--keep-alive", "--tls", leaf.chain.string(), leaf.key.string()}, 443},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    // Serves the same site files as the shared server, but from a new server per scheme that keeps
    // connections open. Its request log therefore starts empty.
    ScoutSites keeping(sites().root(), 0, c.flags);
    PageClientOptions options = keeping.client_options();
    // Sends the scheme's usual port, 80 or 443, to the fixture server, so the addresses in the
    // test need no port.
    options.connect_to = keeping.connect_to(c.site_port);
    options.ca_file = ca.root().string();
    SiteFetcher f = fetcher(options);
    const std::string base = std::string(c.scheme) + "://zambrin-impianti.it";
    EXPECT_EQ(crawl(f, base, 10).size(), 3u);
    const auto first = keeping.requests_of("zambrin-impianti.it");
    // Three pages alone would give three requests. Asking for more than five makes sure that the
    // robots file and missing paths are also part of the single-connection check.
    ASSERT_GT(first.size(), 5u);
    EXPECT_EQ(connections_of(first).size(), 1u);

    EXPECT_EQ(crawl(f, base, 10).size(), 3u);
    auto both = keeping.requests_of("zambrin-impianti.it");
    // The server's log is cumulative, so the second visit is whatever follows the first visit's
    // entries.
    const std::vector<testing::SiteRequest> second(both.begin() + static_cast<std::ptrdiff_t>(first.size()), both.end());
    ASSERT_FALSE(second.empty());
    const auto second_connections = connections_of(second);
    EXPECT_EQ(second_connections.size(), 1u);
    // The first visit's cache went away with its client, so its connection must not reappear here.
    EXPECT_NE(second_connections.front(), connections_of(first).front());
  }
}

// The address guard still judges each new connection of a visit.
TEST(ScoutPageClient, AVisitsConnectionsStillPassTheGuard) {
  ScoutSites keeping(sites().root(), 0, {"--keep-alive"});
  PageClientOptions options = keeping.client_options();
  // Puts the default guard back in place of the fixture's wider one. The fixture server runs on
  // this machine, which is not a public address, so every connection is refused.
  options.allow_connection = net::public_connections_only;
  SiteFetcher f = fetcher(options);
  EXPECT_TRUE(crawl(f, "http://zambrin-impianti.it", 10).empty());
  // The refusal comes before any request is sent, hence the server has seen nothing at all.
  EXPECT_TRUE(keeping.requests().empty());
}

TEST(ScoutPageClient, CrawlsASiteWithItsRulesSitemapsAndUserAgent) {
  SiteFetcher f = fetcher(sites().client_options());
  LogCapture log;
  const auto pages = crawl(f, "http://acme.test", 10);
  EXPECT_EQ(urls_of(pages), (std::vector<std::string>{
                                "http://acme.test/",
                                "http://acme.test/contatti",
                                "http://acme.test/chi-siamo",
                                "http://www.acme.test/team",
                                "http://acme.test/persone",
                                "http://acme.test/dove-siamo",
                                "http://acme.test/impressum",
                            }));
  const auto requests = sites().requests_of("acme.test");
  // Checks every request the shared server has received so far, from any host, not just those of
  // this site.
  for (const auto& r : sites().requests()) EXPECT_EQ(r.user_agent, kAgent);
  // The gzip-encoded sitemap is read; the raw .xml.gz one is fetched but yields nothing, and no
  // child sitemap of the index is ever fetched.
  const auto paths = paths_of(requests);
  EXPECT_THAT(paths, ::testing::Contains("/sitemap-grezza.xml.gz"));
  EXPECT_THAT(paths, ::testing::Not(::testing::Contains("/sitemap-figlio.xml")));
  EXPECT_THAT(paths, ::testing::Not(::testing::Contains("/staff-segreto")));
  // The final address of the redirected team page blocks the fallback path with its key.
  EXPECT_THAT(paths, ::testing::Not(::testing::Contains("/team")));
  EXPECT_THAT(paths, ::testing::Not(::testing::Contains(::testing::StartsWith("/privato"))));
  const auto events = log.events();
  // Needed before back() is used below.
  ASSERT_FALSE(events.empty());
  const auto& done = events.back();
  EXPECT_EQ(done.name(), "scout.fetch.site_done");
  std::vector<std::string> keys;
  for (const auto& [k, v] : done.event)
    if (k != "event") keys.push_back(k);
  // The exact key list, in order, pins what a finished visit may log, so a new field has to be
  // added here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"domain", "pages", "skipped_by_robots", "discovered", "from_sitemap",
                                            "early_stop"}));
  for (const auto& e : events)
    for (const auto& [k, v] : e.event)
      if (v.is<std::string>()) {
        // Text values in events may name a domain but must not contain a page address.
        EXPECT_EQ(v.as<std::string>().find("http"), std::string::npos) << k;
      }
}

// A second fixture server whose every request is a failure of the guard.
struct Canary {
  // Has to be declared before the server, whose initialiser reads this path. Destruction runs in
  // reverse, so the server stops before its folder is removed.
  testing::TempDir empty{"scout-canary"};
  ScoutSites server{empty.path()};
};

TEST(ScoutPageClient, NoConnectionReachesAPrivateAddress) {
  Canary canary;
  ScoutSites main_sites(std::filesystem::path(VOKMAR_SOURCE_ROOT) / "tests" / "data" / "scout_sites",
                        canary.server.port());
  PageClientOptions options = main_sites.client_options();
  // Placed in front of the fixture's own entries, since libcurl uses the first CONNECT_TO entry
  // that matches a host.
  options.connect_to.insert(options.connect_to.begin(),
                            "canary.test:80:127.0.0.1:" + std::to_string(canary.server.port()));
  // Pins the name to a private address without any DNS lookup, so the guard has to judge a result
  // of name resolution and not a literal address.
  options.resolve = {"lan.test:80:192.168.1.10"};
  SiteFetcher f = fetcher(options);

  {
    LogCapture log;
    const auto pages = run_coroutine(f.fetch_pages("http://guard.test", 20));
    // Refused targets cost only themselves: the visit carries on and still returns the two pages
    // it may reach, with one logged error for each of the eight refusals.
    EXPECT_EQ(urls_of(pages), (std::vector<std::string>{"http://guard.test/", "http://guard.test/team"}));
    const auto names = log.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "scout.fetch.page_error"), 8);
  }
  for (const std::string host : {"guard-robots.test", "guard-robots-ip.test"}) {
    LogCapture log;
    const auto pages = run_coroutine(f.fetch_pages("http://" + host, 2));
    // A robots file that cannot be reached is logged first, and the site is then read as if it had
    // no rules.
    EXPECT_EQ(urls_of(pages), (std::vector<std::string>{"http://" + host + "/", "http://" + host + "/contatti"}));
    EXPECT_EQ(log.names().front(), "scout.fetch.robots_unreachable") << host;
  }
  {
    LogCapture log;
    const std::string base = "http://127.0.0.1:" + std::to_string(canary.server.port());
    // Here the start address itself is the forbidden server, so the robots request fails, the home
    // page fails too, and no page is left.
    EXPECT_TRUE(run_coroutine(f.fetch_pages(base, 3)).empty());
    EXPECT_EQ(log.names().front(), "scout.fetch.robots_unreachable");
  }
  // Checked once at the end, so it covers all the visits above.
  EXPECT_TRUE(canary.server.requests().empty());
}

TEST(ScoutPageClient, AVisitPausesBetweenItsRequestsOnly) {
  std::vector<std::chrono::milliseconds> pauses;
  // Records every pause and then really waits, so that both the requested lengths and the spacing
  // seen by the server can be checked.
  core::research::SleepFor sleep = [&pauses](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
    pauses.push_back(d);
    co_await core::research::sleep_on_timer_for(d);
  };
  SiteFetcher f(kAgent, 0.2, std::make_shared<CurlPageClient>(sites().client_options()), sleep);
  const auto pages = crawl(f, "http://passo.test", 3);
  ASSERT_EQ(pages.size(), 3u);
  const auto requests = sites().requests_of("passo.test");
  ASSERT_EQ(paths_of(requests), (std::vector<std::string>{"/robots.txt", "/", "/contatti", "/team"}));
  // Four requests have three gaps, and each gets one pause of 200 ms; there is none before the
  // first request or after the last.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(200)));
  // Server times are in seconds. Two milliseconds of slack allow for the timing of arrival, so a
  // gap of 0.198 still passes.
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_GE(requests[i].time - requests[i - 1].time, 0.2 - 0.002) << requests[i].path;
}

// The run's stop set while a slow request is in flight (a 404 page, the robots file, a sitemap):
// that request finishes and no other starts; the pages kept before it are returned.
TEST(ScoutPageClient, TheRunsStopEndsAVisitInAnyRequest) {
  struct Case {
    const char* host;
    const char* in_flight;  // the path whose request the stop meets
    std::vector<std::string> requested;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {"lento404.test", "/contatti", {"/robots.txt", "/", "/contatti"}, {"http://lento404.test/"}},
      {"lento-robots.test", "/robots.txt", {"/robots.txt"}, {}},
      {"lento-robots.test", "/mappa-1.xml", {"/robots.txt", "/", "/mappa-1.xml"}, {"http://lento-robots.test/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + c.in_flight);
    // One host appears in two cases and the log is shared, so earlier requests are counted first
    // and later skipped by seen().
    const std::size_t before = sites().requests_of(c.host).size();
    const auto seen = [&] {
      const auto requests = sites().requests_of(c.host);
      return std::vector<testing::SiteRequest>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end());
    };
    // Written by the polling thread and read by the fetcher on this one, hence atomic.
    std::atomic<bool> stop{false};
    std::thread operator_([&] {
      // Looks every 5 ms for the request to show up in the server's log, then sets the stop while
      // the slow answer is still pending. The limit of 2000 rounds, about ten seconds, lets the
      // thread end even if the path is never requested.
      for (int i = 0; i < 2000 && !stop; ++i) {
        const auto paths = paths_of(seen());
        if (std::find(paths.begin(), paths.end(), c.in_flight) != paths.end()) stop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    SiteFetcher f = fetcher(sites().client_options(), 0.05);
    const auto pages =
        run_coroutine(f.fetch_pages(std::string("http://") + c.host, 10,
                                    FetchOptions{.stop_requested = [&stop] { return stop.load(); }}));
    // Must come before the checks: the thread refers to locals of this round, and destroying a
    // joinable std::thread would end the process.
    operator_.join();
    EXPECT_TRUE(stop);
    EXPECT_EQ(urls_of(pages), c.pages);
    // The path in flight is the last one requested, which shows that nothing was started after the
    // stop.
    EXPECT_EQ(paths_of(seen()), c.requested);
  }
}

}  // namespace
}  // namespace vokmar::scout
