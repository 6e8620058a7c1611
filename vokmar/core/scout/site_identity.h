#pragma once
// The name a site presents itself by, chosen once per site from the pages read and the search
// result: a schema.org organisation's name (verified on the site's domain, or at least not
// declared as some other firm), og:site_name, the title of the page nearest the root, the search
// result's name; the strongest acceptable candidate wins, ties going to the more reliable source
// and then to the earlier proposal; with none, a name made from the domain. Pure.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/scout/jsonld.h"
#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

inline constexpr int _SOURCE_JSONLD = 0;
inline constexpr int _SOURCE_OG = 1;
inline constexpr int _SOURCE_TITLE = 2;
inline constexpr int _SOURCE_RESULT = 3;

inline constexpr int _STRENGTH_WEAK = 0;
inline constexpr int _STRENGTH_PLAIN = 1;
inline constexpr int _STRENGTH_STRONG = 2;
inline constexpr int _STRENGTH_VERIFIED = 3;

using ParsedPages = std::vector<std::pair<FetchedPage, _StructuredData>>;

std::string site_identity(const std::vector<FetchedPage>& pages, const CandidateCompany& company);
std::string _site_identity_from(const ParsedPages& parsed, const CandidateCompany& company);

int _identity_strength(std::string_view candidate, std::string_view label);
bool _org_is_verified(const _StructuredOrg& org, std::string_view site_domain);
// The cleaned content of the first meta tag naming og:site_name with a quoted content; "".
std::string _og_site_name(std::string_view html);
// The path's length in code points without trailing "/"; an unsplittable URL's own length.
std::size_t _page_path_length(std::string_view url);

}  // namespace vokmar::core::scout
