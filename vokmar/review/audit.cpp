#include "vokmar/review/audit.h"

#include "vokmar/core/text/json_text.h"
#include "vokmar/models/sending.h"

namespace vokmar::review {

std::optional<std::string> audit_diff_text(const boost::json::object& diff) {
  if (diff.empty()) return std::nullopt;
  return core::text::json::dumps_spaced_utf8(diff);
}

void audit(db::Session& s, const std::string& actor_user_id, const std::string& action,
           const std::string& entity_type, const std::string& entity_id,
           const std::optional<boost::json::object>& diff) {
  models::AuditLog row;
  row.actor_user_id = actor_user_id;
  row.action = action;
  row.entity_type = entity_type;
  row.entity_id = entity_id;
  if (diff) row.diff = audit_diff_text(*diff);
  s.insert(row);
}

}  // namespace vokmar::review
