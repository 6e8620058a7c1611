/*
 * Checks the check for invented names in two steps: first the raw candidates of the pattern
 * against a fixture, then the full function on a table of texts, token maps and allow-lists. The
 * expected lists also fix the order and the spelling of the suspects.
 */
#include "vokmar/core/privacy/invention_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/privacy_fixture.h"
#include "vokmar/core/text/regex.h"

namespace vokmar::core::privacy {
namespace {

using vokmar::testing::fixture_string;
using vokmar::testing::privacy_fixture;
using Names = std::vector<std::string>;

TEST(InventionCheck, CandidatesMatchPythonOnTheSharedTexts) {
  text::regex::Regex re(PROPER_NOUN_PATTERN);
  const auto& texts = privacy_fixture().at("texts").as_array();
  const auto& expected = privacy_fixture().at("proper_nouns").as_array();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string text = fixture_string(texts[i]);
    Names got, want;
    for (const auto& m : re.find_all(text)) got.emplace_back(m.group());
    // The third element of each fixture entry is the matched text; the offsets before it are not
    // compared here.
    for (const auto& w : expected[i].as_array()) want.push_back(fixture_string(w.as_array()[2]));
    EXPECT_EQ(got, want) << text;
  }
}

struct InventionCase {
  const char* name;
  std::string text;
  TokenMap map;
  std::vector<std::string> allowlist;
  Names suspects;
};

// A candidate has at most two words, so in "Anna Maria Bianchi" the last one is judged alone.
// White space between the two may be a line break, which joins "Proposta" and "Collaborazione",
// while a hyphen or apostrophe separates: "Jean-Luc" gives two names, and "D'Angelo" gives
// "Angelo", explained by the value "angelo". "Müller" yields nothing, because ü is outside the
// pattern's letters and M alone is too short. "Beta Spa" is reported although "Spa" is allowed,
// since "Beta" is not.
const InventionCase kCases[] = {
    {"empty", "", {}, {}, {}},
    {"no_long_capitals", "ok va bene, Io e Tu", {}, {}, {}},
    {"two_word_value_explains_each_and_both",
     "Anna Maria, ANNA e maria; Anna Maria Bianchi",
     {{"{{P_FULL}}", "anna maria"}},
     {},
     {"Bianchi"}},
    {"first_name_plus_unknown_surname",
     "Ciao, Luca Verdi",
     {{"{{P_FIRST}}", "Luca"}},
     {},
     {"Ciao", "Luca Verdi"}},
    {"reported_once_as_first_written", "Torino e TORINO e torino Torino", {}, {}, {"Torino"}},
    {"listed_word_swallows_the_name", "Buongiorno\nGiacomo, Grazie Paola", {}, {}, {}},
    {"listed_word_is_case_sensitive", "GRAZIE mille", {}, {}, {"GRAZIE"}},
    {"subject_and_body_join", "Proposta\nCollaborazione utile", {}, {}, {"Proposta\nCollaborazione"}},
    {"acronym_and_umlaut", "IBM e Müller e Núñez", {}, {}, {"IBM"}},
    {"allow_list_phrase_and_words", "Omega Spa, Omega e Spa, Beta Spa", {}, {"Omega Spa"}, {"Beta Spa"}},
    {"punctuation_stays_on_known_words",
     "Acme Srl e Acme",
     {{"{{P_COMPANY}}", "Acme, Srl."}},
     {},
     {"Acme Srl", "Acme"}},
    {"apostrophes_and_hyphens_split", "D'Angelo, Jean-Luc", {{"{{X1}}", "angelo"}}, {}, {"Jean", "Luc"}},
};

class InventionCheck : public ::testing::TestWithParam<InventionCase> {};

TEST_P(InventionCheck, ListsUnexplainedNames) {
  const auto& c = GetParam();
  // The check reads only the token map, so the first member can stay empty.
  TokenizationContext context{"", c.map};
  EXPECT_EQ(find_suspect_inventions(c.text, context, c.allowlist), c.suspects);
}

INSTANTIATE_TEST_SUITE_P(Table, InventionCheck, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vokmar::core::privacy
