#include "vokmar/core/scout/cache.h"

#include <utility>

namespace vokmar::core::scout {

boost::asio::awaitable<std::optional<DomainCacheEntry>> InMemoryDomainCache::get(std::string domain) {
  const auto found = _entries.find(normalize_domain(domain));
  if (found == _entries.end()) co_return std::nullopt;
  co_return found->second;
}

boost::asio::awaitable<void> InMemoryDomainCache::put(DomainCacheEntry entry) {
  std::string key = normalize_domain(entry.domain());
  _entries.insert_or_assign(std::move(key), std::move(entry));
  co_return;
}

}  // namespace vokmar::core::scout
