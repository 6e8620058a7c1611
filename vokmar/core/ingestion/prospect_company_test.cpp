/*
 * Checks the company key and the company decision, first against shared fixture texts, then
 * against a table of fields and a few literal keys. The table runs as a parameterised suite in
 * which each case is one named test. Every case checks effective_company and has_company together,
 * so the two cannot drift apart.
 */
#include "vokmar/core/ingestion/prospect_company.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/privacy_fixture.h"

namespace vokmar::core::ingestion::prospect_company {
namespace {

using vokmar::testing::fixture_string;
using vokmar::testing::privacy_fixture;

// Texts and keys are parallel lists: entry i of one belongs to entry i of the other.
TEST(CompanyKey, MatchesPythonOnTheSharedTexts) {
  const auto& texts = privacy_fixture().at("texts").as_array();
  const auto& keys = privacy_fixture().at("company_keys").as_array();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string text = fixture_string(texts[i]);
    EXPECT_EQ(normalize_key(text), fixture_string(keys[i])) << text;
  }
}

struct CompanyCase {
  const char* name;
  std::optional<std::string> raw;
  std::string effective;
};

// The lookup takes whole keys, so "nessuno" stays a company although "nessuna" is listed. "Núñez"
// has the key "n ez", yet comes back with its accents because the key is never returned.
const CompanyCase kCases[] = {
    {"missing", std::nullopt, ""},
    {"empty", "", ""},
    {"blank", " \u00a0\t", ""},
    {"n_a", "N/A", ""},
    {"n_a_lower", "n/a", ""},
    {"n_d_dots", "n.d.", ""},
    {"n_d_slash", "n/d", ""},
    {"none", "None", ""},
    {"capitals_and_full_stop", " PRIVATO. ", ""},
    {"hyphenated", "Libero-Professionista", ""},
    {"accented_vowel", "NESSUNA SOCIETÀ", ""},
    {"self_employed", "self/employed", ""},
    {"dash_only", "\u2014", ""},
    {"punctuation_only", " ./-* ", ""},
    {"masculine_not_listed", "nessuno", "nessuno"},
    {"member_with_more_words", "Privato Rossi & C.", "Privato Rossi & C."},
    {"real_company_trimmed", "  Acme  Italia S.p.A. ", "Acme  Italia S.p.A."},
    {"unflattened_accent_kept", "Núñez", "Núñez"},
    // Written wholly in another script: still a company (the key alone would be empty).
    {"greek_name", " ΚΥΚΛΟΣ Α.Ε. ", "ΚΥΚΛΟΣ Α.Ε."},
    {"cyrillic_name", "Ромашка", "Ромашка"},
    {"cjk_name", "株式会社サンプル", "株式会社サンプル"},
};

class EffectiveCompany : public ::testing::TestWithParam<CompanyCase> {};

TEST_P(EffectiveCompany, NameOrNothing) {
  const auto& c = GetParam();
  // The view points into the case's own string, which outlives the calls.
  std::optional<std::string_view> raw;
  if (c.raw) raw = *c.raw;
  EXPECT_EQ(effective_company(raw), c.effective);
  EXPECT_EQ(has_company(raw), !c.effective.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, EffectiveCompany, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompanyKey, Examples) {
  EXPECT_EQ(normalize_key("società"), "societa");
  EXPECT_EQ(normalize_key("S.p.A."), "s p a");
  // The six Italian vowels are flattened; the other accented letters only open a gap, and with
  // nothing kept after it no space is added.
  EXPECT_EQ(normalize_key("ÀÈÉÌÒÙ áóüñ"), "aeeiou");
  EXPECT_TRUE(is_no_company_key("privato cittadino"));
  EXPECT_FALSE(is_no_company_key("privato cittadino rossi"));
}

}  // namespace
}  // namespace vokmar::core::ingestion::prospect_company
