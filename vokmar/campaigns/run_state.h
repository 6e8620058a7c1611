#pragma once
// Whether a pipeline run or a send run of a campaign is in progress, as the dashboard shows it.

#include <string>

#include "vokmar/pipeline/run_registry.h"
#include "vokmar/sending/send_state.h"

namespace vokmar::campaigns {

// A pipeline run of the campaign is registered and not finished.
inline bool pipeline_running(const std::string& campaign_id) { return pipeline::is_running(campaign_id); }
// A send run of the campaign is registered and not finished (or a start holds the campaign).
inline bool send_running(const std::string& campaign_id) { return sending::send_state::is_running(campaign_id); }

}  // namespace vokmar::campaigns
