#include "vokmar/scout/domain_cache.h"

#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/time.h"

namespace vokmar::scout {

std::int64_t purge_expired_domain_cache(db::Session& session, std::optional<std::int64_t> ttl_days) {
  const std::int64_t days = ttl_days.value_or(get_settings().scout_domain_cache_days);
  const core::Instant cutoff = core::now_utc() - std::chrono::days(days);
  // Stored instants are fixed-width UTC text, so comparing the texts orders them in time.
  std::int64_t deleted = session.execute("DELETE FROM scout_domain_cache WHERE fetched_at < ?",
                                         core::format_stored_instant(cutoff));
  if (deleted != 0) core::log::info("scout.domain_cache.purged", {{"entries_deleted", deleted}});
  return deleted;
}

}  // namespace vokmar::scout
