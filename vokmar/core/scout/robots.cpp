/*
 * Turns the text of a robots file into rule groups and then answers, for one agent and one
 * address, whether a fetch is allowed. Lines pass in file order through a small state machine that
 * collects one group at a time and files it as named or default once it has entries. Rule paths
 * are normalised while parsing and the address by the same function while matching, so the verdict
 * comes down to a prefix comparison.
 */
#include "vokmar/core/scout/robots.h"

#include <utility>

#include "vokmar/core/errors.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace vokmar::core::scout {

namespace {

// Percent-decoded, then every character but ASCII letters, digits and "_.-~/" encoded.
std::string requote(std::string_view part) { return url::quote(url::unquote(part), "/"); }

// group_ is the group being collected, open_ says that it has an agent line, and has_entries_, set
// only while open_ holds, that it is to be kept.
class Parser {
 public:
  void line(std::string_view raw) {
    if (raw.empty()) {
      close();
      return;
    }
    std::string_view line = raw.substr(0, raw.find('#'));
    line = text::strip(line);
    if (line.empty()) return;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string field = text::lower(text::strip(line.substr(0, colon)));
    const std::string_view value = text::strip(line.substr(colon + 1));
    if (field == "user-agent") {
      // An agent line after entries starts a new group even with no empty line between them; agent
      // lines in a row share one group.
      if (has_entries_) add();
      group_.agents.emplace_back(value);
      open_ = true;
    } else if (field == "disallow" || field == "allow") {
      if (!open_) return;
      // An empty disallow forbids nothing: it allows every address.
      const bool allow = field == "allow" || value.empty();
      group_.rules.push_back({robots_normalize_path(value), allow});
      has_entries_ = true;
    } else if (field == "crawl-delay" || field == "request-rate") {
      // This fetcher keeps its own pause; the lines only give the group entries.
      if (open_) has_entries_ = true;
    } else if (field == "sitemap") {
      rules_.sitemaps.emplace_back(value);
    }
  }

  RobotsRules finish() {
    if (has_entries_) add();
    return std::move(rules_);
  }

 private:
  void close() {
    if (has_entries_) add();
    reset();
  }

  void reset() {
    group_ = {};
    open_ = false;
    has_entries_ = false;
  }

  void add() {
    bool is_default = false;
    for (const std::string& agent : group_.agents)
      if (agent == "*") is_default = true;
    if (is_default) {
      // A later group naming "*" is not merged: it stays in group_ and the reset below discards
      // it.
      if (!rules_.default_group) rules_.default_group = std::move(group_);
    } else {
      rules_.groups.push_back(std::move(group_));
    }
    reset();
  }

  RobotsRules rules_;
  RobotsGroup group_;
  bool open_ = false;
  bool has_entries_ = false;
};

bool group_allows(const RobotsGroup& group, std::string_view path) {
  // An empty path is a prefix of every address, so rules after an empty disallow are never
  // reached.
  for (const RobotsRule& rule : group.rules)
    if (path.starts_with(rule.path)) return rule.allow;
  return true;
}

}  // namespace

RobotsRules parse_robots(const std::vector<std::string>& lines) {
  Parser parser;
  for (const std::string& line : lines) parser.line(line);
  return parser.finish();
}

RobotsRules parse_robots_text(std::string_view text) { return parse_robots(text::splitlines(text)); }

std::string robots_normalize_path(std::string_view path) {
  const std::size_t question = path.find('?');
  std::string out = requote(path.substr(0, question));
  if (question == std::string_view::npos) return out;
  out += '?';
  std::string_view query = path.substr(question + 1);
  while (true) {
    const std::size_t separator = query.find_first_of("=&");
    out += requote(query.substr(0, separator));
    if (separator == std::string_view::npos) break;
    // Only a literal separator is copied as it is: "b=%3d" becomes "b=%3D", its second "=" still
    // encoded.
    out += query[separator];
    query.remove_prefix(separator + 1);
  }
  return out;
}

std::string robots_product_token(std::string_view user_agent) {
  return text::lower(user_agent.substr(0, user_agent.find('/')));
}

bool robots_can_fetch(const RobotsRules& rules, std::string_view user_agent, std::string_view url) {
  std::optional<url::SplitResult> split = url::urlsplit(url);
  if (!split) throw ValueError("Invalid URL");
  std::string target = split->path;
  if (!split->query.empty()) target += "?" + split->query;
  if (!split->fragment.empty()) target += "#" + split->fragment;
  std::string path = robots_normalize_path(target);
  if (path.empty()) path.push_back('/');

  const std::string token = robots_product_token(user_agent);
  for (const RobotsGroup& group : rules.groups)
    for (const std::string& agent : group.agents)
      if (token.find(text::lower(agent)) != std::string::npos) return group_allows(group, path);
  if (rules.default_group) return group_allows(*rules.default_group, path);
  return true;
}

}  // namespace vokmar::core::scout
