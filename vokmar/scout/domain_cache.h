#pragma once
// The persistent per-domain cache of sites the scout has read: which pages of a site proved
// useful and whether it gave contacts (company metadata only, never markup, names or addresses).
// Lookups and writes run on the worker pool; the start-up removal of old rows runs in the caller's
// unit of work.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/scout/types.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"

namespace vokmar::scout {

// The cache port over the table scout_domain_cache, keyed by normalize_domain. Entries older than
// `ttl_days` days count as absent (the row stays); a time-to-live of 0 or less switches reading
// off while writes go on. Holds nothing in memory; database errors reach the caller.
class SqliteDomainCache final : public core::scout::DomainCachePort {
 public:
  explicit SqliteDomainCache(std::int64_t ttl_days) : ttl_days_(ttl_days) {}

  boost::asio::awaitable<std::optional<core::scout::DomainCacheEntry>> get(std::string domain) override;
  boost::asio::awaitable<void> put(core::scout::DomainCacheEntry entry) override;

  // The blocking bodies, given the key already normalised.
  std::optional<core::scout::DomainCacheEntry> get_sync(const std::string& key) const;
  void put_sync(const std::string& key, const core::scout::DomainCacheEntry& entry) const;

 private:
  std::int64_t ttl_days_;
};

// The stored page list: the non-empty strings of a JSON array, in order; anything else (text
// that is not JSON, a value that is not an array) gives none.
std::vector<std::string> decode_page_urls(std::string_view raw);

// True when `fetched_at` lies strictly before `now` minus `ttl_days` days.
bool is_domain_cache_expired(const core::DateTime& fetched_at, std::int64_t ttl_days, core::Instant now);

// Deletes the rows fetched more than `ttl_days` days ago (default: the setting
// scout_domain_cache_days) with one statement in the caller's unit of work; returns how many.
std::int64_t purge_expired_domain_cache(db::Session& session,
                                        std::optional<std::int64_t> ttl_days = std::nullopt);

}  // namespace vokmar::scout
