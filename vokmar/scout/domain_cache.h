#pragma once
// The persistent per-domain cache of sites the scout has read: start-up removal of old rows.

#include <cstdint>
#include <optional>

#include "vokmar/db/engine.h"

namespace vokmar::scout {

// Deletes the rows fetched more than `ttl_days` days ago (default: the setting
// scout_domain_cache_days) with one statement in the caller's unit of work; returns how many.
std::int64_t purge_expired_domain_cache(db::Session& session,
                                        std::optional<std::int64_t> ttl_days = std::nullopt);

}  // namespace vokmar::scout
