/*
 * Turns a query parameter's text into a bool by comparing a lowercased copy with two fixed word
 * lists, and throws a validation error when neither holds it.
 */
#include "vokmar/http/query_bool.h"

#include <array>

#include <boost/json.hpp>

#include "vokmar/http/http_error.h"

namespace vokmar::http {

namespace {
// Entries must be lowercase, as the input is folded before the comparison.
constexpr std::array<std::string_view, 6> TRUE_WORDS{"true", "1", "yes", "on", "t", "y"};
constexpr std::array<std::string_view, 6> FALSE_WORDS{"false", "0", "no", "off", "f", "n"};
}  // namespace

bool query_bool(const RequestContext& ctx, std::string_view name, bool fallback) {
  std::optional<std::string> raw = ctx.query(name);
  // Only an absent parameter takes the fallback; one present with empty text matches no word and
  // is refused.
  if (!raw) return fallback;
  std::string word = *raw;
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto w : TRUE_WORDS)
    if (word == w) return true;
  for (auto w : FALSE_WORDS)
    if (word == w) return false;
  boost::json::object problem{{"type", "bool_parsing"},
                              {"loc", boost::json::array{"query", boost::json::string(name)}},
                              {"msg", "Input should be a valid boolean, unable to interpret input"},
                              {"input", *raw}};
  throw UnprocessableEntity(boost::json::array{problem});
}

}  // namespace vokmar::http
