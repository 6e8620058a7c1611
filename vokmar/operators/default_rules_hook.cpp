/*
 * Passes the operator's id on to the rules service unchanged.
 */
#include "vokmar/operators/default_rules_hook.h"

#include "vokmar/rules/service.h"

namespace vokmar::operators {

void seed_default_rules(const std::string& user_id) { rules::ensure_default_rules(user_id); }

}  // namespace vokmar::operators
