#pragma once
// Durable records of send runs: what survives the process when a run dies with it. Every
// operation opens its own unit of work (create_run may join the caller's) and takes no lock.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "vokmar/core/send_policy_words.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/sending.h"

namespace vokmar::sending {

// A "running" row of the campaign; returns its id. Without `session` the row is committed when
// this returns; with it, the row exists once the caller's unit of work commits.
std::string create_run(const std::string& campaign_id, const std::string& origin = core::RUN_ORIGIN_MANUAL);
std::string create_run(const std::string& campaign_id, const std::string& origin, db::Session& session);

// Deletes the row of a run that never started. Best effort: failures are logged, never raised.
void discard_run(const std::string& run_row_id);

// Closes a "running" row with the resolved final status ("error" with work left becomes
// "interrupted"), the finish instant and `stats` (written when given); a run that settles the
// campaign's earlier interruptions turns them "resumed". A missing or closed row is left alone.
// Best effort: failures are logged, never raised.
void finalize_run(const std::string& run_row_id, const std::string& status,
                  const std::optional<boost::json::object>& stats = std::nullopt);

// The campaign's interrupted row that started last, or none.
std::optional<models::SendRun> last_interrupted_run(const std::string& campaign_id);

// Distinct prospects still sendable in the campaign, read in the given unit of work.
std::int64_t _residual_queue(db::Session& s, const std::string& campaign_id);

// At application start: every send run still "running" belongs to a dead process and becomes
// "interrupted" (finished now, counters kept). Own unit of work. Returns how many were marked.
std::int64_t mark_interrupted_runs();

}  // namespace vokmar::sending
