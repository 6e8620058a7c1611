// The scout's sitemap reading: whatever text comes in, nothing crashes; candidates are same-site
// http(s) addresses with a score of 2 or 3 and keys of their own, never more than the loc entries
// looked at; the chosen sitemap addresses are one to two and on the site.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vokmar/core/scout/links.h"
#include "vokmar/core/scout/robots.h"
#include "vokmar/core/scout/sitemaps.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

void require(bool condition) {
  if (!condition) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string text = text::to_valid_utf8(input.substr(0, scout::MAX_SITEMAP_BYTES));
  const std::string domain = "zambrin.it";
  const std::string base = "https://www.zambrin.it/sitemaps/pagine.xml";

  const std::vector<scout::Candidate> candidates = scout::_candidates_from_sitemap(text, base, domain);
  require(candidates.size() <= scout::MAX_SITEMAP_LOCS);
  std::set<std::string> keys;
  for (const scout::Candidate& c : candidates) {
    require(c.score == scout::SCORE_HIGH || c.score == scout::SCORE_MEDIUM);
    require(c.url.starts_with("http://") || c.url.starts_with("https://"));
    require(keys.insert(c.key).second);
    require(scout::_norm_key(c.url) == c.key);
    const std::optional<url::SplitResult> split = url::urlsplit(c.url);
    require(split.has_value() && scout::_same_domain(url::hostname(split->netloc), domain));
  }

  // The same text read as a robots file: its Sitemap lines choose the addresses.
  const scout::RobotsRules rules = scout::parse_robots_text(text);
  const std::vector<std::string> chosen = scout::_sitemap_urls(&rules, "https://www.zambrin.it", domain);
  require(!chosen.empty() && chosen.size() <= scout::MAX_SITEMAPS);
  for (const std::string& address : chosen) {
    const std::optional<url::SplitResult> split = url::urlsplit(address);
    require(split.has_value() && (split->scheme == "http" || split->scheme == "https"));
    require(scout::_same_domain(url::hostname(split->netloc), domain));
  }
  return 0;
}
