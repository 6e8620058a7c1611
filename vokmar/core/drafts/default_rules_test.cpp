/*
 * Compares the built-in rules with a second copy spelled in raw UTF-8 bytes, so a changed
 * character, a reordered rule or a different encoding of the compiled literals shows up. The
 * expected literals are split after some escapes because a hex escape swallows all hex digits that
 * follow: without the split, \x27 before "em" would be read as \x27e.
 */
#include "vokmar/core/drafts/default_rules.h"

#include <string>

#include <gtest/gtest.h>

namespace vokmar::core::drafts {
namespace {

// The expected texts written byte by byte: E2 80 94 is the em dash, C2 AB and C2 BB the
// guillemets, 27 the plain apostrophe.
const char* const EXPECTED[] = {
    "Vietato l\x27"
    "em-dash (\xE2\x80\x94): usa virgole, punti o parentesi.",
    "Vietati i bullet point e gli elenchi nel corpo della mail: solo prosa continua.",
    "Vietate le formule di apertura generiche come \xC2\xAB"
    "Spero che questa email ti trovi bene\xC2\xBB.",
    "Tono diretto e professionale, mai entusiastico, mai linguaggio da marketing.",
    "Una sola call-to-action, soft: apri uno spazio di conversazione senza chiedere esplicitamente "
    "un meeting.",
    "Lunghezza ottimale del corpo: tra 80 e 150 parole, senza frasi riempitive.",
    "Oggetto di 4-9 parole, senza clickbait e senza punti esclamativi.",
    "Evita il gergo da marketing: niente \xC2\xAB"
    "leverage\xC2\xBB, \xC2\xAB"
    "sinergia\xC2\xBB, "
    "\xC2\xAB"
    "ecosistema\xC2\xBB, \xC2\xAB"
    "sbloccare il potenziale\xC2\xBB.",
    "Scrivi in italiano naturale, non tradotto dall\x27"
    "inglese: niente calchi come \xC2\xAB"
    "fare leva su\xC2\xBB.",
    "Personalizza l\x27"
    "apertura sul settore o sul pain point del prospect emerso dalla research.",
    "Massimo un link nella mail e nessun allegato.",
};

// The parameter is the rule's index, so each rule reports as a test of its own.
class DefaultRuleText : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DefaultRuleText, EqualsItsTextByteForByte) {
  std::size_t i = GetParam();
  EXPECT_EQ(std::string(DEFAULT_RULES[i]), std::string(EXPECTED[i]));
  // No numbering, bullet or line break around the text.
  std::string_view t = DEFAULT_RULES[i];
  // Must stop the test here, since front() and back() are undefined on an empty view.
  ASSERT_FALSE(t.empty());
  EXPECT_NE(t.back(), '\n');
  EXPECT_FALSE(t.front() >= '0' && t.front() <= '9');
  // E2 80 99 is U+2019, the curly apostrophe that editors like to substitute.
  EXPECT_EQ(t.find("\xE2\x80\x99"), std::string_view::npos) << "typographic apostrophe";
}

// The range excludes its end, giving indices 0 to 10 and names from rule_0 to rule_10. A twelfth
// rule needs this bound raised as well.
INSTANTIATE_TEST_SUITE_P(AllEleven, DefaultRuleText, ::testing::Range<std::size_t>(0, 11),
                         [](const auto& info) { return "rule_" + std::to_string(info.param); });

TEST(DefaultRules, ElevenInTheirOrder) {
  // A count mismatch ends the test before the fixed indices below are read.
  ASSERT_EQ(DEFAULT_RULES.size(), std::size(EXPECTED));
  EXPECT_NE(DEFAULT_RULES[5].find("tra 80 e 150 parole"), std::string_view::npos);
  EXPECT_NE(DEFAULT_RULES[6].find("4-9 parole"), std::string_view::npos);
}

}  // namespace
}  // namespace vokmar::core::drafts
