#pragma once
// Paged collection of candidate companies: the pool of queries is paged through the search port,
// each page's results are filtered into official company sites (one per registrable domain in
// the whole run, none the caller already knows) and handed out in batches. The position lives
// in the run's _SearchState, so that each call goes on where the last one stopped. Log events
// carry counts and positions only, never a query, a domain or a result.

#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/scout/engine_ports.h"
#include "vokmar/core/scout/search_state.h"
#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

// Up to `wanted` new candidates in order of discovery; fewer only when the pool is exhausted or
// the stop is requested (tested before each step: leftovers, a new round, a page request). A
// request in flight completes and its results are filed. The search port's and `next_round`'s
// errors pass through; a failed request leaves the position and the page count as they were.
boost::asio::awaitable<std::vector<CandidateCompany>> _collect_batch(
    _SearchState& state, int wanted, SearchPort& search, const std::unordered_set<std::string>& excluded,
    const StopRequested& stop_requested, const NextRound& next_round);

// The summary of the search phase: "scout.search.excluded_known" when companies were excluded,
// then "scout.search.done".
void _log_search_done(const _SearchState& state, int n_companies);

}  // namespace vokmar::core::scout

namespace vokmar::core::scout {

// Files one page's results into `state.pending`, in order, and returns how many were added:
// results without a domain or on a blacklisted host are skipped silently; listings and documents
// are counted in `n_skipped_listing` and mark nothing seen; the first result of a registrable
// domain decides for the run (later ones are skipped silently); a known company is counted once
// in `n_excluded_known`.
int _file_results(_SearchState& state, const std::vector<SearchResult>& results,
                  const std::unordered_set<std::string>& excluded);
// The same, taking the texts of the results it files instead of copying them: the snippet, and
// the title and the link of which the name and the origin are part; the results are left
// unspecified.
int _file_results(_SearchState& state, std::vector<SearchResult>&& results,
                  const std::unordered_set<std::string>& excluded);

}  // namespace vokmar::core::scout
