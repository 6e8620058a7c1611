#pragma once
// Steps shared by the review actions and the regeneration. Each works in the caller's unit of
// work and never commits it.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/db/engine.h"
#include "vokmar/models/research.h"

namespace vokmar::review {

inline constexpr std::string_view STATUS_PENDING = "pending";
inline constexpr std::string_view STATUS_APPROVED = "approved";
inline constexpr std::string_view STATUS_REJECTED = "rejected";
inline constexpr std::string_view STATUS_SENT = "sent";

inline constexpr std::string_view REASON_OTHER_APPROVED =
    "Rifiutata automaticamente: approvata un'altra bozza per il prospect.";
inline constexpr std::string_view REASON_REGENERATED =
    "Rifiutata automaticamente: sostituita da una nuova rigenerazione.";

// The draft with that id; ReviewError "Draft <id> not found" when there is none.
models::Draft load_draft(db::Session& s, const std::string& draft_id);

// ReviewError "Draft <id> già inviato" when the draft was sent: a sent draft is final.
void refuse_if_sent(const models::Draft& draft);

// ReviewError "Mail già inviata a questo prospect per questa campagna" when the prospect has a
// sent draft in the campaign (none matches the drafts without a campaign).
void refuse_if_prospect_reached(db::Session& s, const std::string& prospect_id,
                                const std::optional<std::string>& campaign_id);

// Rejects the prospect's other "pending" or "approved" drafts of the same campaign (none matches
// the drafts without a campaign), all with one reading of the clock; returns their ids in the
// order the store gave them. Writes no audit row. With `approved_before`, an "approved" draft whose
// id is not in it is left as it is: it was approved after the caller took its look at the drafts.
std::vector<std::string> auto_reject_other_drafts(db::Session& s, const std::string& prospect_id,
                                                  const std::optional<std::string>& campaign_id,
                                                  const std::string& keep_draft_id,
                                                  const std::string& actor_user_id, std::string_view reason,
                                                  const std::set<std::string>* approved_before = nullptr);

// Asks for the participation status through campaigns::set_status, except that a participation
// already "sent" is kept: a review decision never makes a reached prospect look unreached.
void request_participation_status(db::Session& s, const std::optional<std::string>& campaign_id,
                                  const std::string& prospect_id, const std::string& status);

}  // namespace vokmar::review
