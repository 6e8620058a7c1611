#pragma once
// The scout's one normalisation of domain names. Every scout component compares domains only in
// these forms: the canonical domain (lower case, no surrounding white space, no leading "www.",
// no credentials or port) keys the caches and the sets of known domains; the registrable domain
// (a rule set of its own, not the public-suffix list) is the unit that identifies one company.
// Pure functions: any text in, a text out, never an exception.

#include <set>
#include <string>
#include <string_view>

namespace vokmar::core::scout {

// Generic second-level labels under which country registries hand out names.
extern const std::set<std::string, std::less<>> SECOND_LEVEL_SUFFIX_LABELS;
// Domains under which site builders, blogs and hosting services give each customer a subdomain:
// lower case, two labels, no "www.".
extern const std::set<std::string, std::less<>> HOSTED_PLATFORM_DOMAINS;

// Python white space stripped (no-break space included), full Unicode lower-casing, then one
// leading "www." removed.
std::string normalize_domain(std::string_view domain);
// The canonical domain of a URL's host (with or without scheme); "" without a host or for a URL
// the splitter refuses.
std::string domain_of_url(std::string_view url);
// The same answer as a view: into `url` where its host is already in canonical form, else into
// `buffer`, which it may overwrite. For callers that test many links and keep few of them.
std::string_view domain_of_url(std::string_view url, std::string& buffer);
// domain_of_url for the network location of a plain web link (url::plain_web_origin's `netloc`).
std::string_view domain_of_plain_netloc(std::string_view netloc, std::string& buffer);
// The canonical domain after the first "@" of an address; "" without "@".
std::string domain_of_email(std::string_view email);
// The registrable domain of a host name (not a URL): the customer's subdomain on a hosting
// platform, three labels under a second-level suffix or an Italian two-letter area, else the
// last two labels.
std::string registrable_domain(std::string_view domain);
// The same answer as a view: into `domain` when that is already canonical (the registrable domain
// is then its tail), else into `buffer`, which it may overwrite.
std::string_view registrable_domain(std::string_view domain, std::string& buffer);
// The first label of the registrable domain.
std::string registrable_label(std::string_view domain);

}  // namespace vokmar::core::scout
