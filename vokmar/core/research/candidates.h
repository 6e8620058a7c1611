#pragma once
// Source tags of search results and the homonym candidates of a research: merging the
// candidates found in the web results with the model's, and ranking them against the prospect.

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/research/record.h"

namespace vokmar::core::research {

// "Sito ufficiale", "LinkedIn", "Social/marketing", "Recensioni" or "Web", by the first rule that
// holds on the lower-cased address. The company domain, LinkedIn's domain and the review path
// markers may occur anywhere in it; a social domain matches only the address's host or a
// subdomain of it, a review site's name only where a label of the host begins. `company_domain`
// is used as given.
std::string_view classify_source(std::optional<std::string_view> url,
                                 std::optional<std::string_view> company_domain);

// The canonical form of a profile address (scheme, www label, language subdomain, query,
// fragment, trailing slashes and case removed); the empty text for a value that is not text.
std::string normalize_linkedin(const boost::json::value& url);

// `primary` (uncapped, in order) followed by the candidates of `extra` whose normalised address
// and trimmed, lower-cased label are both new, until the result holds 5.
boost::json::array merge_candidates(const boost::json::array& primary, const boost::json::array& extra);

// The candidates whose label holds every name token of the prospect, each with "match_score"
// (10-100) and "match_reasons" (among "azienda", "ruolo", "dominio email"), best first (a stable
// order), at most 5.
boost::json::array rank_candidates(const boost::json::array& candidates, const ProspectView& prospect);

}  // namespace vokmar::core::research
