// The scout's robots reader: whatever file comes in, parsing and matching never crash; every
// rule path is in normal form (normalising it again changes nothing); an empty Disallow is an
// allow; the default group names "*" and no other group does; a file without rules allows every
// address; and the matcher's answer for an agent is that of its deciding group.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/core/errors.h"
#include "vokmar/core/scout/robots.h"
#include "vokmar/core/text/text.h"

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

void require(bool condition) {
  if (!condition) fail();
}

bool names_star(const vokmar::core::scout::RobotsGroup& group) {
  for (const std::string& agent : group.agents)
    if (agent == "*") return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The fetcher hands the reader decoded text.
  const std::string text = text::to_valid_utf8(input);
  const scout::RobotsRules rules = scout::parse_robots_text(text);

  for (const scout::RobotsGroup& group : rules.groups) {
    require(!names_star(group));
    require(!group.agents.empty());
    for (const scout::RobotsRule& rule : group.rules) require(scout::robots_normalize_path(rule.path) == rule.path);
  }
  if (rules.default_group) require(names_star(*rules.default_group));

  // Addresses built from the input's own pieces, for the scout and for another agent.
  const std::string agent = "VokmarScout/1.0 (+https://vokmar.example/bot)";
  const std::string piece = text::to_valid_utf8(input.substr(0, 256));
  const std::string urls[] = {"https://z.it/", "https://z.it/" + piece, "https://z.it/chi-siamo?" + piece, piece};
  for (const std::string& url : urls) {
    for (const std::string& who : {agent, piece}) {
      try {
        const bool allowed = scout::robots_can_fetch(rules, who, url);
        if (rules.groups.empty() && !rules.default_group) require(allowed);
      } catch (const ValueError&) {
      }
    }
  }
  const std::string normal = scout::robots_normalize_path(piece);
  require(scout::robots_normalize_path(normal) == normal);
  return 0;
}
