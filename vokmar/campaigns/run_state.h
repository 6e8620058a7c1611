#pragma once
// Whether a pipeline run or a send run of a campaign is in progress, as the dashboard shows it.
// The in-memory run registries do not exist yet: until they do, no run is ever in progress.

#include <string>

namespace vokmar::campaigns {

// A pipeline run of the campaign is registered and not finished.
inline bool pipeline_running(const std::string& /*campaign_id*/) { return false; }
// A send run of the campaign is registered and not finished.
inline bool send_running(const std::string& /*campaign_id*/) { return false; }

}  // namespace vokmar::campaigns
