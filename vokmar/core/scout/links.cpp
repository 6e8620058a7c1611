/*
 * Turns the HTML of a page into a short, ranked list of addresses on the same site. An AnchorWalk
 * finds the anchors as byte offsets, _canonical_page_url resolves or discards an href, _norm_key
 * gives the key for de-duplication, and _score rates path and anchor text against the marker
 * patterns. _candidates_from_links runs these steps for a page, and _select ranks the results. The
 * domain passed along must already have the form _normalize_base gives, since only the host
 * compared with it is normalised again. The marker lists must be initialised before a pattern is
 * first built from them.
 */
#include "vokmar/core/scout/links.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "vokmar/core/errors.h"
#include "vokmar/core/scout/page_text.h"
#include "vokmar/core/text/html_unescape.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace vokmar::core::scout {

namespace regex = text::regex;

// Separators in a marker do not matter, because _words turns "chi-siamo" and "chi_siamo" into the
// same phrase; a form written as one word, such as "chisiamo", needs an entry of its own.
const std::vector<std::string> HIGH_MARKERS = {
    "about",    "about-us",  "aboutus",   "azienda",    "board",    "chi-siamo",  "chi_siamo",
    "chisiamo", "contact",   "contact-us", "contactus", "contacts", "contattaci", "contatti",
    "contatto", "direzione", "il-team",   "kontakt",    "leadership", "lo-studio", "management",
    "organico", "people",    "persone",   "staff",      "team"};
// "studio" alone is medium although "lo-studio" is high: _score tries the high pattern first, so
// "/lo-studio" gives 3 and "/studio" gives 2.
const std::vector<std::string> MEDIUM_MARKERS = {"dove-siamo", "dovesiamo", "impressum", "societa", "società", "studio"};
const std::vector<std::string> DROP_MARKERS = {
    "blog", "carrello", "cart",  "categoria", "category", "cookie",   "cookies",  "feed", "login",      "news",
    "press", "privacy", "prodotti", "products", "shop",   "stampa",   "tag",      "tags", "wp-content", "wp-json"};
const std::vector<std::string> DROP_EXTENSIONS = {".css", ".doc", ".docx", ".gif", ".jpeg", ".jpg",
                                                  ".js",  ".mp4", ".pdf",  ".png", ".rar",  ".svg",
                                                  ".webp", ".xls", ".xlsx", ".xml", ".zip"};
const std::vector<std::string> NON_PAGE_SCHEMES = {"mailto:", "tel:", "javascript:", "data:", "sms:", "fax:"};

const regex::Regex& anchor_re() {
  static const regex::Regex re(
      R"re(<a\b[^>]*?\bhref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+))[^>]*>(.*?)</a\s*>)re",
      regex::kIgnoreCase | regex::kDotAll);
  return re;
}

const regex::Regex& word_separators_re() {
  static const regex::Regex re(R"([\W_]+)");
  return re;
}

const regex::Regex& high_re() {
  static const regex::Regex re = _marker_pattern(HIGH_MARKERS);
  return re;
}

const regex::Regex& medium_re() {
  static const regex::Regex re = _marker_pattern(MEDIUM_MARKERS);
  return re;
}

const regex::Regex& drop_re() {
  static const regex::Regex re = _marker_pattern(DROP_MARKERS);
  return re;
}

// --- the anchor walk ---------------------------------------------------------------------------
//
// The pattern's own search retries every "<a" whose anchor is never closed against the rest of
// the page, which makes a page of such anchors quadratic. The walk below gives the same matches
// from a few sorted position lists: the ">" characters, the closing tags and the "href"
// attributes that can complete a match. Whether an "href" at h completes one does not depend on
// the "<a" before it: its value, the ">" after the value and the first closing tag after that
// ">" are fixed by h alone. A "<a" at p then matches with the first completing "href" after p
// that lies before the first ">" after p (the lazy [^>]*? cannot pass a ">").
namespace {

// Stands for \w in the walk; without "_" the boundary tests would accept "_href", which the
// pattern refuses.
bool is_word_char(char32_t cp) { return cp == U'_' || text::is_alnum(cp); }

bool ascii_lower_is(char c, char lower) { return c == lower || c == lower - 'a' + 'A'; }

// The result can equal s.size(), so callers test it before they read a byte there. It steps by
// whole characters, because a white space may take several bytes.
std::size_t skip_spaces(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t n = text::space_length_at(s, pos);
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

// A word boundary before `pos`, where a word character starts.
bool boundary_before_word(std::string_view s, std::size_t pos) {
  return pos == 0 || !is_word_char(text::decode_before(s, pos).cp) || !text::decode_before(s, pos).valid;
}

// Positions of every `c`, in order.
std::vector<std::size_t> positions_of(std::string_view s, char c) {
  std::vector<std::size_t> out;
  const char* data = s.data();
  std::size_t pos = 0;
  while (pos < s.size()) {
    const void* hit = std::memchr(data + pos, c, s.size() - pos);
    if (hit == nullptr) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    out.push_back(pos);
    ++pos;
  }
  return out;
}

struct ClosingTag {
  std::size_t start, end;
};

// Every match of </a\s*> (any case).
std::vector<ClosingTag> closing_tags(std::string_view s, const std::vector<std::size_t>& opens) {
  std::vector<ClosingTag> out;
  for (std::size_t p : opens) {
    // The shortest closing tag, "</a>", needs the byte at p + 3. For "</abbr>" the scan stops at
    // "b" instead of ">", so that tag is not taken.
    if (p + 3 >= s.size() || s[p + 1] != '/' || !ascii_lower_is(s[p + 2], 'a')) continue;
    std::size_t q = skip_spaces(s, p + 3);
    if (q < s.size() && s[q] == '>') out.push_back({p, q + 1});
  }
  return out;
}

std::size_t first_at_or_after(const std::vector<std::size_t>& sorted, std::size_t pos) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), pos);
  return it == sorted.end() ? std::string_view::npos : *it;
}

// An "href" at `at` that completes a match, with everything after it.
struct Completion {
  std::size_t at;
  Anchor anchor;  // start is filled in by the "<a" that uses it
};

class AnchorWalk {
 public:
  explicit AnchorWalk(std::string_view html)
      : s_(html), opens_(positions_of(html, '<')), gts_(positions_of(html, '>')), closings_(closing_tags(html, opens_)) {}

  std::vector<Anchor> run() {
    std::vector<Anchor> out;
    // Without a closing tag nothing can match, and find_completions relies on this test because it
    // reads closings_.back().
    if (closings_.empty()) return out;
    std::vector<Completion> completions = find_completions();
    std::size_t pos = 0;
    for (std::size_t p : opens_) {
      if (p < pos) continue;
      if (p + 1 >= s_.size() || !ascii_lower_is(s_[p + 1], 'a')) continue;
      if (p + 2 < s_.size()) {
        // This is the \b after "a": "<abbr" goes on with a word character and is no anchor, while
        // a byte that does not decode ends the name.
        text::Decoded next = text::decode_at(s_, p + 2);
        if (next.valid && is_word_char(next.cp)) continue;
      }
      const std::size_t gt = first_at_or_after(gts_, p + 2);
      // At least one character must part "<a" from "href", so p + 3 is the earliest place. In `<a
      // href=x>T</a>` p is 0, the href is at 3 and the first ">" at 9, which gives the text 10 to
      // 11 and the end 15.
      auto it = std::lower_bound(completions.begin(), completions.end(), p + 3,
                                 [](const Completion& c, std::size_t at) { return c.at < at; });
      if (it == completions.end() || (gt != std::string_view::npos && it->at >= gt)) continue;
      Anchor anchor = it->anchor;
      anchor.start = p;
      out.push_back(anchor);
      pos = anchor.end;
    }
    return out;
  }

 private:
  // Every "href" (any case, a word boundary before it) with its value, the ">" after the value
  // and a closing tag after that ">".
  std::vector<Completion> find_completions() {
    std::vector<Completion> out;
    const std::size_t last_closing = closings_.back().start;
    for (std::size_t h = 0; h + 4 <= s_.size() && h < last_closing; ++h) {
      // The letters are compared before the boundary, so characters are decoded only where "href"
      // really stands. "data-href" passes, as it does in the pattern, because "-" is not a word
      // character.
      if (!ascii_lower_is(s_[h], 'h') || !ascii_lower_is(s_[h + 1], 'r') || !ascii_lower_is(s_[h + 2], 'e') ||
          !ascii_lower_is(s_[h + 3], 'f') || !boundary_before_word(s_, h))
        continue;
      if (std::optional<Anchor> a = complete(h)) out.push_back({h, *a});
    }
    return out;
  }

  std::optional<Anchor> complete(std::size_t h) {
    std::size_t v = skip_spaces(s_, h + 4);
    if (v >= s_.size() || s_[v] != '=') return std::nullopt;
    v = skip_spaces(s_, v + 1);
    if (v >= s_.size()) return std::nullopt;
    Anchor a;
    std::size_t after_value;
    if (s_[v] == '"' || s_[v] == '\'') {
      std::size_t close = s_.find(s_[v], v + 1);
      // An opening quote without its partner ends the attempt: the unquoted form excludes quotes,
      // so no other alternative could match here.
      if (close == std::string_view::npos) return std::nullopt;
      a.href_group = s_[v] == '"' ? 1 : 2;
      a.href_start = v + 1;
      a.href_end = close;
      after_value = close + 1;
    } else {
      if (s_[v] == '>') return std::nullopt;
      a.href_group = 3;
      a.href_start = v;
      a.href_end = unquoted_end(v);
      after_value = a.href_end;
    }
    // The search begins after the value, so a ">" inside quotes, as in `href="a>b"`, does not end
    // the tag.
    const std::size_t gt = first_at_or_after(gts_, after_value);
    if (gt == std::string_view::npos) return std::nullopt;
    auto closing = std::lower_bound(closings_.begin(), closings_.end(), gt + 1,
                                    [](const ClosingTag& c, std::size_t at) { return c.start < at; });
    if (closing == closings_.end()) return std::nullopt;
    a.text_start = gt + 1;
    a.text_end = closing->start;
    a.end = closing->end;
    return a;
  }

  // End of the unquoted value starting at `v`: the first white space, ">", '"' or "'". The
  // values are asked for in increasing order, so one remembered stop serves a run of "href"s
  // inside one long value.
  std::size_t unquoted_end(std::size_t v) {
    // No stopping character lies between stop_from_ and stop_, so a start in that range has the
    // same end. In "href=href=x" the first value starts at 5 and ends at 11, and the second,
    // starting at 10, reuses that 11.
    if (v >= stop_from_ && v <= stop_) return stop_;
    std::size_t pos = v;
    while (pos < s_.size()) {
      char c = s_[pos];
      if (c == '>' || c == '"' || c == '\'' || text::space_length_at(s_, pos) > 0) break;
      pos += text::decode_at(s_, pos).length;
    }
    stop_from_ = v;
    stop_ = pos;
    return pos;
  }

  std::string_view s_;
  // Must stay declared before closings_: members are initialised in declaration order, and
  // closings_ is built from opens_.
  std::vector<std::size_t> opens_;
  std::vector<std::size_t> gts_;
  std::vector<ClosingTag> closings_;
  std::size_t stop_from_ = 1, stop_ = 0;
};

}  // namespace

std::vector<Anchor> find_anchors(std::string_view html) { return AnchorWalk(html).run(); }

// --- words, markers and scores -------------------------------------------------------------------

std::string _words(std::string_view text) {
  const std::string lowered = text::lower(text::html::unescape(text));
  return std::string(text::strip(word_separators_re().sub(lowered, " ")));
}

// Markers go through the same _words as the texts searched, so both sides have single spaces
// between words. Duplicates are dropped after that step, as some become equal only there.
regex::Regex _marker_pattern(const std::vector<std::string>& markers) {
  std::vector<std::string> words;
  for (const std::string& marker : markers) {
    std::string w = _words(marker);
    if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(std::move(w));
  }
  // An alternation takes the first alternative that fits, so "contact us" must stand before
  // "contact" to be matched whole. Equal lengths keep their order in the list.
  std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
    return text::length(a) > text::length(b);
  });
  std::string alternatives;
  for (const std::string& w : words) {
    if (!alternatives.empty()) alternatives += '|';
    alternatives += regex::escape(w);
  }
  return regex::Regex("(?<!\\w)(?:" + alternatives + ")(?!\\w)");
}

// The order of the checks decides: "/news/contatti" has a high marker but gives 0, because the
// drop pattern is tried first. Extensions count only at the very end of the path, so
// "/contatti.pdf.html" still scores 3.
int _score(std::string_view path, std::string_view anchor_text) {
  const std::string lowered = text::lower(path);
  for (const std::string& extension : DROP_EXTENSIONS)
    if (lowered.ends_with(extension)) return 0;
  const std::string path_words = _words(url::unquote(path));
  const std::string anchor_words = _words(strip_tags(anchor_text));
  // Path and text are searched apart, so a phrase cannot be pieced together from both: "/chi" with
  // the text "siamo" gives 0.
  auto found = [&](const regex::Regex& re) {
    return re.search(path_words).has_value() || re.search(anchor_words).has_value();
  };
  if (found(drop_re())) return 0;
  if (found(high_re())) return SCORE_HIGH;
  if (found(medium_re())) return SCORE_MEDIUM;
  return 0;
}

// --- addresses -----------------------------------------------------------------------------------

namespace {

std::string without_www(std::string host) {
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

url::SplitResult split_or_throw(std::string_view address) {
  std::optional<url::SplitResult> split = url::urlsplit(address);
  if (!split) throw ValueError("Invalid URL");
  return std::move(*split);
}

}  // namespace

SiteBase _normalize_base(std::string_view base_url) {
  std::string base(text::strip(base_url));
  if (!base.starts_with("http://") && !base.starts_with("https://")) base.insert(0, "https://");
  url::SplitResult split = split_or_throw(base);
  return {split.scheme + "://" + split.netloc, without_www(text::lower(split.netloc))};
}

bool _same_domain(std::string_view host, std::string_view domain) {
  const std::string h = without_www(text::lower(host));
  if (h == domain) return true;
  // The dot before the suffix keeps "altrozambrin.it" apart from "zambrin.it". For
  // "shop.zambrin.it" the sizes are 15 and 10, so the character at 4 is tested; the size test
  // before it keeps that index from wrapping below zero.
  return h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.';
}

std::string _norm_key(std::string_view address) {
  url::SplitResult split = split_or_throw(address);
  std::string_view path = split.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return without_www(text::lower(split.netloc)) + std::string(path);
}

std::optional<std::string> _canonical_page_url(std::string_view href, std::string_view base_url,
                                               std::string_view domain) {
  // Decoding comes first so that "&#35;top" is seen as a fragment. `link` is a view into
  // `decoded`, which must outlive it.
  const std::string decoded = text::html::unescape(href);
  const std::string_view link = text::strip(decoded);
  if (link.empty() || link.front() == '#') return std::nullopt;
  const std::string lowered = text::lower(link);
  for (const std::string& scheme : NON_PAGE_SCHEMES)
    if (lowered.starts_with(scheme)) return std::nullopt;
  // An address the splitter refuses is one more unusable link.
  std::optional<std::string> joined = url::urljoin(base_url, link);
  if (!joined) return std::nullopt;
  std::optional<url::SplitResult> split = url::urlsplit(*joined);
  if (!split) return std::nullopt;
  if ((split->scheme != "http" && split->scheme != "https") || split->netloc.empty()) return std::nullopt;
  // The host name is compared without port or user information, while the returned address keeps
  // both.
  if (!_same_domain(url::hostname(split->netloc), domain)) return std::nullopt;
  return split->scheme + "://" + split->netloc + (split->path.empty() ? std::string("/") : split->path);
}

std::vector<Candidate> _candidates_from_links(std::string_view html, std::string_view base_url,
                                              std::string_view domain) {
  // Declared outside the try block, so that what was collected before a RegexLimitError is still
  // returned.
  std::vector<Candidate> out;
  std::unordered_set<std::string> taken;
  try {
    for (const Anchor& anchor : find_anchors(html)) {
      const std::string_view href = html.substr(anchor.href_start, anchor.href_end - anchor.href_start);
      std::optional<std::string> page = _canonical_page_url(href, base_url, domain);
      if (!page) continue;
      std::string key = _norm_key(*page);
      if (taken.contains(key)) continue;
      const std::string path = split_or_throw(*page).path;
      const int score = _score(path, html.substr(anchor.text_start, anchor.text_end - anchor.text_start));
      // A link that scores 0 leaves its key free, so a later link to the same page with a better
      // text can still be taken.
      if (score == 0) continue;
      taken.insert(key);
      out.push_back({std::move(*page), score, std::move(key)});
    }
  } catch (const regex::RegexLimitError&) {
    // A text no pattern can finish on ends this page's links with what they gave so far.
  }
  return out;
}

std::vector<std::string> _select(const std::vector<Candidate>& candidates, const std::set<std::string>& exclude) {
  std::vector<const Candidate*> chosen;
  // Holds views of the keys, as `chosen` holds pointers to the candidates; `candidates` is not
  // changed during the call, so both stay valid.
  std::unordered_set<std::string_view> keys;
  for (const Candidate& c : candidates) {
    if (exclude.contains(c.key) || keys.contains(c.key)) continue;
    keys.insert(c.key);
    chosen.push_back(&c);
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const Candidate* a, const Candidate* b) { return a->score > b->score; });
  std::vector<std::string> out;
  // The limit applies after sorting, so a late link with score 3 is not lost to earlier ones with
  // score 2.
  for (std::size_t i = 0; i < chosen.size() && i < MAX_DISCOVERED; ++i) out.push_back(chosen[i]->url);
  return out;
}

}  // namespace vokmar::core::scout
