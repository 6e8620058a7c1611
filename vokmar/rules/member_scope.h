#pragma once
// The user to whose writing rules the caller is restricted, or none for no restriction.

#include <optional>
#include <string>

#include "vokmar/http/request.h"

namespace vokmar::rules {

std::optional<std::string> rules_member_scope(http::RequestContext& ctx);

// True when the caller may reach the rules of `user_id`.
inline bool within_scope(const std::optional<std::string>& scope, const std::string& user_id) {
  return !scope || *scope == user_id;
}

}  // namespace vokmar::rules
