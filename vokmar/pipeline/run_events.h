#pragma once
// The events a pipeline run publishes on its campaign's run channel, for the stream route's
// followers. Loop only.

#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "vokmar/pipeline/orchestrator.h"
#include "vokmar/pipeline/run_registry.h"

namespace vokmar::pipeline {

void publish(const std::string& campaign_id, const char* event, boost::json::object data);

// Turns the orchestrator's progress reports into the run's counters and its "prospect_start",
// "prospect_complete", "prospect_failed" and "progress" events.
ProgressCallback progress_callback(std::shared_ptr<RunState> state);

}  // namespace vokmar::pipeline
