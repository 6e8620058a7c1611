#pragma once
// A per-domain cache kept in process memory, for callers of the scout engine that want one
// without a database: no persistence, no expiry, no capacity limit. Entries are keyed by the
// canonical domain and kept exactly as they were put. Its operations never suspend.

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "vokmar/core/scout/domains.h"
#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

class InMemoryDomainCache final : public DomainCachePort {
 public:
  // The entry stored under normalize_domain(domain), or none.
  boost::asio::awaitable<std::optional<DomainCacheEntry>> get(std::string domain) override;
  // Stores `entry` unchanged under normalize_domain(entry.domain()), replacing an earlier one.
  boost::asio::awaitable<void> put(DomainCacheEntry entry) override;
  // The number of distinct canonical domains held.
  std::size_t size() const noexcept { return _entries.size(); }

 private:
  std::map<std::string, DomainCacheEntry, std::less<>> _entries;
};

}  // namespace vokmar::core::scout
