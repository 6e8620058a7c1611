#pragma once
// The stored signature of an operator, for personal mail.

#include <string>
#include <utility>

namespace vokmar::composer {

// (signature_html, signature_text) stored on the user with that id, each empty when not set;
// both empty when no user has the id. Exactly as stored: nothing rewritten. Blocking (one read
// unit of work).
std::pair<std::string, std::string> get_signature(const std::string& user_id);

}  // namespace vokmar::composer
