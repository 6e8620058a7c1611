#pragma once
// The operator's last sentence of a scout run: why it ended, how many people it found against
// the target (people mode) and how many companies it left out because the caller knew them.

#include <string>

#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

// "N persone trovate su T" ("1 persona trovata su T").
std::string _people_suffix(int people_found, int target);

// Companies mode: "Scout completato" with the exclusion count after ": " when there is one.
// People mode: target reached, else stopped, else site cap, else pool exhausted, each with the
// people suffix, and the exclusion count after " · ".
std::string _done_message(const ScoutParams& params, int people_found, int companies_seen, int n_excluded_known,
                          bool stopped);

}  // namespace vokmar::core::scout
