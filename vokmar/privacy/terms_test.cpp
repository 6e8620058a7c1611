/*
 * Checks how the custom privacy terms are loaded from the database and handed to a draft. Each
 * test opens its own temporary database, stores `PrivacyTag` rows through a session and compares
 * what the two loading functions return. The cases cover cleaning of the text, a read after a
 * later insert, and a table that cannot be read.
 */
#include "vokmar/privacy/terms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_database.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/profiles.h"

namespace vokmar::privacy {
namespace {

// Inserts in the given order within one session; the expected lists rely on that order.
void store_terms(const std::vector<std::string>& terms) {
  db::session_scope([&](db::Session& s) {
    for (const auto& t : terms) {
      models::PrivacyTag tag;
      tag.term = t;
      tag.label = "note";
      s.insert(tag);
    }
  });
}

TEST(LoadCustomPrivacyTerms, TrimsDropsBlanksKeepsDuplicatesInReadOrder) {
  struct Case {
    const char* label;
    std::vector<std::string> stored;
    std::vector<std::string> loaded;
  } cases[] = {
      {"no terms", {}, {}},
      {"trimmed", {"  Prodotto X \n", "\tlistino"}, {"Prodotto X", "listino"}},
      {"blank rows left out", {"", " \u3000 ", "Mario"}, {"Mario"}},
      {"duplicates kept", {"Alfa", "alfa", " Alfa "}, {"Alfa", "alfa", "Alfa"}},
      {"inner white space kept", {"prezzo  base"}, {"prezzo  base"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh database for each case, so that no term of an earlier case is read again.
    testing::TempDatabase db;
    store_terms(c.stored);
    EXPECT_EQ(load_custom_privacy_terms(), c.loaded);
    EXPECT_EQ(custom_privacy_terms_for_draft(true), c.loaded);
    // Switched off, the draft gets no terms even though the table may hold some.
    EXPECT_TRUE(custom_privacy_terms_for_draft(false).empty());
  }
}

TEST(LoadCustomPrivacyTerms, SeesATermAddedAfterAnEarlierLoad) {
  testing::TempDatabase db;
  store_terms({"primo"});
  EXPECT_EQ(load_custom_privacy_terms(), std::vector<std::string>{"primo"});
  // The second load must show both terms, which a result remembered from the first load would not.
  store_terms({"secondo"});
  EXPECT_EQ(load_custom_privacy_terms(), (std::vector<std::string>{"primo", "secondo"}));
}

// A table that cannot be read fails the draft; switched off, the table is never read.
TEST(LoadCustomPrivacyTerms, AnUnreadableTableFailsInsteadOfGivingNoTerms) {
  // Without tables the query itself fails, which must stay distinct from an empty table.
  testing::TempDatabase db(/*with_tables=*/false);
  EXPECT_THROW(load_custom_privacy_terms(), db::DatabaseError);
  EXPECT_THROW(custom_privacy_terms_for_draft(true), db::DatabaseError);
  EXPECT_TRUE(custom_privacy_terms_for_draft(false).empty());
}

}  // namespace
}  // namespace vokmar::privacy
