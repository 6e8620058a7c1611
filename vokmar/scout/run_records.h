#pragma once
// Durable side of scout runs: start-up reconciliation of runs a previous process left open, and
// the retention purge of expired runs with their contacts.

#include <cstdint>

#include "vokmar/db/engine.h"

namespace vokmar::scout {

inline constexpr const char* INTERRUPTED_BY_RESTART_ERROR = "Interrotto dal riavvio dell'applicazione";

// Runs "running" or "queued" become "failed" with INTERRUPTED_BY_RESTART_ERROR, finished now;
// their counters and contacts stay. In the caller's unit of work; returns the rows marked.
std::int64_t mark_interrupted_scout_runs(db::Session& session);

// Deletes every run whose expires_at lies strictly before now, with its contacts. Runs without
// expires_at are kept. In the caller's unit of work; returns the runs deleted.
std::int64_t purge_expired_scout_runs(db::Session& session);

}  // namespace vokmar::scout
