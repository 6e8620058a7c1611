#pragma once
// The public contacts of one company site, from the pages read there: what the site declares in
// its structured data, its mailto links and the addresses written in its pages, each with the
// page's company telephone and the name and role printed beside it; one record per address, only
// the site's own addresses (and free mail under its rule), at most 12 generic mailboxes, and on
// every record the name by which the site presents itself. Local heuristics only; synchronous.

#include <vector>

#include "vokmar/core/scout/types.h"
#include "vokmar/core/text/regex.h"

namespace vokmar::core::scout {

inline constexpr std::size_t _NAME_WINDOW = 110;
inline constexpr std::size_t _ROLE_WINDOW = 110;
inline constexpr std::size_t _MAX_GENERIC_PER_SITE = 12;

// href="mailto:..." (any letter case); group 1 is the address list up to a quote, "?" or "#".
const text::regex::Regex& mailto_pattern();

// With `log` the three summary events ("scout.extract.dropped_external", "...generic_capped",
// "...site_contacts") are written, with the domain and counts only.
std::vector<ExtractedContact> extract_contacts(const std::vector<FetchedPage>& pages, const CandidateCompany& company,
                                               bool log = true);

}  // namespace vokmar::core::scout
