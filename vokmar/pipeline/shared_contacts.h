#pragma once
// A pipeline run researches a contact only where its starter may edit that contact. A contact
// that another operator's campaign also holds keeps its research: the run drafts from that
// contact's current research, and researches it only when it has none (which takes nothing from
// anyone).

#include <optional>
#include <string>

#include "vokmar/models/research.h"

namespace vokmar::pipeline {

// The research the run of a starter with `scope` (access::member_scope_user_id; none: nobody
// restricted) uses for the contact instead of researching it: its newest research row when the
// starter may not edit it, none when he may or when it has no research yet. Blocks (database);
// logs one line for each contact the starter may not edit.
std::optional<models::Research> research_kept_from_starter(const std::string& prospect_id,
                                                           const std::optional<std::string>& scope);

}  // namespace vokmar::pipeline
