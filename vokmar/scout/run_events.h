#pragma once
// The event records of a scout run, published on its channel of the broadcaster: "progress" at
// every step, then one terminal "done" or "error". The stream replays a late client's snapshot of
// the run from the registry record. Event-loop thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vokmar/core/scout/types.h"
#include "vokmar/http/broadcaster.h"
#include "vokmar/scout/run_registry.h"

namespace vokmar::scout {

std::string scout_channel(const std::string& run_id);

// A progress step of the engine; people_found is the run's own count of stored people.
http::RunEventPtr progress_event(const core::scout::ScoutProgress& progress, std::int64_t people_found,
                                 const std::string& target_kind, std::optional<std::int64_t> target_count);
http::RunEventPtr done_event(const std::string& status, std::int64_t companies_found, std::int64_t contacts_found,
                             std::int64_t people_found);
http::RunEventPtr error_event(const std::string& message);

// Publishes without waiting; a subscriber with a full queue misses it.
void publish_scout_event(const std::string& run_id, const http::RunEventPtr& event);

// The run's current state for a client that joins late: "progress" (empty message), then "done"
// when the record is finished; nothing for a run the registry does not hold.
std::vector<http::RunEventPtr> snapshot_events(const ScoutRunRegistry& registry, const std::string& run_id);

}  // namespace vokmar::scout
