#include "vokmar/core/scout/collection.h"

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_web_search.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"

namespace vokmar::core::scout {
namespace {

using testing::FakeWebSearch;
using testing::LogCapture;
using testing::run_coroutine;
using Results = std::vector<SearchResult>;

SearchResult r(std::string url, std::string title = "Azienda | Home", std::string snippet = "") {
  return SearchResult{std::move(title), std::move(snippet), std::move(url)};
}

// `n` ordinary results on new companies: https://<stem>1.it/ ... https://<stem>n.it/.
Results fresh(const std::string& stem, int n) {
  Results out;
  for (int i = 1; i <= n; ++i) out.push_back(r("https://" + stem + std::to_string(i) + ".it/", "Ditta " + stem));
  return out;
}

std::vector<std::string> domains(const std::vector<CandidateCompany>& batch) {
  std::vector<std::string> out;
  for (const auto& c : batch) out.push_back(c.domain);
  return out;
}

// A collection over the fake search port with the run's state, its exclusions, its stop flag and
// a supply of further rounds (each a list of queries added to the pool when asked for).
struct Collection {
  FakeWebSearch search;
  _SearchState state;
  std::unordered_set<std::string> excluded;
  bool stop = false;
  std::vector<std::vector<std::string>> rounds;
  int next_round_calls = 0;

  explicit Collection(std::vector<std::string> queries = {"q0"}) { state.add_queries(queries); }

  std::vector<CandidateCompany> collect(int wanted) {
    StopRequested stop_requested = [this] { return stop; };
    NextRound next_round = [this]() -> boost::asio::awaitable<bool> {
      ++next_round_calls;
      if (rounds.empty()) co_return false;
      state.add_queries(rounds.front());
      rounds.erase(rounds.begin());
      co_return true;
    };
    return run_coroutine(_collect_batch(state, wanted, search, excluded, stop_requested, next_round));
  }
  // (query, num, page) of every request.
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> calls() const {
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> out;
    for (const auto& c : search.calls) {
      EXPECT_FALSE(c.tbs.has_value());
      out.emplace_back(c.query, c.num, c.page);
    }
    return out;
  }
};

using Calls = std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>;

TEST(ScoutCollection, NothingWantedChangesNothing) {
  for (int wanted : {0, -3}) {
    Collection c;
    c.state.pending = {CandidateCompany{"A", "a.it", "https://a.it"}};
    EXPECT_TRUE(c.collect(wanted).empty());
    EXPECT_EQ(c.state.pending.size(), 1u);
    EXPECT_TRUE(c.search.calls.empty());
    EXPECT_EQ(c.next_round_calls, 0);
  }
}

TEST(ScoutCollection, AStopOnEntryLeavesThePendingCandidates) {
  Collection c;
  c.state.pending = {CandidateCompany{"A", "a.it", "https://a.it"}};
  c.stop = true;
  EXPECT_TRUE(c.collect(5).empty());
  EXPECT_EQ(c.state.pending.size(), 1u);
  EXPECT_TRUE(c.search.calls.empty());
}

TEST(ScoutCollection, LeftoversComeFirstWithoutARequest) {
  Collection c;
  for (int i = 1; i <= 7; ++i)
    c.state.pending.push_back(CandidateCompany{"A", "a" + std::to_string(i) + ".it", "https://a.it"});
  EXPECT_EQ(domains(c.collect(5)), (std::vector<std::string>{"a1.it", "a2.it", "a3.it", "a4.it", "a5.it"}));
  EXPECT_EQ(domains(c.state.pending), (std::vector<std::string>{"a6.it", "a7.it"}));
  EXPECT_TRUE(c.search.calls.empty());
}

TEST(ScoutCollection, APageIsFiledWholeAndItsRestHandedOutNext) {
  Collection c;
  c.search.pages[{"q0", 1}] = fresh("p", 12);
  EXPECT_EQ(c.collect(10).size(), 10u);
  EXPECT_EQ(c.calls(), (Calls{{"q0", 13, 1}}));
  EXPECT_EQ(c.state.pending.size(), 2u);
  EXPECT_EQ(domains(c.collect(2)), (std::vector<std::string>{"p11.it", "p12.it"}));
  EXPECT_EQ(c.search.calls.size(), 1u);
  EXPECT_EQ(c.state.page, 2);
}

TEST(ScoutCollection, NumFollowsTheRemainingNeed) {
  Collection c;
  c.search.pages[{"q0", 1}] = fresh("a", 30);
  c.search.pages[{"q0", 2}] = fresh("b", 30);
  c.search.pages[{"q0", 3}] = fresh("c", 30);
  EXPECT_EQ(c.collect(77).size(), 77u);
  // 77 wanted: 100; 47 left: 62; 17 left: 23.
  EXPECT_EQ(c.calls(), (Calls{{"q0", 100, 1}, {"q0", 62, 2}, {"q0", 23, 3}}));
  EXPECT_EQ(c.state.n_pages, 3);
  EXPECT_EQ(c.state.pending.size(), 13u);
}

TEST(ScoutCollection, TwoStalePagesEndAQuery) {
  Collection c({"q0", "q1"});
  c.search.pages[{"q0", 1}] = fresh("alfa", 3);
  c.search.pages[{"q0", 2}] = {r("https://alfa1.it/chi-siamo"), r("https://shop.alfa2.it/")};  // all seen
  c.search.pages[{"q0", 3}] = {r("https://www.alfa3.it/")};
  c.search.pages[{"q1", 1}] = fresh("beta", 2);
  const auto batch = c.collect(5);
  EXPECT_EQ(domains(batch), (std::vector<std::string>{"alfa1.it", "alfa2.it", "alfa3.it", "beta1.it", "beta2.it"}));
  EXPECT_EQ(c.calls(), (Calls{{"q0", 10, 1}, {"q0", 10, 2}, {"q0", 10, 3}, {"q1", 10, 1}}));
  EXPECT_EQ(c.state.cursor, 1);
  EXPECT_EQ(c.state.page, 2);
  EXPECT_EQ(c.state.stale_pages, 0);
}

TEST(ScoutCollection, OneStalePageIsCountedAndAFreshOneResetsIt) {
  Collection c;
  c.search.pages[{"q0", 1}] = fresh("a", 1);
  c.search.pages[{"q0", 2}] = fresh("a", 1);
  c.search.pages[{"q0", 3}] = fresh("b", 1);
  c.collect(2);
  EXPECT_EQ(c.calls(), (Calls{{"q0", 10, 1}, {"q0", 10, 2}, {"q0", 10, 3}}));
  EXPECT_EQ(c.state.stale_pages, 0);
  EXPECT_EQ(c.state.page, 4);
}

TEST(ScoutCollection, AnEmptyPageEndsItsQueryAtOnceAndIsLogged) {
  LogCapture log;
  Collection c({"q0", "q1"});
  c.search.pages[{"q1", 1}] = fresh("b", 1);
  EXPECT_EQ(c.collect(1).size(), 1u);
  EXPECT_EQ(c.calls(), (Calls{{"q0", 10, 1}, {"q1", 10, 1}}));
  EXPECT_EQ(c.state.n_pages, 2);
  std::vector<std::vector<std::int64_t>> pages;
  for (const auto& e : log.events()) {
    if (e.name() != "scout.search.page") continue;
    EXPECT_EQ(e.level, "debug");
    std::vector<std::int64_t> fields;
    for (const char* k : {"query_index", "page", "num", "n_results", "added", "n_companies"})
      fields.push_back(e.value(k)->as<std::int64_t>());
    pages.push_back(fields);
    EXPECT_EQ(e.event.size(), 7u);  // the name and six counts
  }
  EXPECT_EQ(pages, (std::vector<std::vector<std::int64_t>>{{0, 1, 10, 0, 0, 0}, {1, 1, 10, 1, 1, 1}}));
}

TEST(ScoutCollection, PageThirtyIsTheLastOfAQuery) {
  Collection c({"q0", "q1"});
  for (int p = 1; p <= 31; ++p) c.search.pages[{"q0", p}] = fresh("p" + std::to_string(p) + "x", 1);
  c.search.pages[{"q1", 1}] = fresh("b", 1);
  EXPECT_EQ(c.collect(31).size(), 31u);
  ASSERT_EQ(c.search.calls.size(), 31u);
  EXPECT_EQ(c.search.calls[29].page, 30);
  EXPECT_EQ(c.search.calls[30].query, "q1");
  EXPECT_EQ(c.search.calls[30].page, 1);
}

TEST(ScoutCollection, FilteringLeavesTracesOnlyWhereItShould) {
  Collection c;
  c.search.pages[{"q0", 1}] = {
      r(""),                                                  // no domain: no trace
      r("https://www.linkedin.com/company/acme"),             // blacklisted: no trace
      r("https://acme.it/listino.pdf", "Listino"),            // document: counted, not seen
      r("https://acme.it/", "I 10 migliori impianti"),        // listing: counted, not seen
      r("https://Acme.it:8443/chi-siamo", "Acme Srl \u2013 Chi siamo", "Impianti dal 1970"),
      r("https://shop.acme.it/", "Acme shop"),                // same company: no trace
      r("https://acme.it/listino.pdf", "Listino"),            // counted again
      r("https://beta.blogspot.com/", ""),                    // a platform customer is its own company
  };
  const auto batch = c.collect(5);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0], (CandidateCompany{"Acme Srl", "acme.it", "https://Acme.it:8443", "Impianti dal 1970"}));
  EXPECT_EQ(batch[1], (CandidateCompany{"beta.blogspot.com", "beta.blogspot.com", "https://beta.blogspot.com", ""}));
  EXPECT_EQ(c.state.n_skipped_listing, 3);
  EXPECT_EQ(c.state.n_excluded_known, 0);
  EXPECT_EQ(c.state.seen_domains, (decltype(c.state.seen_domains){"acme.it", "beta.blogspot.com"}));
}

TEST(ScoutCollection, TheCandidateKeepsItsOwnHostAndOrigin) {
  Collection c;
  c.search.pages[{"q0", 1}] = {r("HTTP://Negozio.Acme.co.uk/prodotti?x=1", "Negozio"),
                               r("acme-impianti.it/chi-siamo", "Acme Impianti")};
  const auto batch = c.collect(2);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].domain, "negozio.acme.co.uk");
  EXPECT_EQ(batch[0].url, "http://Negozio.Acme.co.uk");
  EXPECT_EQ(c.state.seen_domains.count("acme.co.uk"), 1u);
  // No network location: the site is read from its domain.
  EXPECT_EQ(batch[1].url, "https://acme-impianti.it");
}

// Results given up are filed into the same candidates as results only read, their texts reused.
TEST(ScoutCollection, GivenUpResultsAreFiledAsReadOnes) {
  const Results page = {
      r("  https://Acme.it:8443/chi-siamo?x=1  ", "\u00a0 Acme Srl \u2013 Chi siamo ", "Impianti"),
      r("https://user@beta.it/", "Beta | Home"),
      r("HTTPS://Gamma.it/", "  "),                  // an upper-case scheme: the origin is built
      r("delta.it/chi-siamo", "Delta \u00b7 Torino"),  // no network location
      r("http://[::1]:8080/", "Loopback"),
      r("https://" + std::string(40, 'e') + ".it/" + std::string(200, 'p'), std::string(300, 'T') + " - x"),
  };
  _SearchState read, given_up;
  const std::unordered_set<std::string> excluded;
  EXPECT_EQ(_file_results(read, page, excluded), 6);
  Results copy = page;
  EXPECT_EQ(_file_results(given_up, std::move(copy), excluded), 6);
  EXPECT_EQ(given_up.pending, read.pending);
  EXPECT_EQ(read.pending[0], (CandidateCompany{"Acme Srl", "acme.it", "https://Acme.it:8443", "Impianti"}));
  EXPECT_EQ(read.pending[1].url, "https://user@beta.it");
  EXPECT_EQ(read.pending[2].url, "https://Gamma.it");
  EXPECT_EQ(read.pending[2].name, "gamma.it");
  EXPECT_EQ(read.pending[3].url, "https://delta.it");
  EXPECT_EQ(read.pending[5].name, std::string(300, 'T'));
}

TEST(ScoutCollection, AnExcludedCompanyIsCountedOnceForAllItsHosts) {
  Collection c({"q0", "q1"});
  c.excluded = {"acme.it"};
  c.search.pages[{"q0", 1}] = {r("https://www.acme.it/"), r("https://shop.acme.it/"), r("https://b.it/")};
  c.search.pages[{"q1", 1}] = {r("https://mail.acme.it/"), r("https://c.it/")};
  EXPECT_EQ(domains(c.collect(2)), (std::vector<std::string>{"b.it", "c.it"}));
  EXPECT_EQ(c.state.n_excluded_known, 1);
}

TEST(ScoutCollection, AnExcludedHostDecidesOnlyWhenItComesFirst) {
  {
    Collection c;
    c.excluded = {"shop.acme.it"};
    c.search.pages[{"q0", 1}] = {r("https://shop.acme.it/"), r("https://acme.it/"), r("https://b.it/")};
    EXPECT_EQ(domains(c.collect(5)), (std::vector<std::string>{"b.it"}));
    EXPECT_EQ(c.state.n_excluded_known, 1);
  }
  {
    Collection c;
    c.excluded = {"shop.acme.it"};
    c.search.pages[{"q0", 1}] = {r("https://acme.it/"), r("https://shop.acme.it/"), r("https://b.it/")};
    EXPECT_EQ(domains(c.collect(5)), (std::vector<std::string>{"acme.it", "b.it"}));
    EXPECT_EQ(c.state.n_excluded_known, 0);
  }
}

TEST(ScoutCollection, AnExcludedCompanyFirstMetAsAListingIsCountedAsAListing) {
  Collection c;
  c.excluded = {"acme.it"};
  c.search.pages[{"q0", 1}] = {r("https://acme.it/", "Classifica impianti"), r("https://acme.it/", "Acme")};
  EXPECT_TRUE(c.collect(5).empty());
  EXPECT_EQ(c.state.n_skipped_listing, 1);
  EXPECT_EQ(c.state.n_excluded_known, 1);
}

TEST(ScoutCollection, AnExhaustedPoolAsksForNothing) {
  Collection c;
  c.state.cursor = 1;
  c.state.exhausted = true;
  EXPECT_TRUE(c.collect(5).empty());
  EXPECT_EQ(c.next_round_calls, 0);
  EXPECT_TRUE(c.search.calls.empty());
}

TEST(ScoutCollection, TheFirstExhaustionAsksForARoundOnceThenStays) {
  Collection c;
  c.search.pages[{"q0", 1}] = fresh("a", 2);
  EXPECT_EQ(c.collect(5).size(), 2u);
  EXPECT_EQ(c.next_round_calls, 1);
  EXPECT_TRUE(c.state.exhausted);
  EXPECT_TRUE(c.collect(5).empty());
  EXPECT_EQ(c.next_round_calls, 1);
  EXPECT_EQ(c.calls(), (Calls{{"q0", 10, 1}, {"q0", 10, 2}}));
}

TEST(ScoutCollection, ANewRoundContinuesTheBatchFromItsFirstQuery) {
  Collection c;
  c.rounds = {{"r1", "r2"}};
  c.search.pages[{"q0", 1}] = fresh("a", 2);
  c.search.pages[{"r1", 1}] = fresh("b", 3);
  EXPECT_EQ(domains(c.collect(4)), (std::vector<std::string>{"a1.it", "a2.it", "b1.it", "b2.it"}));
  EXPECT_EQ(c.calls(), (Calls{{"q0", 10, 1}, {"q0", 10, 2}, {"r1", 10, 1}}));
  EXPECT_EQ(c.next_round_calls, 1);
  EXPECT_EQ(c.state.cursor, 1);
  EXPECT_FALSE(c.state.exhausted);
}

TEST(ScoutCollection, AStopIsHonouredBetweenPages) {
  Collection c;
  c.search.pages[{"q0", 1}] = fresh("a", 2);
  c.search.pages[{"q0", 2}] = fresh("b", 2);
  StopRequested stop_after_first = [&c] { return !c.search.calls.empty(); };
  NextRound none = []() -> boost::asio::awaitable<bool> { co_return false; };
  const auto batch = run_coroutine(_collect_batch(c.state, 10, c.search, c.excluded, stop_after_first, none));
  EXPECT_EQ(batch.size(), 0u);  // the stop comes before the leftovers are handed out
  EXPECT_EQ(c.state.pending.size(), 2u);
  EXPECT_EQ(c.search.calls.size(), 1u);
}

TEST(ScoutCollection, AFailedRequestLeavesThePositionAndPassesThrough) {
  Collection c;
  c.search.pages[{"q0", 1}] = fresh("a", 2);
  c.search.pages[{"q0", 2}] = fresh("b", 2);
  EXPECT_EQ(c.collect(2).size(), 2u);
  c.search.failures["q0"] = [] { throw std::runtime_error("rate limited"); };
  EXPECT_THROW(c.collect(3), std::runtime_error);
  EXPECT_EQ(c.state.cursor, 0);
  EXPECT_EQ(c.state.page, 2);
  EXPECT_EQ(c.state.n_pages, 1);
  c.search.failures.clear();
  EXPECT_EQ(domains(c.collect(2)), (std::vector<std::string>{"b1.it", "b2.it"}));
  EXPECT_EQ(c.calls(), (Calls{{"q0", 10, 1}, {"q0", 10, 2}, {"q0", 10, 2}}));
}

TEST(ScoutCollection, NoEventNamesAQueryOrADomain) {
  LogCapture log;
  Collection c({"dentisti torino segreto"});
  c.search.pages[{"q0", 1}] = {};
  c.search.pages[{"dentisti torino segreto", 1}] = {r("https://studio-segreto.it/", "Studio Segreto")};
  c.collect(3);
  _log_search_done(c.state, 1);
  ASSERT_FALSE(log.events().empty());
  for (const auto& e : log.events()) {
    const std::string all = e.all_text();
    EXPECT_EQ(all.find("segreto"), std::string::npos) << all;
  }
}

TEST(ScoutCollection, SearchDoneSummary) {
  {
    LogCapture log;
    _SearchState state;
    state.add_queries({"a", "b"});
    state.n_pages = 7;
    state.n_skipped_listing = 4;
    _log_search_done(state, 12);
    const auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name(), "scout.search.done");
    EXPECT_EQ(events[0].level, "info");
    std::vector<std::int64_t> fields;
    for (const char* k : {"n_queries", "n_pages", "n_companies", "n_excluded_known", "n_skipped_listing"})
      fields.push_back(events[0].value(k)->as<std::int64_t>());
    EXPECT_EQ(fields, (std::vector<std::int64_t>{2, 7, 12, 0, 4}));
  }
  {
    LogCapture log;
    _SearchState state;
    state.n_excluded_known = 3;
    _log_search_done(state, 0);
    EXPECT_EQ(log.names(), (std::vector<std::string>{"scout.search.excluded_known", "scout.search.done"}));
    EXPECT_EQ(log.events()[0].value("n_excluded")->as<std::int64_t>(), 3);
  }
}

}  // namespace
}  // namespace vokmar::core::scout
