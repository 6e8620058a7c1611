/*
 * Forwards the access layer's member scope unchanged; nullopt means no restriction.
 */
#include "vokmar/rules/member_scope.h"

#include "vokmar/access/rules.h"

namespace vokmar::rules {

std::optional<std::string> rules_member_scope(http::RequestContext& ctx) {
  return access::member_scope_user_id(ctx);
}

}  // namespace vokmar::rules
