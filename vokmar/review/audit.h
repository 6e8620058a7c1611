#pragma once
// The audit trail of review decisions: one `audit_log` row per action, written in the action's
// own unit of work, so that a decision never stands without its row (nor a row without its
// decision). Rows are only ever added.

#include <boost/json/object.hpp>

#include <optional>
#include <string>

#include "vokmar/db/engine.h"

namespace vokmar::review {

// The stored form of a `diff`: ", " and ": " separators, members in insertion order, UTF-8 as
// is; none for an empty object.
std::optional<std::string> audit_diff_text(const boost::json::object& diff);

// Adds one audit row in the caller's unit of work (never commits); `diff` none or empty stores
// null.
void audit(db::Session& s, const std::string& actor_user_id, const std::string& action,
           const std::string& entity_type, const std::string& entity_id,
           const std::optional<boost::json::object>& diff = std::nullopt);

}  // namespace vokmar::review
