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
// The canonical domain after the first "@" of an address; "" without "@".
std::string domain_of_email(std::string_view email);
// The registrable domain of a host name (not a URL): the customer's subdomain on a hosting
// platform, three labels under a second-level suffix or an Italian two-letter area, else the
// last two labels.
std::string registrable_domain(std::string_view domain);
// The first label of the registrable domain.
std::string registrable_label(std::string_view domain);

}  // namespace vokmar::core::scout
