/*
 * Builds the run's closing Italian sentence from the parameters and a few counters, keeping no
 * state. Companies mode returns early and so ignores the people count, the cap and the stop flag.
 */
#include "vokmar/core/scout/done_messages.h"

#include "vokmar/core/scout/sizing.h"

namespace vokmar::core::scout {

std::string _people_suffix(int people_found, int target) {
  return std::to_string(people_found) + (people_found == 1 ? " persona trovata" : " persone trovate") + " su " +
         std::to_string(target);
}

std::string _done_message(const ScoutParams& params, int people_found, int companies_seen, int n_excluded_known,
                          bool stopped) {
  std::string tail;
  // A count of 0 leaves tail empty, and both later returns test that before adding a separator.
  if (n_excluded_known > 0)
    tail = std::to_string(n_excluded_known) +
           (n_excluded_known == 1 ? " azienda gi\u00e0 nota esclusa" : " aziende gi\u00e0 note escluse");
  if (!_is_people_mode(params)) return tail.empty() ? "Scout completato" : "Scout completato: " + tail;

  const std::string suffix = _people_suffix(people_found, params.target_people);
  std::string head;
  // The last branch is reached by elimination: 0 people of 50, no stop and 120 sites under a cap
  // of 750 read as an exhausted pool.
  if (people_found >= params.target_people)
    head = "Scout completato: " + suffix;
  else if (stopped)
    head = "Scout interrotto: " + suffix;
  else if (companies_seen >= params.max_companies)
    head = "Scout completato: tetto di " + std::to_string(params.max_companies) + " siti raggiunto, " + suffix;
  else
    head = "Scout completato: bacino di ricerca esaurito, " + suffix;
  return tail.empty() ? head : head + " \u00b7 " + tail;
}

}  // namespace vokmar::core::scout
