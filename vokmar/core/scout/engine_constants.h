#pragma once
// The scout engine's numeric limits: how many queries a round asks for, how many results a page
// request asks for, how far one query is paged, and the batch and site limits of a run. Plain
// constants, never settings.

#include <array>
#include <string_view>

namespace vokmar::core::scout {

inline constexpr int _QUERIES_MIN = 3;               // fewest queries asked of the model in one round
inline constexpr int _QUERIES_MAX = 40;              // most queries asked in one round, and kept from one answer
inline constexpr int _COMPANIES_PER_QUERY = 60;      // companies expected from one query
inline constexpr int _MAX_QUERY_ROUNDS = 5;          // most query rounds of a people-mode run
inline constexpr int _SITES_PER_PERSON = 6;          // sites expected to be read per person found
inline constexpr int _BATCH_COMPANIES = 100;         // sites per batch in people mode
inline constexpr int _SERPER_MAX_NUM = 100;          // most results asked for on one page
inline constexpr int _MIN_RESULTS_PER_QUERY = 10;    // fewest results asked for on one page
inline constexpr int _MAX_PAGES_PER_QUERY = 30;      // last page read for one query
inline constexpr int _STALE_PAGES_TOLERANCE = 2;     // pages in a row without a new candidate that end a query
// The remaining need is oversampled by 1.3 when a page request is sized, kept as the exact
// fraction 13/10 so that no floating-point rounding moves the ceiling.
inline constexpr int _CANDIDATE_OVERSAMPLE_NUM = 13;
inline constexpr int _CANDIDATE_OVERSAMPLE_DEN = 10;
inline constexpr int _EARLY_STOP_PERSONAL = 2;              // personal addresses that end a site's reading
inline constexpr int _EARLY_STOP_PERSONAL_PEOPLE_MODE = 1;  // the same in people mode

// Lower-case markers of generated queries aimed at social networks; the last is the site
// restriction to the X network.
inline constexpr std::array<std::string_view, 5> _FORBIDDEN_QUERY_MARKERS = {"linkedin", "facebook", "instagram",
                                                                            "twitter", "site:x.com"};

}  // namespace vokmar::core::scout
