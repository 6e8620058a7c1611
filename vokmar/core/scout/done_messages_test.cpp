/*
 * Checks the closing sentence as a pure function: singular and plural forms first, then a table
 * over both modes, then the bytes of the separator. Two small builders supply the parameters, so a
 * row shows just the values that matter to it.
 */
#include "vokmar/core/scout/done_messages.h"

#include <vector>

#include <gtest/gtest.h>

namespace vokmar::core::scout {
namespace {

TEST(ScoutDoneMessages, PeopleSuffix) {
  EXPECT_EQ(_people_suffix(214, 1000), "214 persone trovate su 1000");
  EXPECT_EQ(_people_suffix(1, 50), "1 persona trovata su 50");
  EXPECT_EQ(_people_suffix(0, 50), "0 persone trovate su 50");
}

// Leaves target_kind and target_people at their defaults, which the table expects to be companies
// mode.
ScoutParams companies() { return ScoutParams{"studi dentistici"}; }
ScoutParams people(int target, int cap) {
  ScoutParams p{"studi dentistici"};
  p.target_kind = "people";
  p.target_people = target;
  p.max_companies = cap;
  return p;
}

TEST(ScoutDoneMessages, Table) {
  struct Case {
    ScoutParams params;
    int people_found;
    int companies_seen;
    int excluded;
    bool stopped;
    std::string message;
  };
  // In the companies rows a stop changes nothing, because that mode returns before the flag is
  // looked at. A site count equal to the cap, 750 of 750, already counts as the cap reached.
  const std::vector<Case> cases = {
      {companies(), 0, 25, 0, false, "Scout completato"},
      {companies(), 0, 25, 3, false, "Scout completato: 3 aziende già note escluse"},
      {companies(), 0, 4, 1, true, "Scout completato: 1 azienda già nota esclusa"},
      {companies(), 0, 4, 0, true, "Scout completato"},
      {people(50, 750), 50, 300, 0, false, "Scout completato: 50 persone trovate su 50"},
      {people(50, 750), 12, 300, 2, true, "Scout interrotto: 12 persone trovate su 50 · 2 aziende già note escluse"},
      {people(50, 750), 1, 750, 0, false, "Scout completato: tetto di 750 siti raggiunto, 1 persona trovata su 50"},
      {people(50, 750), 0, 120, 0, false, "Scout completato: bacino di ricerca esaurito, 0 persone trovate su 50"},
      // Precedence: the target before the stop, the stop before the cap.
      {people(50, 750), 50, 300, 0, true, "Scout completato: 50 persone trovate su 50"},
      {people(50, 750), 60, 300, 1, true, "Scout completato: 60 persone trovate su 50 · 1 azienda già nota esclusa"},
      {people(50, 750), 5, 800, 0, true, "Scout interrotto: 5 persone trovate su 50"},
      {people(50, 750), 1, 800, 4, false,
       "Scout completato: tetto di 750 siti raggiunto, 1 persona trovata su 50 · 4 aziende già note escluse"},
      // "people" with no target is companies mode.
      {people(0, 750), 0, 10, 2, true, "Scout completato: 2 aziende già note escluse"},
  };
  // EXPECT_EQ does not end the test, so a failing row still lets the later rows run.
  for (const auto& c : cases)
    EXPECT_EQ(_done_message(c.params, c.people_found, c.companies_seen, c.excluded, c.stopped), c.message);
}

TEST(ScoutDoneMessages, TheSeparatorIsAMiddleDotBetweenSpaces) {
  // C2 B7 is the UTF-8 form of U+00B7, so this holds when the escape in the message code is
  // encoded as UTF-8.
  const std::string m = _done_message(people(5, 10), 0, 0, 2, true);
  EXPECT_NE(m.find(" \xc2\xb7 "), std::string::npos);
}

}  // namespace
}  // namespace vokmar::core::scout
