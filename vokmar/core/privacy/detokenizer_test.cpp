/*
 * Runs the detokenizer over a table of texts with one fixed token map, each row expecting either a
 * restored text or the exact error message. A separate test uses an empty map, where plain text
 * passes and any placeholder is refused.
 */
#include "vokmar/core/privacy/detokenizer.h"

#include <gtest/gtest.h>

#include <string>

#include "vokmar/core/privacy/errors.h"

namespace vokmar::core::privacy {
namespace {

struct DetokenizeCase {
  const char* name;
  std::string text;
  std::string result;  // when no error
  std::string error;   // the leak message, or empty
};

// The value of {{X1}} contains {{X2}}, which stands later in the map, so one pass resolves both.
const TokenizationContext kContext{
    "", {{"{{P_FIRST}}", "Mario"}, {"{{X1}}", "Widget {{X2}}"}, {"{{X2}}", "Pro"}}};

const std::string kPrefix = "Placeholder non riconciliati nell'output del modello: ";
const std::string kSuffix = ". La mail non può essere utilizzata.";

// Matching is exact, so {{P_First}} is not replaced but still has the shape and is reported.
// Leftovers sort by code point, capitals before small letters: {{P_CITY}}, {{X9}}, {{p_city}},
// with the repeated {{X9}} listed once. Text that lost a brace, an empty name or a name of 41
// characters lacks the shape and stays as it is. A name with an apostrophe is quoted in double
// quotes, and its line break is written as \n.
const DetokenizeCase kCases[] = {
    {"empty", "", "", ""},
    {"no_braces", "Ciao a tutti", "Ciao a tutti", ""},
    {"every_occurrence", "{{P_FIRST}}, {{P_FIRST}}!", "Mario, Mario!", ""},
    {"triple_braces", "{{{P_FIRST}}}", "{Mario}", ""},
    {"value_holding_a_later_placeholder", "{{X1}}", "Widget Pro", ""},
    {"altered_case", "{{P_FIRST}} {{P_First}}", "", kPrefix + "['{{P_First}}']" + kSuffix},
    {"invented_sorted_distinct", "{{X9}} {{P_CITY}} {{X9}} {{p_city}}", "",
     kPrefix + "['{{P_CITY}}', '{{X9}}', '{{p_city}}']" + kSuffix},
    {"shape_lost_kept", "{P_FIRST} {{P_FIRST} {{}} {{" + std::string(41, 'A') + "}}",
     "{P_FIRST} {{P_FIRST} {{}} {{" + std::string(41, 'A') + "}}", ""},
    {"forty_characters_reported", "{{" + std::string(40, 'A') + "}}", "",
     kPrefix + "['{{" + std::string(40, 'A') + "}}']" + kSuffix},
    {"quote_and_line_break_escaped", "{{l'a\nb}}", "", kPrefix + "[\"{{l'a\\nb}}\"]" + kSuffix},
};

class Detokenize : public ::testing::TestWithParam<DetokenizeCase> {};

TEST_P(Detokenize, RestoresOrRefuses) {
  const auto& c = GetParam();
  try {
    std::string result = Detokenizer().detokenize(c.text, kContext);
    // Together with the check in the handler this keeps a row from passing by the wrong path: a
    // missing error fails here, an unexpected one fails there against the empty string.
    EXPECT_EQ(c.error, "") << "no error raised";
    EXPECT_EQ(result, c.result);
  } catch (const TokenLeakError& e) {
    EXPECT_EQ(std::string(e.what()), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Detokenize, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Detokenizer, EmptyMapReportsEveryPlaceholder) {
  TokenizationContext empty{"", {}};
  EXPECT_EQ(Detokenizer().detokenize("testo", empty), "testo");
  EXPECT_THROW(Detokenizer().detokenize("{{P_FIRST}}", empty), TokenLeakError);
}

}  // namespace
}  // namespace vokmar::core::privacy
