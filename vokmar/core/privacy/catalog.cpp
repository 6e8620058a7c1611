/*
 * Builds placeholder strings by putting double braces around a name, and hands out one shared
 * regex that finds such strings in any text.
 */
#include "vokmar/core/privacy/catalog.h"

namespace vokmar::core::privacy {

const text::regex::Regex& any_placeholder_re() {
  // Compiled on the first call and kept for the life of the program; C++ makes this initialisation
  // thread-safe.
  static const text::regex::Regex re(ANY_PLACEHOLDER_PATTERN);
  return re;
}

std::string wrap(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  out += "{{";
  out += name;
  out += "}}";
  return out;
}

std::string custom_token(std::size_t index) {
  std::string name = "X";
  name += std::to_string(index);
  return wrap(name);
}

}  // namespace vokmar::core::privacy
