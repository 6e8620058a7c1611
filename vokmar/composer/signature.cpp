/*
 * Reads an operator's stored signature within one read scope, turning a missing user or an unset
 * field into empty strings.
 */
#include "vokmar/composer/signature.h"

#include "vokmar/db/engine.h"
#include "vokmar/models/users.h"

namespace vokmar::composer {

std::pair<std::string, std::string> get_signature(const std::string& user_id) {
  const auto user = db::read_scope([&](db::Session& s) { return s.get<models::User>(user_id); });
  if (!user) return {};
  return {user->signature_html.value_or(""), user->signature_text.value_or("")};
}

}  // namespace vokmar::composer
