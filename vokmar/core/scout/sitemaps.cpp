#include "vokmar/core/scout/sitemaps.h"

#include <optional>
#include <unordered_set>
#include <utility>

#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace vokmar::core::scout {

namespace regex = text::regex;

const regex::Regex& sitemap_loc_re() {
  static const regex::Regex re(R"(<loc>\s*(?:<!\[CDATA\[)?\s*([^<\s\]]+))", regex::kIgnoreCase);
  return re;
}

std::vector<std::string> _sitemap_urls(const RobotsRules* robots, std::string_view origin,
                                       std::string_view domain) {
  std::vector<std::string> out;
  if (robots) {
    for (const std::string& line : robots->sitemaps) {
      const std::string_view entry = text::strip(line);
      const std::optional<url::SplitResult> split = url::urlsplit(entry);
      if (split && (split->scheme == "http" || split->scheme == "https") &&
          _same_domain(url::hostname(split->netloc), domain))
        out.emplace_back(entry);
      if (out.size() >= MAX_SITEMAPS) break;
    }
  }
  if (out.empty()) out.push_back(std::string(origin) + std::string(SITEMAP_FALLBACK_PATH));
  return out;
}

std::vector<Candidate> _candidates_from_sitemap(std::string_view xml, std::string_view base_url,
                                                std::string_view domain) {
  std::vector<Candidate> out;
  std::unordered_set<std::string> seen;
  std::size_t looked_at = 0;
  try {
    sitemap_loc_re().for_each(xml, [&](const regex::Match& m) {
      if (looked_at++ >= MAX_SITEMAP_LOCS) return false;
      std::optional<std::string> page = _canonical_page_url(m.group(1), base_url, domain);
      if (!page) return true;
      std::string key = _norm_key(*page);
      if (!seen.insert(key).second) return true;
      const std::optional<url::SplitResult> split = url::urlsplit(*page);
      const int score = split ? _score(split->path) : 0;
      if (score > 0) out.push_back({std::move(*page), score, std::move(key)});
      return true;
    });
  } catch (const regex::RegexLimitError&) {
    // A text the pattern cannot finish on gives the entries found before it gave up.
  }
  return out;
}

}  // namespace vokmar::core::scout
