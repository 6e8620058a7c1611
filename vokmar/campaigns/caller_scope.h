#pragma once
// The two questions the campaigns router asks about the caller, in one place.

#include <optional>
#include <string>

#include "vokmar/http/request.h"

namespace vokmar::campaigns {

// The operator id to which the caller's campaigns are restricted; none for an unrestricted caller.
std::optional<std::string> caller_scope(http::RequestContext& ctx);

// Router guard: 404 "Campagna non trovata" when the caller may not reach the campaign named by
// the route's {campaign_id}; routes without it pass.
void campaign_access_guard(http::RequestContext& ctx);

}  // namespace vokmar::campaigns
