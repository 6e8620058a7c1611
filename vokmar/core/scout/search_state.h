#pragma once
// The search position of one scout run, kept across its batches: the pool of queries (grown
// round by round, never shrunk or reordered), the query and page being read, the counters of
// the search phase, the registrable domains met so far and the candidates of the last page not
// yet handed out. Owned by the run; nothing of it is stored.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

// Hashes a string and a view of it alike, so that a set of strings is searched with a view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return boost::hash<std::string_view>()(text); }
};

struct _SearchState {
  std::vector<std::string> queries;       // every accepted query, in order of generation
  std::unordered_set<std::string> known;  // the lower-cased form of every pooled query
  int cursor = 0;                         // index of the query being paged
  int page = 1;                           // next page (1-based) of that query
  int stale_pages = 0;                    // pages in a row of that query without a new candidate
  int rounds = 0;                         // rounds added to the pool, empty ones included
  bool exhausted = false;                 // no query left and none to be had; stays true
  int n_pages = 0;                        // result pages fetched in the run
  int n_excluded_known = 0;               // company domains the caller already had
  int n_skipped_listing = 0;              // listing, ranking and document results dropped
  // Registrable domains met in the run: tested for every result, so an open-addressing table.
  boost::unordered_flat_set<std::string, TextHash, std::equal_to<>> seen_domains;
  std::vector<CandidateCompany> pending;         // collected, not yet handed to a batch

  // Adds one round's queries (already trimmed, de-duplicated and new to the pool) and counts
  // the round, also when it brought none.
  void add_queries(const std::vector<std::string>& round);
};

}  // namespace vokmar::core::scout
