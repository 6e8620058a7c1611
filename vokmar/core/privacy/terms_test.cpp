/*
 * Checks the term rules by value and by exact error text: trimming, duplicate detection that folds
 * case and nothing else, and the cleaned list for the tokenizer.
 */
#include "vokmar/core/privacy/terms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/error_text.h"

namespace vokmar::core::privacy {
namespace {

using vokmar::testing::error_of;

TEST(PrivacyTerms, NewTermIsTrimmedAndNotEmpty) {
  EXPECT_EQ(trimmed_new_term("  Widget Pro\t\n"), "Widget Pro");
  // U+3000 is the ideographic space, so trimming has to know Unicode whitespace and not just
  // ASCII.
  EXPECT_THROW(trimmed_new_term(" \u3000\n"), EmptyPrivacyTermError);
  EXPECT_EQ(error_of([] { trimmed_new_term(""); }), "Il termine da pseudonimizzare non può essere vuoto");
}

TEST(PrivacyTerms, DuplicatesIgnoreCaseOnly) {
  const std::vector<std::string> stored = {"Widget Pro", "Città"};
  EXPECT_EQ(error_of([&] { check_not_stored("WIDGET PRO", stored); }),
            "Il termine 'WIDGET PRO' è già presente");
  // À folds to à only under Unicode lower-casing; an ASCII-only fold would miss this duplicate.
  EXPECT_THROW(check_not_stored("CITTÀ", stored), DuplicatePrivacyTermError);
  for (const char* other : {"Widget  Pro", "Citta", "Widget-Pro", "Widget Pro!"}) {
    EXPECT_NO_THROW(check_not_stored(other, stored)) << other;
  }
}

TEST(PrivacyTerms, TermsForTheTokenizerKeepOrderAndDuplicates) {
  EXPECT_EQ(custom_terms_from_stored({" Beta ", "", "  ", "alfa", "Beta"}),
            (std::vector<std::string>{"Beta", "alfa", "Beta"}));
}

}  // namespace
}  // namespace vokmar::core::privacy
