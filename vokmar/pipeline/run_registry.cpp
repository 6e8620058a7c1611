/*
 * Keeps one shared record per campaign id in a process-wide map. Lookups copy the shared_ptr out
 * under the mutex, and callers then use the record without the lock. Finishing a run does not
 * remove its record, so the last status stays readable until a new registration or unregister.
 */
#include "vokmar/pipeline/run_registry.h"

#include <map>
#include <mutex>

#include "vokmar/core/log/log.h"

namespace vokmar::pipeline {

namespace log = core::log;

namespace {

// Guards the map only, not the fields of the records it points to.
std::mutex runs_mutex;
std::map<std::string, std::shared_ptr<RunState>, std::less<>>& runs() {
  static std::map<std::string, std::shared_ptr<RunState>, std::less<>> map;
  return map;
}

}  // namespace

boost::json::object RunState::to_status_dict() const {
  boost::json::object o;
  o["run_id"] = run_id;
  o["running"] = !finished.load();
  // A start time without an offset is written as UTC: 09:00 gives 09:00:00+00:00.
  o["started_at"] = core::isoformat(core::ensure_utc(started_at));
  o["total"] = total;
  o["completed"] = completed;
  o["succeeded"] = succeeded;
  o["failed"] = failed;
  // Null until a first prospect has been put in work.
  o["current"] = current ? boost::json::value(*current) : boost::json::value(nullptr);
  o["cost_estimate_eur"] = cost_estimate_eur;
  o["cost_actual_eur"] = cost_actual_eur;
  return o;
}

void register_run(std::shared_ptr<RunState> state) {
  // Both ids are copied first because the move below empties the pointer before the log line needs
  // them.
  const std::string campaign_id = state->campaign_id;
  const std::string run_id = state->run_id;
  {
    std::lock_guard lock(runs_mutex);
    runs()[campaign_id] = std::move(state);
  }
  log::info("pipeline_state.register", {{"campaign_id", campaign_id}, {"run_id", run_id}});
}

void unregister(const std::string& campaign_id) {
  {
    std::lock_guard lock(runs_mutex);
    runs().erase(campaign_id);
  }
  log::debug("pipeline_state.unregister", {{"campaign_id", campaign_id}});
}

std::shared_ptr<RunState> get(const std::string& campaign_id) {
  std::lock_guard lock(runs_mutex);
  auto it = runs().find(campaign_id);
  return it == runs().end() ? nullptr : it->second;
}

bool is_running(const std::string& campaign_id) {
  const auto state = get(campaign_id);
  return state && !state->finished.load();
}

// Repeated calls on an unfinished run return true and log each time, since the signal does not
// touch the finished flag.
bool stop(const std::string& campaign_id) {
  const auto state = get(campaign_id);
  if (!state || state->finished.load()) return false;
  state->stop_event->set();
  log::info("pipeline_state.stop_requested", {{"campaign_id", campaign_id}});
  return true;
}

void reset_for_testing() {
  std::lock_guard lock(runs_mutex);
  runs().clear();
}

}  // namespace vokmar::pipeline
