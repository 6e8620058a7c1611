#include "vokmar/scout/run_records.h"

#include "vokmar/core/log/log.h"
#include "vokmar/models/record.h"
#include "vokmar/models/scout.h"

namespace vokmar::scout {

namespace log = core::log;

std::int64_t mark_interrupted_scout_runs(db::Session& session) {
  const auto now = models::now();
  auto open = session.select<models::ScoutRun>("WHERE status IN ('running', 'queued')");
  for (auto& run : open) {
    run.status = "failed";
    run.error = std::string(INTERRUPTED_BY_RESTART_ERROR);
    run.finished_at = now;
    session.update(run);
  }
  auto count = static_cast<std::int64_t>(open.size());
  if (count > 0) log::warning("scout.startup.marked_interrupted", {{"count", count}});
  return count;
}

std::int64_t purge_expired_scout_runs(db::Session& session) {
  const core::Instant now = core::now_utc();
  auto with_expiry = session.select<models::ScoutRun>("WHERE expires_at IS NOT NULL");
  std::int64_t runs_deleted = 0;
  std::int64_t contacts_deleted = 0;
  for (const auto& run : with_expiry) {
    // Stored instants come back without a zone: compare them as UTC, in memory.
    if (!(core::ensure_utc(*run.expires_at).instant() < now)) continue;
    contacts_deleted += session.execute("DELETE FROM scout_contact WHERE run_id = ?", run.id);
    session.remove(run);
    ++runs_deleted;
  }
  if (runs_deleted > 0)
    log::info("scout.retention.purged",
              {{"runs_deleted", runs_deleted}, {"contacts_deleted", contacts_deleted}});
  return runs_deleted;
}

}  // namespace vokmar::scout
