#pragma once
// The pure half of a site's sitemap reading: which sitemap addresses a visit reads (those its
// robots rules name, else the conventional one at the origin) and the scored page candidates of
// one sitemap text. Synchronous and stateless; the pattern is compiled once.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/scout/links.h"
#include "vokmar/core/scout/robots.h"
#include "vokmar/core/text/regex.h"

namespace vokmar::core::scout {

// Sitemap addresses taken from the robots rules, at most.
inline constexpr std::size_t MAX_SITEMAPS = 2;
// Loc entries looked at in one sitemap text, at most.
inline constexpr std::size_t MAX_SITEMAP_LOCS = 500;
// Bytes read of one sitemap, at most.
inline constexpr std::size_t MAX_SITEMAP_BYTES = 262144;
// The sitemap read when the robots rules name no usable one, put after the origin.
inline constexpr std::string_view SITEMAP_FALLBACK_PATH = "/sitemap.xml";

// <loc>\s*(?:<!\[CDATA\[)?\s*([^<\s\]]+), case-insensitive: an opening loc tag without namespace
// prefix, then the entry's address in group 1.
const text::regex::Regex& sitemap_loc_re();

// The sitemap addresses of a visit, in reading order. The Sitemap lines of `robots` (none when
// the site has no rules) in file order, each stripped: an http or https address on the site (the
// visit's domain or a subdomain) is taken as written; relative, non-web, off-site and
// unsplittable ones are passed over; the walk ends once MAX_SITEMAPS are taken (a repeated line
// counts again). When none is taken, the origin followed by SITEMAP_FALLBACK_PATH alone.
std::vector<std::string> _sitemap_urls(const RobotsRules* robots, std::string_view origin,
                                       std::string_view domain);

// The scored page candidates of one sitemap text, in text order: the first MAX_SITEMAP_LOCS
// matches of sitemap_loc_re whatever they hold, each canonicalised against `base_url` (the
// sitemap's own address) for `domain` (discarded ones skipped), one per key (a key is recorded
// before scoring, so a repeated entry is never scored again), kept when the path scores above 0.
// A text on which the pattern gives up at its limits ends the walk with what it gave so far.
std::vector<Candidate> _candidates_from_sitemap(std::string_view xml, std::string_view base_url,
                                                std::string_view domain);

}  // namespace vokmar::core::scout
