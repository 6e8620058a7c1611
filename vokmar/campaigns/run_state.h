#pragma once
// Whether a pipeline run or a send run of a campaign is in progress, as the dashboard shows it.

#include <string>

#include "vokmar/pipeline/run_registry.h"

namespace vokmar::campaigns {

// A pipeline run of the campaign is registered and not finished.
inline bool pipeline_running(const std::string& campaign_id) { return pipeline::is_running(campaign_id); }
// A send run of the campaign is registered and not finished. The registry of send runs does not
// exist yet: until it does, no send run is ever in progress.
inline bool send_running(const std::string& /*campaign_id*/) { return false; }

}  // namespace vokmar::campaigns
