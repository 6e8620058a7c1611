// A scout run reading thirty local company sites through the site fetcher, six at a time and
// paced, then a second run with the same domain cache.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scout_engine_fakes.h"
#include "tests/support/scout_site_farm.h"
#include "tests/support/scout_sites.h"
#include "tests/support/temp_dir.h"
#include "vokmar/core/scout/cache.h"
#include "vokmar/core/scout/fetcher.h"
#include "vokmar/scout/page_client.h"

namespace vokmar::scout {
namespace {

namespace cs = core::scout;
using testing::farm_host;
using testing::farm_kind;
using testing::FarmKind;

// The checks below expect a third of this number as people found (30 / 3 = 10), so it has to stay
// in step with how farm_kind deals out the kinds of site.
constexpr int kSites = 30;
// Used twice: as the pause given to the fetcher and as the smallest gap accepted between two
// requests to one host.
constexpr double kDelay = 0.05;

// Counts the sites in reading at once.
class CountingFetcher final : public cs::PageFetcher {
 public:
  explicit CountingFetcher(std::shared_ptr<cs::PageFetcher> inner) : inner_(std::move(inner)) {}
  int max_in_reading = 0;

  // Wraps the inner fetcher's visit and leaves its result as it is. The counters are plain ints,
  // so visits must not run on several threads at once.
  boost::asio::awaitable<std::vector<cs::FetchedPage>> fetch_pages(std::string base_url, int max_pages,
                                                                   cs::FetchOptions options) override {
    // The count goes up before the comparison, so with five visits open a sixth records 6.
    max_in_reading = std::max(max_in_reading, ++in_reading_);
    // Lives in the coroutine's frame until the inner visit has finished, so the count covers the
    // whole visit and also falls when the visit throws.
    struct Leave {
      int& n;
      ~Leave() { --n; }
    } leave{in_reading_};
    auto visit = inner_->fetch_pages(std::move(base_url), max_pages, std::move(options));
    co_return co_await std::move(visit);
  }

 private:
  std::shared_ptr<cs::PageFetcher> inner_;
  int in_reading_ = 0;
};

// The constructor performs the whole run, so once a SiteRun exists its contacts, progress and
// fetcher count are final.
struct SiteRun {
  testing::ScoutEngineRun run;
  std::shared_ptr<CountingFetcher> fetcher;
  std::vector<cs::ExtractedContact> contacts;

  SiteRun(const testing::ScoutSites& sites, std::shared_ptr<cs::DomainCachePort> cache) {
    run.params.max_companies = kSites;
    run.params.concurrency = 6;
    // The answer names the query q1 and the results are stored under the same string with page 1,
    // so the two must be changed together.
    run.answers = {R"({"queries": ["q1"]})"};
    run.search->pages[{"q1", 1}] = testing::farm_results(1, kSites);
    // Both runs of the test pass the same cache here, which is how the second one knows what the
    // first one found.
    run.cache = std::move(cache);
    fetcher = std::make_shared<CountingFetcher>(std::make_shared<cs::SiteFetcher>(
        "VokmarScout/1.0", kDelay, std::make_shared<CurlPageClient>(sites.client_options())));
    auto ports = run.ports();
    // Replaces the fetcher that ports() supplied, so the run reads the local sites over HTTP and
    // its visits are counted.
    ports.fetcher = fetcher;
    contacts = testing::run_coroutine(cs::run_scout_core(run.params, ports));
  }
};

// The most hosts whose first and last request overlap in time.
int most_sites_at_once(const std::vector<testing::SiteRequest>& requests) {
  std::map<std::string, std::pair<double, double>> spans;
  for (const auto& r : requests) {
    // A host's first request opens its span as (t, t) and each later one moves the end, which
    // relies on the requests being in time order.
    auto [it, fresh] = spans.try_emplace(r.host, r.time, r.time);
    if (!fresh) it->second.second = r.time;
  }
  std::vector<std::pair<double, int>> edges;
  for (const auto& [host, span] : spans) {
    edges.emplace_back(span.first, 1);
    edges.emplace_back(span.second, -1);
  }
  // At equal times a start sorts before an end, so spans that only touch count as overlapping:
  // 0.0-0.4 and 0.4-0.9 give 2. It also lets a host with a single request count as 1 before it
  // drops out.
  std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  int now = 0;
  int most = 0;
  for (const auto& [t, step] : edges) most = std::max(most, now += step);
  return most;
}

TEST(ScoutSiteRun, ThirtySitesSixAtATimeThenFromTheCache) {
  testing::TempDir dir("scout-run");
  testing::write_company_sites(dir.path() / "sites", kSites);
  testing::ScoutSites sites(dir.path() / "sites");
  auto cache = std::make_shared<cs::InMemoryDomainCache>();

  const SiteRun first(sites, cache);
  // Taken before the second run, because its size later marks where that run's requests begin.
  const std::vector<testing::SiteRequest> first_requests = sites.requests();
  // Equality shows that the limit of six is both reached and kept.
  EXPECT_EQ(first.fetcher->max_in_reading, 6);
  // Only an upper bound: a host's span runs from its first to its last request and can be shorter
  // than the visit counted above.
  EXPECT_LE(most_sites_at_once(first_requests), 6);
  std::map<std::string, std::vector<testing::SiteRequest>> by_host;
  for (const auto& r : first_requests) by_host[r.host].push_back(r);
  EXPECT_EQ(by_host.size(), static_cast<std::size_t>(kSites));
  for (const auto& [host, requests] : by_host) {
    EXPECT_EQ(requests.front().path, "/robots.txt") << host;
    // Starts at 1 because each request is measured against the one before it on the same host.
    // Requests to different hosts may lie closer together.
    for (std::size_t k = 1; k < requests.size(); ++k)
      EXPECT_GE(requests[k].time - requests[k - 1].time, kDelay) << host << " " << requests[k].path;
  }
  // The sites with a person stop at the page that names the person beside the firm's mailbox.
  std::map<std::string, std::vector<std::string>> found;
  // Contacts keep the order in which the run returned them, so the comparisons below check the
  // order as well as the content.
  for (const auto& c : first.contacts) found[cs::domain_of_email(c.email)].push_back(c.email + " " + c.email_kind);
  for (int i = 1; i <= kSites; ++i) {
    const std::string host = farm_host(i);
    switch (farm_kind(i)) {
      case FarmKind::person:
        EXPECT_EQ(found[host], (std::vector<std::string>{"mario.rossi@" + host + " personal", "info@" + host + " generic"}));
        break;
      case FarmKind::mailboxes:
        EXPECT_EQ(found[host],
                  (std::vector<std::string>{"info@" + host + " generic", "amministrazione@" + host + " generic"}));
        break;
      case FarmKind::silent:
        // Uses count because indexing would insert an empty entry for the host.
        EXPECT_EQ(found.count(host), 0u) << host;
        break;
    }
  }
  // Silent sites are cached too, so the size is that of all the sites and not only of those with
  // contacts.
  EXPECT_EQ(cache->size(), static_cast<std::size_t>(kSites));
  EXPECT_EQ(first.run.progress.back().people_found, kSites / 3);

  const SiteRun second(sites, cache);
  std::map<std::string, std::vector<std::string>> second_paths;
  const std::vector<testing::SiteRequest> all = sites.requests();
  // The request log runs on across both runs, so skipping the first run's entries leaves the
  // second run's paths by host.
  for (std::size_t k = first_requests.size(); k < all.size(); ++k) second_paths[all[k].host].push_back(all[k].path);
  for (int i = 1; i <= kSites; ++i) {
    const std::string host = farm_host(i);
    const auto entry = testing::run_coroutine(cache->get(host));
    ASSERT_TRUE(entry) << host;
    // A site remembered as having no contacts gets no request at all in the second run, not even
    // for its robots file.
    if (farm_kind(i) == FarmKind::silent) {
      EXPECT_FALSE(entry->had_contacts()) << host;
      EXPECT_EQ(second_paths.count(host), 0u) << host;
      continue;
    }
    std::vector<std::string> remembered = {"/robots.txt"};
    // Cuts off scheme and host, leaving a path such as /contatti that can be compared with the
    // logged ones.
    for (const std::string& url : entry->page_urls()) remembered.push_back(url.substr(("http://" + host).size()));
    const std::vector<std::string>& paths = second_paths[host];
    // Has to stop the test here, since the slice below would otherwise run past the end of paths.
    ASSERT_GE(paths.size(), remembered.size()) << host;
    // Only the beginning is compared: the remembered pages must be read first and in order, and
    // further pages may follow.
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(remembered.size())),
              remembered)
        << host;
  }
  // Silent sites count as hits too, hence all 30.
  EXPECT_EQ(second.run.field("scout.run.done", "cache_hits"), kSites);
  EXPECT_EQ(second.contacts.size(), first.contacts.size());
}

}  // namespace
}  // namespace vokmar::scout
