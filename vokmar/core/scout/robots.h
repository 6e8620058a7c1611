#pragma once
// A site's robots rules: the parser of a robots file into user-agent groups with ordered allow and
// disallow rules and its Sitemap lines, and the matcher that answers whether an agent may fetch
// an address. Pure and synchronous; no network access.
//
// Rule paths are literal prefixes ("*" and "$" mean themselves), the first matching rule of the
// deciding group gives the verdict, and paths compare after a percent-encoding normalisation in
// which "=" and "&" of a query stay separators.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::scout {

struct RobotsRule {
  std::string path;  // normalised (robots_normalize_path)
  bool allow = false;

  bool operator==(const RobotsRule&) const = default;
};

struct RobotsGroup {
  std::vector<std::string> agents;  // as written, trimmed
  std::vector<RobotsRule> rules;    // file order

  bool operator==(const RobotsGroup&) const = default;
};

struct RobotsRules {
  std::vector<RobotsGroup> groups;           // file order, the default group excluded
  std::optional<RobotsGroup> default_group;  // the first group naming "*"
  std::vector<std::string> sitemaps;         // values of the Sitemap lines, trimmed, file order

  bool operator==(const RobotsRules&) const = default;
};

// Parses the lines of a robots file. A line that is completely empty closes the open group (a
// group with agent names but no entries is dropped with its names); comments ("#" on) are removed
// and a line that is then blank is skipped without closing anything; "field: value" with the
// field compared without regard to case. "allow", "disallow", "crawl-delay" and "request-rate"
// count only inside a group and give it entries (the last two with no other effect); "sitemap"
// counts anywhere. A disallow with an empty value is an allow of everything.
RobotsRules parse_robots(const std::vector<std::string>& lines);

// The same over a whole decoded file, split at every line break Python's str.splitlines knows.
RobotsRules parse_robots_text(std::string_view text);

// The part before the first "?" percent-decoded and encoded again (all but ASCII letters, digits
// and "_.-~/"); after it, each run of characters other than "=" and "&" the same way, the
// separators kept.
std::string robots_normalize_path(std::string_view path);

// The product token of a user agent: up to its first "/", lower-cased.
std::string robots_product_token(std::string_view user_agent);

// Whether `user_agent` may fetch the absolute address `url` under `rules`: the first group (file
// order) with an agent name occurring, lower-cased, inside the product token decides, else the
// default group, else allowed; inside the deciding group the first rule whose path is a prefix of
// the address's normalised path, query and fragment decides, else allowed. Throws ValueError for
// an address the URL splitter refuses.
bool robots_can_fetch(const RobotsRules& rules, std::string_view user_agent, std::string_view url);

}  // namespace vokmar::core::scout
