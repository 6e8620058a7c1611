#include "vokmar/rules/member_scope.h"

namespace vokmar::rules {

// No member restriction is known to the server yet: every caller reaches every user's rules.
std::optional<std::string> rules_member_scope(http::RequestContext&) { return std::nullopt; }

}  // namespace vokmar::rules
