#include "vokmar/core/scout/cache_use.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/cancellation.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/stop_rule.h"

namespace vokmar::core::scout {

namespace {

// Lets a cancellation go on; anything else is logged and forgotten.
void absorb(std::exception_ptr failure, const CandidateCompany& company, std::string_view op) {
  if (is_cancellation(failure)) std::rethrow_exception(failure);
  log::warning("scout.extract.cache_error", {{"domain", company.domain}, {"op", op}});
}

}  // namespace

boost::asio::awaitable<std::optional<DomainCacheEntry>> _cache_get(DomainCachePort* cache,
                                                                   const CandidateCompany& company) {
  if (!cache) co_return std::nullopt;
  std::exception_ptr failure;
  try {
    co_return co_await cache->get(company.domain);
  } catch (...) {
    failure = std::current_exception();
  }
  absorb(failure, company, "get");
  co_return std::nullopt;
}

boost::asio::awaitable<void> _cache_put(DomainCachePort* cache, const CandidateCompany& company,
                                        const std::vector<FetchedPage>& pages, bool had_contacts) {
  if (!cache) co_return;
  std::vector<std::string> page_urls;
  for (const FetchedPage& page : pages)
    if (_is_usable_page(page)) page_urls.push_back(page.url);
  DomainCacheEntry entry(company.domain, std::move(page_urls), had_contacts);
  std::exception_ptr failure;
  try {
    co_await cache->put(std::move(entry));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) absorb(failure, company, "put");
}

}  // namespace vokmar::core::scout
