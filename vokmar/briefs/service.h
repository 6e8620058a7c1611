#pragma once
// What draft generation and the pipeline start read of a campaign's briefs: the active ones in
// joining order, and the brief context block built from them. Read anew at every call; nothing
// is cached and nothing is written or logged. Neither checks that the campaign exists: an
// unknown id behaves like a campaign without briefs. A database failure propagates. Blocking:
// call these off the event loop.

#include <string>
#include <vector>

#include "vokmar/models/campaigns.h"

namespace vokmar::briefs {

// The campaign's active briefs by sort_order, then created_at; ties keep the query's order.
std::vector<models::Brief> active_briefs(const std::string& campaign_id);

// The context block of the campaign's active briefs (see brief_context_block); empty when none.
std::string build_brief_context(const std::string& campaign_id);

}  // namespace vokmar::briefs
