#include "vokmar/operators/name_rule.h"

#include <vector>

#include "vokmar/core/text/text.h"

namespace vokmar::operators {

namespace text = core::text;

namespace {

bool is_separator(char c) { return c == '.' || c == '_' || c == '-'; }

bool is_ascii_letter(char32_t cp) { return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z'); }

std::string name_piece(std::string_view piece) {
  // Length is counted in code points, not bytes: "é" takes two bytes but is one character, and is
  // returned unchanged.
  const std::u32string cps = text::to_code_points(piece);
  if (cps.size() == 1) {
    if (is_ascii_letter(cps[0])) return text::upper(piece) + ".";
    return std::string(piece);
  }
  const std::string first = text::from_code_points(cps.substr(0, 1));
  const std::string rest = text::from_code_points(cps.substr(1));
  return text::upper(first) + text::lower(rest);
}

}  // namespace

std::string derive_operator_name(std::string_view email) {
  if (email.empty()) return FALLBACK_OPERATOR_NAME;
  // Without an "@" find returns npos and substr keeps the whole text; the "+" cut below works the
  // same way.
  std::string_view local = email.substr(0, email.find('@'));
  local = local.substr(0, local.find('+'));
  local = text::strip(local);
  if (local.empty()) return FALLBACK_OPERATOR_NAME;

  std::string name;
  std::size_t i = 0;
  while (i < local.size()) {
    while (i < local.size() && is_separator(local[i])) ++i;
    const std::size_t start = i;
    while (i < local.size() && !is_separator(local[i])) ++i;
    // Trailing separators leave an empty run here; skipping it avoids a dangling space.
    if (i == start) continue;
    if (!name.empty()) name += ' ';
    name += name_piece(local.substr(start, i - start));
  }
  // A local part of nothing but separators, such as "._-", passes the empty check above and ends
  // here without a piece.
  return name.empty() ? std::string(FALLBACK_OPERATOR_NAME) : name;
}

}  // namespace vokmar::operators
