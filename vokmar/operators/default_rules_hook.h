#pragma once
// The one call through which a new operator receives his default writing rules, made after the
// operator's record is committed. The writing rules fill it in; until they exist it does nothing.

#include <string>

namespace vokmar::operators {

// Seeds the operator's default writing rules in its own unit of work when he has none yet.
// A database error propagates.
void seed_default_rules(const std::string& user_id);

}  // namespace vokmar::operators
