#pragma once
// The filters that turn organic web-search results into candidate companies: hosts that are
// never a company's own site, results that are files or listing pages, the company name in a
// result's title and the origin from which the site is read. Pure functions over constants;
// none of them raises on any text.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/text/regex.h"
#include "vokmar/core/url/url.h"

namespace vokmar::core::scout {

// Outside parties whose sites are never a company's official site: registrable domains of
// services (one per country domain where a service has several), two app-store hosts, and whole
// zones of Italian public bodies. Lower case.
extern const std::array<std::string_view, 110> _BLACKLIST_DOMAINS;
// First labels of search engines, maps and Italian public offices.
extern const std::array<std::string_view, 9> _BLACKLIST_PREFIXES;
// Government, military and academic zones.
extern const std::array<std::string_view, 5> _BLACKLIST_TLD_SUFFIXES;
// Paths of files rather than pages.
extern const std::array<std::string_view, 11> _DOCUMENT_EXTENSIONS;

// "ordine" and a profession (or an article) at the start of a host.
const text::regex::Regex& professional_order_pattern();
// A title that begins with a file type in square brackets, in any case.
const text::regex::Regex& document_title_pattern();
// Italian words of lists, rankings, classifieds and comparisons, over a folded title.
const text::regex::Regex& listing_title_pattern();
// White space, one of | - – — ·, white space: where a title's company name ends.
const text::regex::Regex& title_separator_pattern();

// The host (as domain_of_url gives it) is never a company's site. Exact and case-sensitive:
// a prefix or a suffix of the lists, the professional-order pattern at the start, or a listed
// domain itself or any host under it (a dot boundary before the entry).
bool _is_blacklisted(std::string_view domain);

// The result is a file: the lower-cased path of the trimmed URL (query and fragment left out)
// ends with a document extension, or the title begins with a bracketed file type. A URL that
// cannot be split is no document, whatever its title.
bool _is_document_result(std::string_view url, std::string_view title);

// The folded title holds a listing word or phrase.
bool _is_listing_title(std::string_view title);

// The byte offset of the separator character of the title separator pattern's first match, or
// npos: the same answer as the pattern, without running it.
std::size_t title_separator_at(std::string_view title);

// The trimmed title up to its first separator, trimmed; `domain` when that is empty.
std::string _company_name_from_title(std::string_view title, std::string_view domain);
// The same name as a view into the title; empty where the domain stands in for it.
std::string_view company_name_in_title(std::string_view title);

// scheme "://" network location of the trimmed URL: the scheme lower-cased ("https" when there
// is none), user information, host case and port kept; "" for a URL that cannot be split.
std::string _origin_from_url(std::string_view url);

// The base address from which a result's site is read: its origin, or "https://" and the
// result's domain when the URL has no network location ("example.it/chi-siamo").
std::string candidate_origin(std::string_view url, std::string_view domain);

// A result's URL, trimmed and read once for every test that asks about it: a plain web link
// ("https://host/...", see url::plain_web_origin) is recognised once, any other is split at most
// once and only when a test needs it.
class ResultUrl {
 public:
  explicit ResultUrl(std::string_view url);
  std::string_view text() const { return text_; }
  // Scheme and network location of a plain web link, as written; none for any other link.
  const std::optional<url::WebOrigin>& plain() const { return plain_; }
  // The length of the candidate's origin (candidate_origin_of) where the trimmed URL begins with
  // it as it is written (a plain web link whose scheme is in lower case); 0 otherwise.
  std::size_t origin_length() const;
  // domain_of_url's answer, as a view into the URL or into `buffer`.
  std::string_view domain(std::string& buffer) const;
  // The split of the trimmed URL; none when it cannot be split.
  const std::optional<url::SplitResult>& split();

 private:
  std::string_view text_;
  std::optional<url::WebOrigin> plain_;
  std::optional<std::optional<url::SplitResult>> split_;
};

bool is_document_url(ResultUrl& url, std::string_view title);
std::string candidate_origin_of(ResultUrl& url, std::string_view domain);

}  // namespace vokmar::core::scout
