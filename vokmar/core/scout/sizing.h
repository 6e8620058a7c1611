#pragma once
// How much a scout run asks for: results per page request, queries per model round, and the
// companies still to be found. Integers only; any input is accepted, needs of 0 or below count
// as 1.

#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

// The `num` of the next page request: ceil(1.3 * max(remaining, 1)) held between 10 and 100.
int _results_per_page(int remaining);

// The queries asked of the model in one round: ceil(max(companies_needed, 1) / 60) held
// between 3 and 40.
int _queries_wanted(int companies_needed);

// People mode: the run asks for people ("people", exactly) and for at least one.
bool _is_people_mode(const ScoutParams& params);

// Companies mode: `max_companies` unchanged. People mode: six sites per missing person, within
// the sites still allowed under `max_companies`, never below 1.
int _companies_needed(const ScoutParams& params, int people_found = 0, int visited = 0);

}  // namespace vokmar::core::scout
