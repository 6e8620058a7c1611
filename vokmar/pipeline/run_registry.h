#pragma once
// The pipeline runs of this process: per campaign, the state of the run last started. Nothing
// here is stored; a restart forgets every run (the drafts a run stored stay in the database).
//
// Records are read and written on the event loop (the start route, the run's task and its
// progress handler); the only other reader is `is_running`, asked from worker threads, so the
// map is locked around each lookup and `finished` is read whole.

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "vokmar/core/stop_signal.h"
#include "vokmar/core/time.h"

namespace vokmar::pipeline {

// Asks a run to end: the runner lets a research or generation under way finish and starts no new
// one. Set from the loop, read by the runner.
using core::StopSignal;

struct RunState {
  RunState(std::string run_id, std::string campaign_id, core::DateTime started_at, std::int64_t total)
      : run_id(std::move(run_id)), campaign_id(std::move(campaign_id)), started_at(started_at), total(total) {}

  std::string run_id;
  std::string campaign_id;
  core::DateTime started_at;
  std::int64_t total;
  std::int64_t completed = 0;
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;
  // The prospect last put in work ("prospect_id", "stage", "message"); never cleared.
  std::optional<boost::json::object> current;
  std::atomic<bool> finished{false};
  double cost_estimate_eur = 0.0;
  double cost_actual_eur = 0.0;
  std::shared_ptr<StopSignal> stop_event = std::make_shared<StopSignal>();
  // Whatever keeps the run's task alive for the life of the record; never read here.
  std::any task;

  // The ten-key status object.
  boost::json::object to_status_dict() const;
};

// Puts the record under its campaign, replacing any earlier one.
void register_run(std::shared_ptr<RunState> state);
void unregister(const std::string& campaign_id);
std::shared_ptr<RunState> get(const std::string& campaign_id);
// A record exists and is not finished (whatever its task is doing).
bool is_running(const std::string& campaign_id);
// Sets the stop signal of an unfinished run; false (and no log) without one.
bool stop(const std::string& campaign_id);

// Forgets every run (tests: a fresh process).
void reset_for_testing();

}  // namespace vokmar::pipeline
