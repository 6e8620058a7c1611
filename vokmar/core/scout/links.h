#pragma once
// The choice of links to follow on a company site: the site's base address reduced to an origin
// and a domain, the same-site test, the de-duplication key of a page address, the canonical form
// of a link, the score of a link from its path and anchor text, the scored candidates of a page
// and the final selection. Pure, synchronous and stateless; the patterns are compiled once.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/text/regex.h"

namespace vokmar::core::scout {

inline constexpr int SCORE_HIGH = 3;
inline constexpr int SCORE_MEDIUM = 2;
inline constexpr std::size_t MAX_DISCOVERED = 12;

// Contact, team, who-we-are and about pages.
extern const std::vector<std::string> HIGH_MARKERS;
extern const std::vector<std::string> MEDIUM_MARKERS;
// Pages about other things than people: news, legal notes, shops, logins, feeds, archives.
extern const std::vector<std::string> DROP_MARKERS;
// Path endings of files that are not pages.
extern const std::vector<std::string> DROP_EXTENSIONS;
// Link prefixes that are not web pages.
extern const std::vector<std::string> NON_PAGE_SCHEMES;

// A link worth following: its canonical address, its score (3 or 2) and its key.
struct Candidate {
  std::string url;
  int score = 0;
  std::string key;

  bool operator==(const Candidate&) const = default;
};

// One anchor of a page as the anchor pattern below finds it: byte offsets into the page. The
// href is the double-quoted (group 1), single-quoted (group 2) or unquoted (group 3) value; the
// text (group 4) is the inner HTML up to the first closing anchor tag.
struct Anchor {
  std::size_t start = 0, end = 0;
  int href_group = 0;
  std::size_t href_start = 0, href_end = 0;
  std::size_t text_start = 0, text_end = 0;

  bool operator==(const Anchor&) const = default;
};

// <a\b[^>]*?\bhref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+))[^>]*>(.*?)</a\s*>, case-insensitive,
// dot matching line ends. find_anchors gives the matches of this pattern in order, without a
// regular-expression engine and in time that grows with the page (a page of thousands of
// anchors that are never closed included); the pattern itself is kept for comparison.
const text::regex::Regex& anchor_re();
std::vector<Anchor> find_anchors(std::string_view html);

// One maximal run of characters that are not Unicode letters or digits ("_" included).
const text::regex::Regex& word_separators_re();
// The marker patterns of HIGH_MARKERS, MEDIUM_MARKERS and DROP_MARKERS.
const text::regex::Regex& high_re();
const text::regex::Regex& medium_re();
const text::regex::Regex& drop_re();

// Character references decoded, lower-cased, separator runs to single spaces, stripped:
// "Chi_Siamo &amp; Team" gives "chi siamo team".
std::string _words(std::string_view text);
// A pattern matching any of the markers (each normalised by _words, longest first) as whole
// consecutive words: (?<!\w)(?:...)(?!\w).
text::regex::Regex _marker_pattern(const std::vector<std::string>& markers);

// The origin (scheme, "://", the network location as written) and the domain (the network
// location lower-cased without one leading "www.", a port kept) of a site's base address;
// "https://" is put before a text that does not begin with "http://" or "https://" (exact case).
// Throws ValueError for an address the URL splitter refuses.
struct SiteBase {
  std::string origin;
  std::string domain;
};
SiteBase _normalize_base(std::string_view base_url);

// The host (lower-cased, one leading "www." removed) is the domain or one of its subdomains.
bool _same_domain(std::string_view host, std::string_view domain);

// The network location lower-cased without a leading "www.", then the path without trailing
// "/" (case and escapes kept). Throws ValueError for an address the URL splitter refuses.
std::string _norm_key(std::string_view url);

// 0, SCORE_MEDIUM or SCORE_HIGH from the path's words and the anchor text's words: a dropped
// extension or a drop marker in either gives 0, else a high marker in either 3, a medium one 2.
int _score(std::string_view path, std::string_view anchor_text = {});

// The absolute page address of an href on the page at `base_url` (scheme, network location as
// written, path; no query or fragment), or none when the link is discarded: empty, a fragment, a
// non-page scheme, not http or https, no network location, another site, or an address the URL
// splitter refuses.
std::optional<std::string> _canonical_page_url(std::string_view href, std::string_view base_url,
                                               std::string_view domain);

// The scored links of a page, in document order, one per key (the first that scores).
std::vector<Candidate> _candidates_from_links(std::string_view html, std::string_view base_url,
                                              std::string_view domain);

// At most MAX_DISCOVERED addresses: first occurrence of each key not in `exclude`, highest score
// first, equal scores in their given order.
std::vector<std::string> _select(const std::vector<Candidate>& candidates, const std::set<std::string>& exclude);

}  // namespace vokmar::core::scout
