#pragma once
// A prospect's participation in a campaign and its per-campaign status. Every function works in
// the caller's unit of work and never commits it; lists come in the order the store returns them.

#include <optional>
#include <string>
#include <vector>

#include "vokmar/db/engine.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/research.h"

namespace vokmar::campaigns {

// The first participation row of the pair, or none.
std::optional<models::CampaignProspect> get_link(db::Session& s, const std::string& campaign_id,
                                                 const std::string& prospect_id);

// The participation of the pair: the existing row unchanged (whatever `status` asks), or a new
// row with `status`.
models::CampaignProspect link(db::Session& s, const std::string& campaign_id, const std::string& prospect_id,
                              const std::string& status = "new");

// Moves the participation's status. Creates no row and never lifts a suppression; a missing
// campaign id, a missing participation and a refused change are logged and otherwise ignored.
void set_status(db::Session& s, const std::optional<std::string>& campaign_id, const std::string& prospect_id,
                const std::string& status);

std::vector<models::CampaignProspect> links_in_campaign(db::Session& s, const std::string& campaign_id);

// The participants' ids; a non-empty `statuses` keeps only the rows with one of those statuses.
std::vector<std::string> prospect_ids_in_campaign(db::Session& s, const std::string& campaign_id,
                                                  const std::optional<std::vector<std::string>>& statuses =
                                                      std::nullopt);

// The campaign's approved drafts that are still sendable: the one definition of what is left
// to send. Two queries, joined in memory.
std::vector<models::Draft> sendable_approved_drafts(db::Session& s, const std::string& campaign_id);

}  // namespace vokmar::campaigns
