#include "vokmar/campaigns/caller_scope.h"

namespace vokmar::campaigns {

// Until the access rules exist there are no restricted callers.
std::optional<std::string> caller_scope(http::RequestContext&) { return std::nullopt; }

void campaign_access_guard(http::RequestContext&) {}

}  // namespace vokmar::campaigns
