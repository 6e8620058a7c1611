#include "vokmar/scout/run_deletion.h"

#include "vokmar/core/log/log.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/scout.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::scout {

namespace log = core::log;

std::optional<std::int64_t> delete_run_rows(const std::string& run_id) {
  return db::session_scope([&](db::Session& s) -> std::optional<std::int64_t> {
    auto run = s.get<models::ScoutRun>(run_id);
    if (!run) return std::nullopt;
    const std::int64_t contacts = s.execute("DELETE FROM scout_contact WHERE run_id = ?", run_id);
    s.remove(*run);
    return contacts;
  });
}

boost::asio::awaitable<bool> delete_scout_run(ScoutRunRegistry& registry, std::string run_id) {
  // One step on the loop, without a wait: no run can start, end or queue in between.
  const bool was_queued = registry.dequeue(run_id);
  auto active = was_queued ? nullptr : registry.get_active();
  const bool was_active = active && active->run_id == run_id;
  if (was_active) {
    active->deleted = true;
    registry.stop(run_id);
  }
  // Named, not a temporary of the awaited call (see domain_cache.cpp).
  auto rows = runtime::run_blocking([&run_id] { return delete_run_rows(run_id); });
  const auto contacts_deleted = co_await std::move(rows);
  if (!contacts_deleted) co_return was_queued;
  log::info("scout.run.deleted", {{"run_id", run_id},
                                  {"contacts_deleted", *contacts_deleted},
                                  {"was_queued", was_queued},
                                  {"was_active", was_active}});
  co_return true;
}

}  // namespace vokmar::scout
