/*
 * A visit runs as a chain of coroutines that share one Visit record by reference: fetch_pages
 * builds it, loads the robots rules, then feeds addresses phase by phase into _visit_url until
 * needed() falls to 0. _visit_url drops repeats, foreign hosts and robots refusals, waits for its
 * turn in _throttle and leaves the download and decoding to _fetch_one. Robots files and sitemaps
 * take their turn in the same _throttle, so one counter and one stop test cover them too.
 * fetch_pages owns the record and awaits each step before the next, which keeps the references
 * valid across suspensions.
 */
#include "vokmar/core/scout/fetcher.h"

#include <algorithm>
#include <utility>

#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/links.h"
#include "vokmar/core/scout/sitemaps.h"
#include "vokmar/core/text/charset.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace vokmar::core::scout {

namespace asio = boost::asio;

// The fallback phase asks for these in this order and skips the empty entry, as the home page has
// had its turn by then. "contatti" and "contatti/" can both be requested, because a fallback visit
// records only the exact address, not the normalised key.
const std::vector<std::string> CANDIDATE_PATHS = {
    "",     "contatti", "contatti/", "contact", "contacts", "chi-siamo",
    "about", "about-us", "team",      "azienda", "impressum",
};

namespace {

// The host of an address (lower case, no user information or port); empty without one or for an
// address the splitter refuses.
std::string host_of(std::string_view address) {
  const std::optional<url::SplitResult> split = url::urlsplit(address);
  return split ? url::hostname(split->netloc) : std::string();
}

void log_domain(std::string_view event, const std::string& domain) { log::info(event, {{"domain", domain}}); }

}  // namespace

std::string _decode(std::string_view raw, std::optional<std::string_view> encoding) {
  // A header ending in "charset=" yields an empty name rather than none; both are read as UTF-8.
  if (encoding && !encoding->empty()) {
    try {
      return text::charset::decode(raw, *encoding);
    } catch (const text::charset::UnknownCharsetError&) {
      // An encoding no decoder knows: read as UTF-8 below.
    }
  }
  return text::charset::decode(raw, "utf-8");
}

// Walks the parameters, each running from one semicolon to the next or to the end, and returns the
// first named charset. For "text/html; foo=bar; charset=utf-16le" the first round sees "foo=bar"
// and moves on, the second returns "utf-16le".
std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t start = content_type.find(';');
  while (start != std::string_view::npos) {
    const std::size_t end = content_type.find(';', start + 1);
    const std::string_view param =
        content_type.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && text::lower(text::strip(param.substr(0, eq))) == "charset") {
      std::string_view value = text::strip(param.substr(eq + 1));
      // Quotes go only as a pair; the size test keeps a lone quote, which is both first and last
      // character, from counting as one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return text::lower(value);
    }
    start = end;
  }
  return std::nullopt;
}

// The phases test this before each address, so setting early_stop ends them all. The size is cast
// to int before the subtraction: with 3 asked and 5 kept, 3 - 5 gives -2 and then 0, where
// unsigned arithmetic would wrap to a huge number.
int Visit::needed() const {
  if (early_stop) return 0;
  return std::max(0, max_pages - static_cast<int>(pages.size()));
}

// The stop is latched: once seen, the callback is not asked again and a later "no" cannot revive
// the visit. Setting early_stop as well brings needed() to 0, so the address loops end.
bool Visit::may_request() {
  if (stopped) return false;
  if (stop_requested && stop_requested()) {
    stopped = true;
    early_stop = true;
  }
  return !stopped;
}

SiteFetcher::SiteFetcher(std::string user_agent, double delay_seconds, std::shared_ptr<PageClient> client,
                         research::SleepFor sleep)
    : user_agent_(std::move(user_agent)), delay_seconds_(delay_seconds), client_(std::move(client)),
      sleep_(sleep ? std::move(sleep) : research::SleepFor(research::sleep_on_timer_for)) {}

// A request error is logged and turned into no page, so one bad address does not end the visit;
// other exceptions pass through. The arguments are taken by value because they must live in the
// coroutine frame while the request is pending.
asio::awaitable<std::optional<FetchedPage>> SiteFetcher::_fetch_one(std::string url, std::string domain,
                                                                     std::shared_ptr<PageClient> client) {
  PageAnswer answer;
  try {
    auto call = (client ? *client : *client_).get(PageRequest{url, user_agent_, MAX_BYTES});
    answer = co_await std::move(call);
  } catch (const PageRequestError&) {
    log_domain("scout.fetch.page_error", domain);
    co_return std::nullopt;
  }
  if (answer.status != 200) co_return std::nullopt;
  // A missing Content-Type becomes empty text and so fails the HTML test.
  const std::string content_type = text::lower(answer.content_type.value_or(""));
  if (content_type.find("text/html") == std::string::npos) co_return std::nullopt;
  if (!_same_domain(host_of(answer.url), domain)) {
    log_domain("scout.fetch.offsite_redirect", domain);
    co_return std::nullopt;
  }
  const std::optional<std::string> charset = content_type_charset(content_type);
  co_return FetchedPage{answer.url, answer.status, _decode(answer.body, charset)};
}

asio::awaitable<std::shared_ptr<const RobotsRules>> SiteFetcher::_robots_for(Visit& visit) {
  if (auto found = robots_cache_.find(visit.domain); found != robots_cache_.end()) co_return found->second;
  std::shared_ptr<const RobotsRules> rules;
  // The null returned here also means "no restriction", but nothing is requested under it, since
  // the latched stop makes later _throttle calls refuse.
  if (!co_await _throttle(visit)) co_return rules;  // stopped: nothing cached, nothing else read
  try {
    auto call = client_of(visit).get(PageRequest{visit.origin + "/robots.txt", user_agent_, MAX_ROBOTS_BYTES});
    const PageAnswer answer = co_await std::move(call);
    if (answer.status == 200) {
      const std::optional<std::string> charset = content_type_charset(answer.content_type.value_or(""));
      rules = std::make_shared<const RobotsRules>(parse_robots_text(_decode(answer.body, charset)));
    }
  } catch (const PageRequestError&) {
    log_domain("scout.fetch.robots_unreachable", visit.domain);
  }
  robots_cache_[visit.domain] = rules;
  co_return rules;
}

bool SiteFetcher::_allowed(Visit& visit, std::string_view url) {
  if (!visit.robots) return true;
  if (robots_can_fetch(*visit.robots, user_agent_, url)) return true;
  ++visit.skipped_by_robots;
  log_domain("scout.fetch.robots_disallowed", visit.domain);
  return false;
}

// A request is counted when it is let through, so only the first of a visit goes out without a
// pause; with cached robots rules that is a page.
asio::awaitable<bool> SiteFetcher::_throttle(Visit& visit) {
  if (!visit.may_request()) co_return false;
  if (visit.requests_made > 0 && delay_seconds_ > 0) {
    auto pause = sleep_(research::seconds_to_millis(delay_seconds_));
    co_await std::move(pause);
    if (!visit.may_request()) co_return false;
  }
  ++visit.requests_made;
  co_return true;
}

// The address is marked as seen first, so a sitemap listed twice is read once even if the first
// try failed. The robots test comes before _throttle, so a refusal costs neither a pause nor a
// count.
asio::awaitable<std::optional<std::string>> SiteFetcher::_fetch_sitemap(Visit& visit, std::string url) {
  if (!visit.seen_exact.insert(url).second) co_return std::nullopt;
  if (!_allowed(visit, url)) co_return std::nullopt;
  if (!co_await _throttle(visit)) co_return std::nullopt;
  PageAnswer answer;
  try {
    auto call = client_of(visit).get(PageRequest{url, user_agent_, MAX_SITEMAP_BYTES});
    answer = co_await std::move(call);
  } catch (const PageRequestError&) {
    log_domain("scout.fetch.sitemap_error", visit.domain);
    co_return std::nullopt;
  }
  if (answer.status != 200) co_return std::nullopt;
  if (!_same_domain(host_of(answer.url), visit.domain)) co_return std::nullopt;
  const std::optional<std::string> charset = content_type_charset(answer.content_type.value_or(""));
  co_return _decode(answer.body, charset);
}

asio::awaitable<std::vector<std::string>> SiteFetcher::_candidates_from_sitemaps(Visit& visit) {
  const std::vector<std::string> urls = _sitemap_urls(visit.robots.get(), visit.origin, visit.domain);
  std::vector<Candidate> collected;
  for (const std::string& url : urls) {
    if (visit.needed() == 0) break;
    std::optional<std::string> xml = co_await _fetch_sitemap(visit, url);
    if (!xml) continue;
    std::vector<Candidate> found = _candidates_from_sitemap(*xml, url, visit.domain);
    collected.insert(collected.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    // This compares the raw finds, before _select, so fewer addresses than needed may be returned.
    if (collected.size() >= static_cast<std::size_t>(visit.needed())) break;
  }
  co_return _select(collected, visit.seen_norm);
}

// The address is marked before the host, robots and stop tests, so one that is refused or fails is
// not tried again in this visit. With `discovered` false the normalised key is checked but not
// recorded.
asio::awaitable<std::optional<FetchedPage>> SiteFetcher::_visit_url(Visit& visit, std::string url, bool discovered) {
  const std::string key = _norm_key(url);
  if (visit.seen_exact.contains(url) || visit.seen_norm.contains(key)) co_return std::nullopt;
  visit.seen_exact.insert(url);
  if (discovered) visit.seen_norm.insert(key);
  if (!_same_domain(host_of(url), visit.domain)) co_return std::nullopt;
  if (!_allowed(visit, url)) co_return std::nullopt;
  if (!co_await _throttle(visit)) co_return std::nullopt;
  std::optional<FetchedPage> page = co_await _fetch_one(url, visit.domain, visit.client);
  if (!page) co_return std::nullopt;
  visit.pages.push_back(*page);
  // After a redirect the final address differs from the requested one; recording its key too keeps
  // a later link to it from loading the same page twice.
  if (discovered) visit.seen_norm.insert(_norm_key(page->url));
  if (visit.should_stop && visit.should_stop(visit.pages)) visit.early_stop = true;
  co_return page;
}

asio::awaitable<void> SiteFetcher::_visit_all(Visit& visit, std::vector<std::string> urls, bool discovered) {
  for (std::string& url : urls) {
    if (visit.needed() == 0) co_return;
    co_await _visit_url(visit, std::move(url), discovered);
  }
}

asio::awaitable<std::vector<std::string>> SiteFetcher::_discover_from_home(Visit& visit) {
  const std::string home_url = visit.origin + "/";
  const std::string home_key = _norm_key(home_url);
  std::optional<FetchedPage> home;
  // A known page may already be the home page, directly or by redirect; its stored HTML then saves
  // a request.
  for (const FetchedPage& page : visit.pages) {
    if (_norm_key(page.url) == home_key) {
      home = page;
      break;
    }
  }
  if (!home && visit.needed() > 0) home = co_await _visit_url(visit, home_url, true);
  if (!home || visit.needed() == 0) co_return std::vector<std::string>{};
  co_return _select(_candidates_from_links(home->html, home->url, visit.domain), visit.seen_norm);
}

asio::awaitable<std::vector<FetchedPage>> SiteFetcher::fetch_pages(std::string base_url, int max_pages,
                                                                   FetchOptions options) {
  if (max_pages <= 0) co_return std::vector<FetchedPage>{};
  const SiteBase base = _normalize_base(base_url);
  if (base.domain.empty()) co_return std::vector<FetchedPage>{};
  Visit visit{.origin = base.origin, .domain = base.domain, .max_pages = max_pages,
              .should_stop = std::move(options.should_stop), .stop_requested = std::move(options.stop_requested),
              .client = client_->for_visit()};
  visit.robots = co_await _robots_for(visit);

  for (const std::string& known : options.known_urls) {
    if (visit.needed() == 0) break;
    co_await _visit_url(visit, known, true);
  }

  std::vector<std::string> links = co_await _discover_from_home(visit);
  visit.discovered = static_cast<int>(links.size());
  co_await _visit_all(visit, std::move(links), true);

  if (visit.needed() > 0) {
    std::vector<std::string> from_sitemaps = co_await _candidates_from_sitemaps(visit);
    visit.from_sitemap = static_cast<int>(from_sitemaps.size());
    co_await _visit_all(visit, std::move(from_sitemaps), true);
  }

  if (visit.needed() > 0) {
    std::vector<std::string> fallback;
    for (const std::string& path : CANDIDATE_PATHS)
      if (!path.empty()) fallback.push_back(visit.origin + "/" + path);
    co_await _visit_all(visit, std::move(fallback), false);
  }

  log::info("scout.fetch.site_done", {{"domain", visit.domain},
                                      {"pages", static_cast<std::int64_t>(visit.pages.size())},
                                      {"skipped_by_robots", visit.skipped_by_robots},
                                      {"discovered", visit.discovered},
                                      {"from_sitemap", visit.from_sitemap},
                                      {"early_stop", visit.early_stop}});
  // A member of a local is not moved implicitly, so std::move avoids copying the pages; the log
  // event above has already read their count.
  co_return std::move(visit.pages);
}

}  // namespace vokmar::core::scout
