/*
 * Takes the send reservations one campaign at a time, then, when asked, looks for live pipeline
 * runs while holding them all.
 */
#include "vokmar/campaigns/quiet_runs.h"

#include "vokmar/http/http_error.h"
#include "vokmar/pipeline/routes.h"
#include "vokmar/pipeline/run_registry.h"
#include "vokmar/sending/routes.h"

namespace vokmar::campaigns {

QuietRuns::QuietRuns(const std::vector<std::string>& campaign_ids, bool no_pipeline) {
  for (const auto& id : campaign_ids) {
    auto reservation = std::make_unique<sending::send_state::Reservation>(id);
    // The throw destroys held_, and with it the reservations already taken for earlier ids.
    if (!reservation->held()) throw http::HttpError(409, sending::SEND_RUNNING);
    held_.push_back(std::move(reservation));
  }
  if (!no_pipeline) return;
  for (const auto& id : campaign_ids)
    if (pipeline::is_running(id)) throw http::HttpError(409, pipeline::PIPELINE_RUNNING);
}

}  // namespace vokmar::campaigns
