// The reading of a batch's sites inside a run: how many at once and in which order, what a stop
// or the people target does to the sites not yet started, the per-company callback's verdicts,
// the domain cache and the failures of a site.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "tests/support/scout_engine_fakes.h"
#include "vokmar/core/scout/engine.h"

namespace vokmar::core::scout {
namespace {

namespace asio = boost::asio;
using testing::ditta_domain;
using testing::ditta_page;
using testing::ditta_results;
using testing::ditta_url;
using P = ScoutProgress;

// A companies-mode run over sites 1..n, each with one generic mailbox, read after `delay`.
void sites_run(testing::ScoutEngineRun& run, int n, int concurrency,
               std::chrono::milliseconds delay = std::chrono::milliseconds(3)) {
  // The limit equals the number of sites, and the single query "q1" returns them all on its first
  // page, so that the order of results is the order expected of the batch.
  run.params.max_companies = n;
  run.params.concurrency = concurrency;
  run.answers = {R"({"queries": ["q1"]})"};
  run.search->pages[{"q1", 1}] = ditta_results(1, n);
  // One mailbox on one page means one contact per site, so the contact totals in the tests can be
  // read as numbers of sites unless a test replaces the pages.
  for (int i = 1; i <= n; ++i)
    run.fetcher->sites[ditta_url(i)] = {{ditta_page(i, "/", {{"info", ""}})}, delay};
}

// The order in which the fetcher was called, which is the order of starting; a site skipped before
// its download is absent.
std::vector<std::string> started(const testing::ScoutEngineRun& run) {
  std::vector<std::string> out;
  for (const auto& c : run.fetcher->calls) out.push_back(c.base_url);
  return out;
}
// Both ends are included: urls(1, 2) gives the addresses of sites 1 and 2.
std::vector<std::string> urls(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(ditta_url(i));
  return out;
}
// The domains in order of completion, since a site reports once it is done. The prefix "Analizzato
// " is 11 characters long, so substr(11) leaves the domain.
std::vector<std::string> site_reports(const testing::ScoutEngineRun& run) {
  std::vector<std::string> out;
  for (const auto& p : run.progress)
    if (p.message.starts_with("Analizzato ")) out.push_back(p.message.substr(11));
  return out;
}

TEST(ScoutSiteReading, NoMoreThanTheConcurrencyAtOnceTakenInBatchOrder) {
  // Concurrencies of -2 and 0 are raised to one reader; the others are below the 12 sites and are
  // reached in full.
  for (const auto& [concurrency, expected] : std::vector<std::pair<int, int>>{{-2, 1}, {0, 1}, {1, 1}, {3, 3}, {6, 6}}) {
    testing::ScoutEngineRun run;
    // The longer delay keeps the visits overlapping, without which the highest number in reading
    // could stay under the limit.
    sites_run(run, 12, concurrency, std::chrono::milliseconds(10));
    run.go();
    EXPECT_EQ(run.fetcher->max_in_reading, expected) << concurrency;
    EXPECT_EQ(started(run), urls(1, 12)) << concurrency;
    EXPECT_EQ(run.progress.back().companies_done, 12);
  }
}

TEST(ScoutSiteReading, OneAtATimeFollowsTheBatchStrictly) {
  testing::ScoutEngineRun run;
    sites_run(run, 3, 1);
  // The first site is the slowest: with one reader the others still wait for it.
  run.fetcher->sites[ditta_url(1)].delay = std::chrono::milliseconds(20);
  const auto contacts = run.go();
  // With one reader the order of finishing, of the reports and of the contacts is the batch order,
  // because a site is taken only after the one before it has been recorded.
  EXPECT_EQ(run.fetcher->finished, urls(1, 3));
  EXPECT_EQ(site_reports(run), (std::vector<std::string>{"ditta1.it", "ditta2.it", "ditta3.it"}));
  std::vector<std::string> emails;
  for (const auto& c : contacts) emails.push_back(c.email);
  EXPECT_EQ(emails, (std::vector<std::string>{"info@ditta1.it", "info@ditta2.it", "info@ditta3.it"}));
}

TEST(ScoutSiteReading, SitesFinishInTheirOwnTimeWithSeveralReaders) {
  testing::ScoutEngineRun run;
    sites_run(run, 3, 3);
  // 40 ms against 3 ms: all three sites start in batch order, but site 1 is reported last.
  run.fetcher->sites[ditta_url(1)].delay = std::chrono::milliseconds(40);
  run.go();
  EXPECT_EQ(started(run), urls(1, 3));
  EXPECT_EQ(site_reports(run), (std::vector<std::string>{"ditta2.it", "ditta3.it", "ditta1.it"}));
}

TEST(ScoutSiteReading, AStopMidBatchFinishesTheSitesInReading) {
  testing::ScoutEngineRun run;
    sites_run(run, 8, 3, std::chrono::milliseconds(10));
  run.fetcher->on_start = [&](const std::string& url) {
    // The stop comes from inside the second site's start, when site 1 is already in reading and
    // the third reader has not yet called the fetcher.
    if (url == ditta_url(2)) run.stop->set();
  };
  const auto contacts = run.go();
  // Two starts despite three readers: the third finds the run stopped when it takes site 3, and
  // sites 4 to 8 are passed over in the same way.
  EXPECT_EQ(started(run), urls(1, 2));
  EXPECT_EQ(contacts.size(), 2u);
  EXPECT_EQ(site_reports(run), (std::vector<std::string>{"ditta1.it", "ditta2.it"}));
  // 2 sites done out of 8 seen, 2 contacts, and 0 people because "info" is a generic mailbox. The
  // total keeps the sites that were never read.
  EXPECT_EQ(run.progress.back(), (P{"done", "Scout completato", 2, 8, 2, 0}));
  EXPECT_EQ(run.field("scout.extract.stopped", "companies_done"), 2);
  EXPECT_EQ(run.field("scout.extract.stopped", "companies_total"), 8);
}

// A stop ends each visit in reading after the page in flight; the pages read are still used.
TEST(ScoutSiteReading, AStopEndsTheVisitsInReadingAfterTheirPage) {
  // The run without a stop is the control: it shows that the shorter visits come from the stop and
  // not from the fake site or the page limit.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    testing::ScoutEngineRun run;
    sites_run(run, 3, 2);
    // Each page has a mailbox of its own, so the number of contacts tells how many pages were
    // used: 3 sites of 3 pages give 9, two visits cut after one page give 2.
    for (int i = 1; i <= 3; ++i)
      run.fetcher->sites[ditta_url(i)].pages = {ditta_page(i, "/", {{"info", ""}}), ditta_page(i, "/a", {{"vendite", ""}}),
                                                ditta_page(i, "/b", {{"ordini", ""}})};
    run.fetcher->on_start = [&](const std::string& url) {
      if (stop && url == ditta_url(2)) run.stop->set();
    };
    const auto contacts = run.go();
    std::vector<std::size_t> returned;
    for (const auto& c : run.fetcher->calls) returned.push_back(c.returned);
    // With two readers, sites 1 and 2 are in reading when the stop comes. Each returns the page in
    // flight, and site 3 is never asked for.
    const std::vector<std::size_t> expected = stop ? std::vector<std::size_t>{1, 1} : std::vector<std::size_t>{3, 3, 3};
    EXPECT_EQ(returned, expected);
    EXPECT_EQ(contacts.size(), stop ? 2u : 9u);
    EXPECT_EQ(site_reports(run).size(), stop ? 2u : 3u);
  }
}

TEST(ScoutSiteReading, TheStopTestComesWhenASitesTurnComes) {
  testing::ScoutEngineRun run;
    sites_run(run, 3, 1);
  std::vector<std::string> called;
  run.on_company_done = [&](CandidateCompany c, std::vector<ExtractedContact>) -> asio::awaitable<std::optional<bool>> {
    called.push_back(c.domain);
    // Set after site 1 has been read but before it is counted: the site is still reported, and the
    // stop takes effect when the single reader turns to site 2.
    run.stop->set();
    co_return std::nullopt;
  };
  run.go();
  EXPECT_EQ(called, (std::vector<std::string>{"ditta1.it"}));
  EXPECT_EQ(site_reports(run), (std::vector<std::string>{"ditta1.it"}));
}

TEST(ScoutSiteReading, TheCallbacksVerdictWinsInBothDirections) {
  struct Case {
    std::string name;
    std::function<std::optional<bool>(const std::string& domain)> verdict;  // throws for "raises"
    // Sites counted as having people, not personal addresses.
    int people_found;
  };
  // Site 1 has a personal address and site 2 has none, so without a verdict the count is 1. "none"
  // and "raises" fall back to that rule. "mixed" also gives 1, but by counting site 2 in place of
  // site 1.
  const std::vector<Case> cases = {
      {"no_callback", nullptr, 1},
      {"none", [](const std::string&) { return std::nullopt; }, 1},
      {"true", [](const std::string&) { return true; }, 2},
      {"false", [](const std::string&) { return false; }, 0},
      {"raises", [](const std::string&) -> std::optional<bool> { throw std::runtime_error("store full"); }, 1},
      {"mixed", [](const std::string& d) -> std::optional<bool> { return d == "ditta2.it"; }, 1},
  };
  for (const Case& c : cases) {
    testing::ScoutEngineRun run;
    sites_run(run, 2, 1);
    run.fetcher->sites[ditta_url(1)].pages = {ditta_page(1, "/", {{"mario.rossi", "Mario Rossi"}, {"info", ""}})};
    std::vector<std::pair<std::string, std::size_t>> handed;
    // An empty function leaves the run without a callback, which is the "no_callback" case.
    if (c.verdict)
      run.on_company_done = [&](CandidateCompany company,
                                std::vector<ExtractedContact> found) -> asio::awaitable<std::optional<bool>> {
        handed.emplace_back(company.domain, found.size());
        found.clear();  // the engine keeps its own list
        co_return c.verdict(company.domain);
      };
    const auto contacts = run.go();
    // The verdict touches the people count alone: the 2 contacts of site 1 and the 1 of site 2 are
    // kept even when it is false or the callback throws.
    EXPECT_EQ(contacts.size(), 3u) << c.name;
    EXPECT_EQ(run.progress.back().people_found, c.people_found) << c.name;
    EXPECT_EQ(run.field("scout.run.done", "people_found"), c.people_found) << c.name;
    if (c.verdict) {
      EXPECT_EQ(handed, (std::vector<std::pair<std::string, std::size_t>>{{"ditta1.it", 2}, {"ditta2.it", 1}}))
          << c.name;
    }
    const auto errors = run.events("scout.extract.callback_error");
    // One warning per site: a callback that failed for site 1 is still called for site 2.
    EXPECT_EQ(errors.size(), c.name == "raises" ? 2u : 0u) << c.name;
    for (const auto& e : errors) {
      EXPECT_EQ(e.level, "warning");
      EXPECT_EQ(e.event.size(), 2u);
    }
  }
}

TEST(ScoutSiteReading, PeopleModeSkipsTheSitesAfterTheTargetWithoutCallbackOrReport) {
  testing::ScoutEngineRun run;
    sites_run(run, 4, 1);
  run.params.target_kind = "people";
  run.params.target_people = 1;
  run.fetcher->sites[ditta_url(2)].pages = {ditta_page(2, "/", {{"info", ""}})};
  int calls = 0;
  run.on_company_done = [&](CandidateCompany c, std::vector<ExtractedContact>) -> asio::awaitable<std::optional<bool>> {
    ++calls;
    co_return c.domain == "ditta2.it";  // the verdict counts a site without a personal address
  };
  run.go();
  // The verdict refuses site 1 and accepts site 2, which meets the target of 1, so sites 3 and 4
  // are passed over before their callback. The refusal matters: a site without a personal address
  // does not reach the target by itself.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(site_reports(run), (std::vector<std::string>{"ditta1.it", "ditta2.it"}));
  EXPECT_EQ(run.progress.back().message, "Scout completato: 1 persona trovata su 1");
}

// One site read through a recording cache, after `arrange`.
struct CacheCase {
  std::string name;
  // Runs after the default site and the cache are in place, so it can replace either's behaviour.
  std::function<void(testing::ScoutEngineRun&, testing::RecordingCache&)> arrange;
  bool downloaded;
  // The URLs the fetcher must be given, in order; not compared when nothing is downloaded.
  std::vector<std::string> known_urls;
  // The entries the run tried to store. The recording notes a put even when it fails, so
  // "cache_put_fails" expects one too.
  std::vector<DomainCacheEntry> puts;
  std::size_t contacts;
  std::int64_t cache_hits;
  std::vector<std::string> site_events;  // scout.extract.* events of the site, summary events left out
};

TEST(ScoutSiteReading, DomainCacheAndSiteFailures) {
  const std::string home = ditta_url(1) + "/";
  const std::string team = ditta_url(1) + "/team";
  // In "entry_with_contacts_gives_its_pages_first" the old entry lists team and home, but the fake
  // site has the home page alone, so the new entry holds just that one. A cache that fails to
  // answer counts as no hit and the site is downloaded as usual.
  const std::vector<CacheCase> cases = {
      {"no_entry_read_and_stored", [](auto&, auto&) {}, true, {}, {DomainCacheEntry("ditta1.it", {home}, true)}, 1, 0,
       {}},
      {"entry_without_contacts_skips_the_download",
       [](auto&, auto& cache) { testing::run_coroutine(cache.inner.put(DomainCacheEntry("ditta1.it", {}, false))); },
       false, {}, {}, 0, 1, {"scout.extract.cache_skip_empty"}},
      {"entry_with_contacts_gives_its_pages_first",
       [&](auto&, auto& cache) {
         // Put into the inner cache directly, so that the seed does not show among the recorded
         // puts.
         testing::run_coroutine(cache.inner.put(DomainCacheEntry("ditta1.it", {team, home}, true)));
       },
       true, {team, home}, {DomainCacheEntry("ditta1.it", {home}, true)}, 1, 1, {}},
      {"fetcher_fails",
       [](auto& run, auto&) { run.fetcher->sites[ditta_url(1)].fail = [] { throw std::runtime_error("reset"); }; },
       true, {}, {}, 0, 0, {"scout.extract.site_failed"}},
      {"pages_not_found",
       [](auto& run, auto&) { run.fetcher->sites[ditta_url(1)].pages = {ditta_page(1, "/", {{"info", ""}}, 404)}; },
       true, {}, {}, 0, 0, {"scout.extract.no_pages"}},
      {"read_without_contacts_remembered_empty",
       [](auto& run, auto&) { run.fetcher->sites[ditta_url(1)].pages = {ditta_page(1, "/", {})}; }, true, {},
       {DomainCacheEntry("ditta1.it", {home}, false)}, 0, 0, {}},
      {"cache_get_fails", [](auto&, auto& cache) { cache.fail_get = true; }, true, {},
       {DomainCacheEntry("ditta1.it", {home}, true)}, 1, 0, {"scout.extract.cache_error"}},
      {"cache_put_fails", [](auto&, auto& cache) { cache.fail_put = true; }, true, {},
       {DomainCacheEntry("ditta1.it", {home}, true)}, 1, 0, {"scout.extract.cache_error"}},
  };
  for (const CacheCase& c : cases) {
    testing::ScoutEngineRun run;
    sites_run(run, 1, 1);
    auto cache = std::make_shared<testing::RecordingCache>();
    run.cache = cache;
    std::vector<std::size_t> handed;
    run.on_company_done = [&](CandidateCompany, std::vector<ExtractedContact> found)
        -> asio::awaitable<std::optional<bool>> {
      // Noted even for a site that was skipped, failed or not found: the callback is due once in
      // each case, with an empty list when there are no contacts.
      handed.push_back(found.size());
      co_return std::nullopt;
    };
    c.arrange(run, *cache);
    const auto contacts = run.go();
    EXPECT_EQ(!run.fetcher->calls.empty(), c.downloaded) << c.name;
    if (!run.fetcher->calls.empty()) {
      EXPECT_EQ(run.fetcher->calls[0].known_urls, c.known_urls) << c.name;
      // The test sets no page limit, so 6 is the one the run's parameters start with, handed on to
      // the fetcher unchanged.
      EXPECT_EQ(run.fetcher->calls[0].max_pages, 6) << c.name;
    }
    EXPECT_EQ(cache->gets, std::vector<std::string>{"ditta1.it"}) << c.name;
    EXPECT_EQ(cache->puts, c.puts) << c.name;
    EXPECT_EQ(contacts.size(), c.contacts) << c.name;
    EXPECT_EQ(handed, std::vector<std::size_t>{c.contacts}) << c.name;
    EXPECT_EQ(run.field("scout.run.done", "cache_hits"), c.cache_hits) << c.name;
    std::vector<std::string> site_events;
    // Events that sum up or trim the contacts are left out, so that the list shows just the path
    // the site took: skipped, failed, without pages or with a cache error.
    for (const auto& e : run.events("scout.extract."))
      if (e.text("domain") == "ditta1.it" && e.name() != "scout.extract.site_contacts" &&
          e.name().find("dropped") == std::string::npos && e.name().find("capped") == std::string::npos)
        site_events.push_back(e.name());
    EXPECT_EQ(site_events, c.site_events) << c.name;
    // The last report is the run's own, so the site's is the one before it. It shows 1 site done
    // out of 1 even when the reading failed.
    EXPECT_EQ(run.progress[run.progress.size() - 2], (P{"extract", "Analizzato ditta1.it", 1, 1, static_cast<int>(c.contacts), 0}))
        << c.name;
  }
}

TEST(ScoutSiteReading, ASiteTaskThatEndsWithAnErrorIsLoggedInBatchOrder) {
  testing::ScoutEngineRun run;
    sites_run(run, 4, 4);
  // Site 4's progress report fails; site 2 is cancelled inside the fetcher (it finishes first).
  run.fetcher->sites[ditta_url(2)].delay = std::chrono::milliseconds(1);
  // The error is the one a cancellation gives, but the run itself is not cancelled: site 2 is
  // logged as failed and the run goes on to its end.
  run.fetcher->sites[ditta_url(2)].fail = [] { throw boost::system::system_error(asio::error::operation_aborted); };
  run.fetcher->sites[ditta_url(4)].delay = std::chrono::milliseconds(1);
  run.progress_hook = [](const P& p) {
    // By the time of its report site 4 has been counted, so the failure takes away the report and
    // nothing else.
    if (p.message == "Analizzato ditta4.it") throw std::runtime_error("sink closed");
  };
  const auto contacts = run.go();
  EXPECT_EQ(contacts.size(), 3u);  // site 4's contacts were recorded before its report failed
  EXPECT_EQ(site_reports(run), (std::vector<std::string>{"ditta1.it", "ditta3.it"}));
  std::vector<std::string> failed;
  for (const auto& e : run.events("scout.extract.task_failed")) {
    EXPECT_EQ(e.level, "error");
    failed.push_back(e.text("domain"));
  }
  // Sorted by place in the batch, as the failures are logged after all readers have ended.
  EXPECT_EQ(failed, (std::vector<std::string>{"ditta2.it", "ditta4.it"}));
  EXPECT_EQ(run.progress.back().stage, "done");
  // Sites 1, 3 and 4: site 2 left before the counts, while site 4 failed after them.
  EXPECT_EQ(run.progress.back().companies_done, 3);
}

TEST(ScoutSiteReading, ACancelledRunEndsWithTheCancellation) {
  testing::ScoutEngineRun run;
    sites_run(run, 5, 2, std::chrono::milliseconds(200));
  // The test drives its own loop instead of calling go(), because the cancellation signal has to
  // be bound to the run when it is spawned.
  asio::io_context loop;
  asio::cancellation_signal cancel;
  run.fetcher->on_start = [&](const std::string& url) {
    // Posted so that the signal fires after the hook has returned, and not from within the
    // coroutine it cancels. The type is terminal because a spawned coroutine reacts to no weaker
    // one by default.
    if (url == ditta_url(2)) asio::post(loop, [&] { cancel.emit(asio::cancellation_type::terminal); });
  };
  auto result = asio::co_spawn(loop, run_scout_core(run.params, run.ports()),
                               asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // Must come before get(): the run advances on this thread alone, and waiting on the future first
  // would block for good.
  loop.run();
  EXPECT_THROW(result.get(), boost::system::system_error);
  EXPECT_EQ(started(run), urls(1, 2));
  // Sites 1 and 2 were in reading and each leaves a stored failure; the other three were never
  // taken and leave none. Both are logged before the cancellation ends the run.
  EXPECT_EQ(run.events("scout.extract.task_failed").size(), 2u);
  for (const auto& p : run.progress) EXPECT_NE(p.stage, "done");
  EXPECT_TRUE(run.events("scout.run.done").empty());
}

}  // namespace
}  // namespace vokmar::core::scout
