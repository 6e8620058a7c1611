#pragma once
// The network page fetcher of the scout: reads a few useful pages (contacts, team, about-us) of
// one company site politely. The site's robots rules apply to every address, the requests of one
// visit are paced, pages are cut at a byte cap, and a page whose redirects leave the site is not
// kept. The run's stop is tested before every request (robots file, sitemaps, pages), whatever
// the answer before it; the caller's `should_stop` after every page kept. Addresses come, in this
// order, from the known pages of an earlier visit, the home page's links, the site's sitemaps and
// fixed fallback paths.
//
// One SiteFetcher serves several visits at once on the event loop; everything that changes during
// a visit lives in its Visit record. The robots rules cached per domain are the only shared state,
// touched only by the visits' coroutines (on the loop thread, without a lock). Log events carry
// the site's domain and counts only, never an address or page content.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/research/search.h"
#include "vokmar/core/scout/page_client.h"
#include "vokmar/core/scout/robots.h"
#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

// The most bytes kept of one page.
inline constexpr std::size_t MAX_BYTES = 524288;
// The most bytes read of a robots file (left open by the rules this fetcher follows; a page's cap).
inline constexpr std::size_t MAX_ROBOTS_BYTES = 524288;
// Fallback paths after the origin, the home page ("") first.
extern const std::vector<std::string> CANDIDATE_PATHS;

// Bytes to text: `encoding` (a charset name) when it names a known one, else UTF-8; undecodable
// sequences become U+FFFD. Never fails.
std::string _decode(std::string_view raw, std::optional<std::string_view> encoding);

// The charset parameter of a Content-Type header, lower-cased; none without one.
std::optional<std::string> content_type_charset(std::string_view content_type);

// Everything that changes while one site is read.
struct Visit {
  std::string origin;  // scheme, "://" and network location as written
  std::string domain;  // network location lower-cased, one leading "www." removed
  int max_pages = 0;
  ShouldStop should_stop;
  StopRequested stop_requested;  // the run's stop, tested before every request
  // The visit's own client (its connections last as long as the visit); null: the fetcher's.
  std::shared_ptr<PageClient> client;
  std::shared_ptr<const RobotsRules> robots;  // null: no restriction
  std::vector<FetchedPage> pages;
  std::set<std::string> seen_exact;
  std::set<std::string> seen_norm;
  int requests_made = 0;
  int skipped_by_robots = 0;
  int discovered = 0;
  int from_sitemap = 0;
  bool early_stop = false;  // set by `should_stop`, or by the run's stop
  bool stopped = false;     // the run's stop was seen

  // Pages still to download: 0 after an early stop, never negative.
  int needed() const;
  // Whether another request may start: false once the run's stop has been seen.
  bool may_request();
};

class SiteFetcher final : public PageFetcher {
 public:
  // `delay_seconds`: the pause between two requests of one visit (0 or less: none). `sleep`
  // spends the pause (default: a timer of the running executor).
  SiteFetcher(std::string user_agent, double delay_seconds, std::shared_ptr<PageClient> client,
              research::SleepFor sleep = {});

  boost::asio::awaitable<std::vector<FetchedPage>> fetch_pages(std::string base_url, int max_pages,
                                                               FetchOptions options = {}) override;

  // The steps of a visit, open for tests.
  // `client`: the visit's, null for the fetcher's own.
  boost::asio::awaitable<std::optional<FetchedPage>> _fetch_one(std::string url, std::string domain,
                                                                std::shared_ptr<PageClient> client = nullptr);
  boost::asio::awaitable<std::shared_ptr<const RobotsRules>> _robots_for(Visit& visit);
  bool _allowed(Visit& visit, std::string_view url);
  // The pause before a request of the visit, with the run's stop tested before and after it;
  // true when the request may start (it is then counted).
  boost::asio::awaitable<bool> _throttle(Visit& visit);
  boost::asio::awaitable<std::vector<std::string>> _candidates_from_sitemaps(Visit& visit);
  boost::asio::awaitable<std::optional<std::string>> _fetch_sitemap(Visit& visit, std::string url);
  boost::asio::awaitable<void> _visit_all(Visit& visit, std::vector<std::string> urls, bool discovered);
  boost::asio::awaitable<std::optional<FetchedPage>> _visit_url(Visit& visit, std::string url, bool discovered);
  boost::asio::awaitable<std::vector<std::string>> _discover_from_home(Visit& visit);

  // Domains whose robots outcome is cached (null rules: no restriction).
  const std::map<std::string, std::shared_ptr<const RobotsRules>>& robots_cache() const { return robots_cache_; }

 private:
  PageClient& client_of(const Visit& visit) const { return visit.client ? *visit.client : *client_; }

  std::string user_agent_;
  double delay_seconds_;
  std::shared_ptr<PageClient> client_;
  research::SleepFor sleep_;
  std::map<std::string, std::shared_ptr<const RobotsRules>> robots_cache_;
};

}  // namespace vokmar::core::scout
