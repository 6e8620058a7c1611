#pragma once
// Starting a scout run: the checks in their order, the run's effective options, its durable row,
// its record with the progress callback and the launcher, and its submission to the registry,
// which starts it at once or queues it. Starts pass one at a time from the queue check to the
// submission, so the row's first status always matches what the registry does with the run.
// Event-loop thread only.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/scout/records.h"
#include "vokmar/config/settings.h"
#include "vokmar/models/scout.h"
#include "vokmar/scout/run_registry.h"
#include "vokmar/scout/runner.h"

namespace vokmar::scout {

inline constexpr const char* BLANK_QUERY_TEXT = "La descrizione del prospect ideale non può essere vuota.";
inline constexpr const char* DRY_RUN_NOT_ALLOWED = "La modalità dry-run è disponibile solo nelle build di sviluppo.";
inline constexpr const char* PEOPLE_MODE_NEEDS_COUNT = "In modalità «persone» indica quante persone vuoi trovare.";

// The refusals of a start, each with its operator text.
VOKMAR_DECLARE_ERROR(BlankQueryError, core::ValueError);
VOKMAR_DECLARE_ERROR(DryRunNotAllowedError, core::Error);
VOKMAR_DECLARE_ERROR(ScoutQueueFullError, core::Error);
VOKMAR_DECLARE_ERROR(PeopleTargetError, core::ValueError);

struct StartOutcome {
  std::string run_id;
  bool queued = false;
  std::int64_t position = 0;  // 0: started now; N: N-th in the queue
};

// The company cap: people mode max(1, min(setting, count x 15)), else max(1, min(requested, setting)).
std::int64_t company_cap(const StartScoutRequest& req, std::int64_t max_companies_setting);

// A run's row (not written yet), context and record with its launcher, from a request whose
// description is not blank; PeopleTargetError in people mode without a target of at least 1.
struct PreparedRun {
  models::ScoutRun row;
  std::shared_ptr<ScoutRunContext> context;
  std::shared_ptr<ScoutRunState> state;
};
PreparedRun prepare_run(const StartScoutRequest& req, const Settings& settings, bool will_queue, core::Instant now,
                        ScoutRunRegistry& registry);

boost::asio::awaitable<StartOutcome> start_scout(ScoutRunRegistry& registry, StartScoutRequest req);

}  // namespace vokmar::scout
