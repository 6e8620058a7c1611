/*
 * Compiles a route pattern once into a list of literal and parameter tokens, then matches request
 * paths against that list. The constructor does all the syntax checking, so the other methods can
 * rely on well-formed tokens. Matching recurses over the tokens with backtracking and collects one
 * value per parameter, which is paired with its name only after the whole path has matched.
 */
#include "vokmar/http/path_pattern.h"

namespace vokmar::http {

PathPattern::PathPattern(std::string pattern) : text_(std::move(pattern)) {
  std::string_view p = text_;
  std::string literal;
  for (std::size_t i = 0; i < p.size();) {
    // A '}' seen here has no opener, because the one closing a parameter is skipped by the jump to
    // close + 1.
    if (p[i] == '}') throw InvalidRoutePattern("unbalanced '}' in route " + text_);
    if (p[i] != '{') {
      literal += p[i++];
      continue;
    }
    auto close = p.find('}', i);
    if (close == std::string_view::npos) throw InvalidRoutePattern("unbalanced '{' in route " + text_);
    std::string_view inside = p.substr(i + 1, close - i - 1);
    std::string_view name = inside, conv = "str";
    // The first colon splits name from converter, so "{a:b:c}" asks for converter "b:c" and is
    // refused, as is the empty converter of "{a:}".
    if (auto colon = inside.find(':'); colon != std::string_view::npos) {
      name = inside.substr(0, colon);
      conv = inside.substr(colon + 1);
    }
    // The search for '}' runs past a nested '{': "{a{b}" yields the name "a{b", caught here.
    if (name.empty() || name.find('{') != std::string_view::npos)
      throw InvalidRoutePattern("bad parameter in route " + text_);
    Kind kind;
    if (conv == "str")
      kind = Kind::segment;
    else if (conv == "int")
      kind = Kind::digits;
    else if (conv == "path")
      kind = Kind::path;
    else
      throw InvalidRoutePattern("unknown converter '" + std::string(conv) + "' in route " + text_);
    // Flushes the text before the parameter and leaves the buffer empty for the next run. Empty
    // literals are not stored.
    if (!literal.empty()) tokens_.push_back({Kind::literal, std::exchange(literal, {})});
    tokens_.push_back({kind, std::string(name)});
    i = close + 1;
  }
  if (!literal.empty()) tokens_.push_back({Kind::literal, std::move(literal)});
}

std::string PathPattern::display() const {
  std::string out;
  for (const auto& t : tokens_) out += t.kind == Kind::literal ? t.text : "{" + t.text + "}";
  return out;
}

std::vector<std::string> PathPattern::param_names() const {
  std::vector<std::string> out;
  for (const auto& t : tokens_)
    if (t.kind != Kind::literal) out.push_back(t.text);
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> PathPattern::match(
    std::string_view path) const {
  // The values are views into `path` while the match is tried: only the match found is copied.
  std::vector<std::string_view> values;
  if (!match_from(0, path, values)) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(values.size());
  std::size_t next = 0;
  // Values were pushed in token order, one per parameter token, so a single running index pairs
  // them.
  for (const auto& t : tokens_)
    if (t.kind != Kind::literal) out.emplace_back(t.text, values[next++]);
  return out;
}

bool PathPattern::match_from(std::size_t index, std::string_view rest, std::vector<std::string_view>& values) const {
  // Leftover text means no match: "/api/health" against "/api/health/" ends with "/" unread.
  if (index == tokens_.size()) return rest.empty();
  const Token& t = tokens_[index];
  if (t.kind == Kind::literal) {
    if (!rest.starts_with(t.text)) return false;
    return match_from(index + 1, rest.substr(t.text.size()), values);
  }
  // Longest run the parameter may take, then back off one character at a time (greedy).
  std::size_t max = 0;
  if (t.kind == Kind::path) {
    max = rest.size();
  } else {
    while (max < rest.size() && rest[max] != '/' &&
           (t.kind != Kind::digits || (rest[max] >= '0' && rest[max] <= '9')))
      ++max;
  }
  std::size_t min = t.kind == Kind::path ? 0 : 1;
  // Tries lengths max down to min. For "{id}.gif" on "a.b.gif", 7 characters leave nothing for
  // ".gif", and the first length to succeed is 3, giving "a.b". With max 0 and min 1 the body
  // never runs.
  for (std::size_t n = max + 1; n-- > min;) {
    values.push_back(rest.substr(0, n));
    if (match_from(index + 1, rest.substr(n), values)) return true;
    // Drops the failed attempt's value, so that values holds just the current branch when a
    // shorter run is tried.
    values.pop_back();
    if (n == 0) break;
  }
  return false;
}

}  // namespace vokmar::http
