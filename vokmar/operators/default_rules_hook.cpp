#include "vokmar/operators/default_rules_hook.h"

namespace vokmar::operators {

void seed_default_rules(const std::string&) {}

}  // namespace vokmar::operators
