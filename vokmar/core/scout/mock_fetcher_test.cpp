/*
 * Pins the exact bytes of the mock pages and the choice of domain. Each fetching test goes through
 * fetch, which runs the coroutine to its end, and compares with pages rebuilt by home_html and
 * team_html. Those helpers repeat the HTML on purpose as literals, so a change of wording in
 * mock_pages must be made here too.
 */
#include "vokmar/core/scout/mock_fetcher.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_coroutine.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/ingestion/email_domains.h"
#include "vokmar/core/scout/recognition.h"

namespace vokmar::core::scout {
namespace {

using testing::run_coroutine;

std::string home_html(const std::string& d) {
  return "<html><body><h1>Azienda demo</h1><p>Scrivici: <a href=\"mailto:info@" + d + "\">info@" + d +
         "</a></p><p><a href=\"tel:+39 02 1234 5678\">+39 02 1234 5678</a></p></body></html>";
}
std::string team_html(const std::string& d) {
  // The dash is spelled as the three UTF-8 bytes of U+2014, so the comparison also fixes the
  // encoding mock_pages must produce. The space after \x94 ends the escape; a hex digit there
  // would be read as part of it.
  return "<html><body><h2>Il nostro team</h2><p>Elio Zambrin \xE2\x80\x94 Titolare \xE2\x80\x94 "
         "<a href=\"mailto:elio.zambrin@" + d + "\">scrivimi</a></p></body></html>";
}
std::vector<FetchedPage> both(const std::string& d) {
  return {{"https://" + d + "/", 200, home_html(d)}, {"https://" + d + "/contatti", 200, team_html(d)}};
}

std::vector<FetchedPage> fetch(const std::string& base, int max_pages, FetchOptions options = {}) {
  MockFetcher fetcher;
  return run_coroutine(fetcher.fetch_pages(base, max_pages, std::move(options)));
}

TEST(ScoutMockFetcher, PagesByBudgetAndDomain) {
  const std::string fallback(_MOCK_FALLBACK_DOMAIN);
  struct Case {
    std::string base;
    int max_pages;
    std::vector<FetchedPage> expected;
  };
  // The budget cases show that 0 and -2 give nothing and 6 still gives two pages. The address
  // cases show that case, a leading www and the path are dropped, while the port 8080 stays in the
  // domain.
  const std::vector<Case> cases = {
      {"https://ditta.it", 0, {}},
      {"https://ditta.it", -2, {}},
      {"https://ditta.it", 1, {both("ditta.it")[0]}},
      {"https://ditta.it", 2, both("ditta.it")},
      {"https://ditta.it", 6, both("ditta.it")},
      {"https://WWW.Ditta-Rossi.IT/chi-siamo", 2, both("ditta-rossi.it")},
      {"ditta.it", 2, both("ditta.it")},
      {"http://ditta.it:8080/", 3, both("ditta.it:8080")},
      {"", 2, both(fallback)},
      {"   ", 2, both(fallback)},
      {"https:///solo-percorso", 2, both(fallback)},
      {"https://example.com/mock", 2, both(fallback)},
      {"https://negozio.example.org", 2, both(fallback)},
      {"https://cdn.sentry-cdn.com", 1, {both(fallback)[0]}},
  };
  for (const Case& c : cases) EXPECT_EQ(fetch(c.base, c.max_pages), c.expected) << c.base << " " << c.max_pages;
}

TEST(ScoutMockFetcher, KnownPagesAndTheStopPredicateChangeNothing) {
  int asked = 0;
  // The predicate asks to stop at once, so a fetcher that consulted it would raise the counter,
  // and could return fewer pages.
  FetchOptions options{{"https://ditta.it/altro"}, [&](const std::vector<FetchedPage>&) {
                         ++asked;
                         return true;
                       }};
  EXPECT_EQ(fetch("https://ditta.it", 6, std::move(options)), both("ditta.it"));
  EXPECT_EQ(asked, 0);
}

TEST(ScoutMockFetcher, AnAddressTheSplitterRefusesFails) {
  // The budget must be positive here: with 0, mock_pages returns before it parses the address and
  // nothing is thrown.
  EXPECT_THROW(fetch("http://[::1", 2), ValueError);
}

TEST(ScoutMockFetcher, MarkersCoverTheFakeDomainsAndSpareTheFallback) {
  auto marked = [](std::string_view domain) {
    for (std::string_view marker : _MOCK_UNUSABLE_MARKERS)
      if (domain.find(marker) != std::string_view::npos) return true;
    return false;
  };
  // Runs over the extraction's own list, so a domain added to FAKE_DOMAINS that no marker matches
  // fails here.
  for (std::string_view fake : FAKE_DOMAINS) EXPECT_TRUE(marked(fake)) << fake;
  const std::string fallback(_MOCK_FALLBACK_DOMAIN);
  EXPECT_FALSE(marked(fallback));
  EXPECT_FALSE(_is_placeholder_domain(fallback));
  // Both mailboxes of the mock pages must survive the extraction's filters on the fallback domain,
  // or a dry run would find no contact there.
  for (const std::string local : {"info", "elio.zambrin"}) {
    const std::string address = local + "@" + fallback;
    EXPECT_TRUE(_is_plausible_email(address)) << address;
    EXPECT_FALSE(_is_placeholder_email(address)) << address;
  }
  EXPECT_FALSE(ingestion::email_domains::is_provider_domain(fallback));
}

}  // namespace
}  // namespace vokmar::core::scout
