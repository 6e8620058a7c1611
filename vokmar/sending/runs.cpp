#include "vokmar/sending/runs.h"

#include <set>

#include "vokmar/campaigns/participation.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/sending/policy.h"

namespace vokmar::sending {

namespace log = core::log;

namespace {

std::string insert_run(db::Session& s, const std::string& campaign_id, const std::string& origin) {
  models::SendRun run;
  run.campaign_id = campaign_id;
  run.origin = origin;
  s.insert(run);
  return run.id;
}

std::int64_t sent_of(const std::optional<boost::json::object>& stats) {
  if (!stats) return 0;
  const auto it = stats->find("sent");
  if (it == stats->end()) return 0;
  if (!it->value().is_int64()) throw core::ValueError("counter 'sent' is not an integer");
  return it->value().as_int64();
}

}  // namespace

std::string create_run(const std::string& campaign_id, const std::string& origin) {
  return db::session_scope([&](db::Session& s) { return insert_run(s, campaign_id, origin); });
}

std::string create_run(const std::string& campaign_id, const std::string& origin, db::Session& session) {
  return insert_run(session, campaign_id, origin);
}

void discard_run(const std::string& run_row_id) {
  try {
    db::session_scope([&](db::Session& s) {
      if (const auto run = s.get<models::SendRun>(run_row_id)) s.remove(*run);
    });
  } catch (const std::exception&) {
    log::exception("send_runs.discard_failed", {{"run_row_id", run_row_id}});
  }
}

std::int64_t _residual_queue(db::Session& s, const std::string& campaign_id) {
  std::set<std::string> prospects;
  for (const auto& d : campaigns::sendable_approved_drafts(s, campaign_id)) prospects.insert(d.prospect_id.get());
  return static_cast<std::int64_t>(prospects.size());
}

void finalize_run(const std::string& run_row_id, const std::string& status,
                  const std::optional<boost::json::object>& stats) {
  try {
    struct Closed {
      std::string final_status;
      std::int64_t residual;
    };
    const std::optional<Closed> closed = db::session_scope([&](db::Session& s) -> std::optional<Closed> {
      auto run = s.get<models::SendRun>(run_row_id);
      if (!run) return std::nullopt;
      if (run->status != core::RUN_RUNNING) {
        log::info("send_runs.finalize_skipped_already_closed",
                  {{"run_row_id", run_row_id}, {"current_status", run->status}, {"requested_status", status}});
        return std::nullopt;
      }
      const std::int64_t residual = _residual_queue(s, run->campaign_id.get());
      const std::int64_t sent = sent_of(stats);
      const std::string final_status = resolve_final_status(status, residual);
      run->status = final_status;
      run->finished_at = models::now();
      if (stats) run->stats_json = core::text::json::dumps_spaced_utf8(*stats);
      s.update(*run);
      if (closes_previous_interruptions(final_status, sent, residual)) {
        auto earlier = s.select<models::SendRun>("WHERE campaign_id = ? AND status = ? AND id <> ?",
                                                 run->campaign_id.get(), std::string(core::RUN_INTERRUPTED),
                                                 run_row_id);
        for (auto& e : earlier) {
          e.status = core::RUN_RESUMED;
          s.update(e);
        }
      }
      return Closed{final_status, residual};
    });
    if (closed)
      log::info("send_runs.finalized", {{"run_row_id", run_row_id},
                                        {"status", closed->final_status},
                                        {"requested_status", status},
                                        {"residual_queue", closed->residual}});
  } catch (const std::exception&) {
    log::exception("send_runs.finalize_failed", {{"run_row_id", run_row_id}});
  }
}

std::optional<models::SendRun> last_interrupted_run(const std::string& campaign_id) {
  return db::read_scope([&](db::Session& s) {
    return s.first<models::SendRun>("WHERE campaign_id = ? AND status = ? ORDER BY started_at DESC, rowid DESC LIMIT 1",
                                    campaign_id, std::string(core::RUN_INTERRUPTED));
  });
}

std::int64_t mark_interrupted_runs() {
  std::int64_t count = db::session_scope([](db::Session& s) {
    auto running = s.select<models::SendRun>("WHERE status = ?", std::string(core::RUN_RUNNING));
    for (auto& run : running) {
      run.status = core::RUN_INTERRUPTED;
      run.finished_at = models::now();
      s.update(run);
    }
    return static_cast<std::int64_t>(running.size());
  });
  if (count > 0) core::log::warning("send_runs.marked_interrupted", {{"count", count}});
  return count;
}

}  // namespace vokmar::sending
