#pragma once
// Route path patterns: literal text with parameters. `{name}` matches one or more characters
// other than "/", `{name:int}` one or more digits, `{name:path}` any text, slashes included
// (possibly empty). A parameter may share its segment with literal text, as in "{id}.gif".
// Patterns are matched against the percent-decoded request path, as a whole.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/errors.h"

namespace vokmar::http {

VOKMAR_DECLARE_ERROR(InvalidRoutePattern, core::ValueError);

class PathPattern {
 public:
  // Throws InvalidRoutePattern for an unbalanced brace, an empty name or an unknown converter.
  explicit PathPattern(std::string pattern);

  const std::string& text() const { return text_; }
  // The pattern with converters dropped ("{full_path:path}" becomes "{full_path}").
  std::string display() const;
  std::vector<std::string> param_names() const;

  // The parameters in pattern order when `path` matches, none otherwise.
  std::optional<std::vector<std::pair<std::string, std::string>>> match(std::string_view path) const;

 private:
  enum class Kind { literal, segment, digits, path };
  struct Token {
    Kind kind;
    std::string text;  // the literal, or the parameter's name
  };

  bool match_from(std::size_t token, std::string_view rest, std::vector<std::string_view>& values) const;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace vokmar::http
