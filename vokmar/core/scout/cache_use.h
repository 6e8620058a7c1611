#pragma once
// The engine's use of the per-domain cache: an optimisation whose failures never fail a site. A
// failed read counts as no entry, a failed write as nothing stored; each logs a warning with the
// domain and the operation only. A cancellation passes through.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

// The cache's entry for the company's domain, or none (also without a cache).
boost::asio::awaitable<std::optional<DomainCacheEntry>> _cache_get(DomainCachePort* cache,
                                                                   const CandidateCompany& company);

// Records the addresses of the usable pages, in order, and whether the site had contacts.
// Nothing without a cache.
boost::asio::awaitable<void> _cache_put(DomainCachePort* cache, const CandidateCompany& company,
                                        const std::vector<FetchedPage>& pages, bool had_contacts);

}  // namespace vokmar::core::scout
