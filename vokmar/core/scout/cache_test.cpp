#include "vokmar/core/scout/cache.h"

#include <optional>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/scout_engine_fakes.h"
#include "vokmar/core/scout/cache_use.h"

namespace vokmar::core::scout {
namespace {

using testing::run_coroutine;

std::optional<DomainCacheEntry> get(DomainCachePort& cache, std::string domain) {
  return run_coroutine(cache.get(std::move(domain)));
}
void put(DomainCachePort& cache, DomainCacheEntry entry) { run_coroutine(cache.put(std::move(entry))); }

TEST(ScoutInMemoryCache, FindsEntriesUnderTheCanonicalDomain) {
  InMemoryDomainCache cache;
  EXPECT_EQ(get(cache, "ditta.it"), std::nullopt);
  const DomainCacheEntry entry("WWW.Ditta.IT", {"https://ditta.it/contatti"}, true);
  put(cache, entry);
  for (const std::string looked : {"ditta.it", "DITTA.it", "  www.ditta.it \t", "www.Ditta.it"}) {
    const auto found = get(cache, looked);
    ASSERT_TRUE(found) << looked;
    EXPECT_EQ(*found, entry) << looked;  // kept as put, domain field included
  }
  EXPECT_EQ(get(cache, "altra.it"), std::nullopt);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ScoutInMemoryCache, ALaterPutOfTheSameCanonicalDomainReplaces) {
  InMemoryDomainCache cache;
  put(cache, DomainCacheEntry("ditta.it", {"https://ditta.it/a"}, true));
  put(cache, DomainCacheEntry("www.DITTA.it", {}, false));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(get(cache, "ditta.it"), DomainCacheEntry("www.DITTA.it", {}, false));
  put(cache, DomainCacheEntry("altra.it", {}, false));
  put(cache, DomainCacheEntry("terza.it", {}, true));
  EXPECT_EQ(cache.size(), 3u);
}

TEST(ScoutInMemoryCache, BlankDomainsShareTheEmptyKey) {
  InMemoryDomainCache cache;
  for (const std::string blank : {"", "   ", "www."}) EXPECT_EQ(get(cache, blank), std::nullopt) << blank;
  put(cache, DomainCacheEntry(" www. ", {}, false));
  for (const std::string blank : {"", "   ", "www."}) EXPECT_EQ(get(cache, blank), DomainCacheEntry(" www. ", {}, false));
}

const CandidateCompany kDitta{"Ditta", "ditta.it", "https://ditta.it"};

TEST(ScoutCacheUse, WithoutACacheNothingHappens) {
  testing::LogCapture logs;
  EXPECT_EQ(run_coroutine(_cache_get(nullptr, kDitta)), std::nullopt);
  run_coroutine(_cache_put(nullptr, kDitta, {FetchedPage{"https://ditta.it/", 200, "<p>x</p>"}}, true));
  EXPECT_TRUE(logs.events().empty());
}

TEST(ScoutCacheUse, StoresOnlyTheReadPagesInOrder) {
  testing::RecordingCache cache;
  const std::vector<FetchedPage> pages = {{"https://ditta.it/", 200, "<p>a</p>"},
                                          {"https://ditta.it/x", 404, "<p>b</p>"},
                                          {"https://ditta.it/y", 200, ""},
                                          {"https://ditta.it/contatti", 200, "<p>c</p>"}};
  run_coroutine(_cache_put(&cache, kDitta, pages, false));
  ASSERT_EQ(cache.puts.size(), 1u);
  EXPECT_EQ(cache.puts[0], DomainCacheEntry("ditta.it", {"https://ditta.it/", "https://ditta.it/contatti"}, false));
  EXPECT_EQ(run_coroutine(_cache_get(&cache, kDitta)), cache.puts[0]);
}

TEST(ScoutCacheUse, FailuresAreLoggedWithTheDomainAndTheOperation) {
  for (const bool on_get : {true, false}) {
    testing::LogCapture logs;
    testing::RecordingCache cache;
    cache.fail_get = on_get;
    cache.fail_put = !on_get;
    if (on_get)
      EXPECT_EQ(run_coroutine(_cache_get(&cache, kDitta)), std::nullopt);
    else
      EXPECT_NO_THROW(run_coroutine(_cache_put(&cache, kDitta, {{"https://ditta.it/", 200, "<p>a</p>"}}, true)));
    const auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, "warning");
    EXPECT_EQ(events[0].name(), "scout.extract.cache_error");
    EXPECT_EQ(events[0].text("domain"), "ditta.it");
    EXPECT_EQ(events[0].text("op"), on_get ? "get" : "put");
    EXPECT_EQ(events[0].event.size(), 3u);  // event, domain, op
  }
}

// A cache whose calls are cancelled.
class CancelledCache final : public DomainCachePort {
 public:
  boost::asio::awaitable<std::optional<DomainCacheEntry>> get(std::string) override {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return std::nullopt;
  }
  boost::asio::awaitable<void> put(DomainCacheEntry) override {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return;
  }
};

TEST(ScoutCacheUse, ACancellationPassesThrough) {
  testing::LogCapture logs;
  CancelledCache cache;
  EXPECT_THROW(run_coroutine(_cache_get(&cache, kDitta)), boost::system::system_error);
  EXPECT_THROW(run_coroutine(_cache_put(&cache, kDitta, {{"https://ditta.it/", 200, "<p>a</p>"}}, true)),
               boost::system::system_error);
  EXPECT_TRUE(logs.events().empty());
}

}  // namespace
}  // namespace vokmar::core::scout
