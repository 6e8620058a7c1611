/*
 * Runs active_briefs and build_brief_context against a temporary database filled by store. Each
 * case of the table gives the rows to insert, the titles expected in order and the exact block
 * expected from them. A second test takes the tables away and expects the database error to come
 * through.
 */
#include "vokmar/briefs/service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_database.h"
#include "vokmar/db/engine.h"

namespace vokmar::briefs {
namespace {

// Cases fill this by position, so the order of the members matters; a case that needs only the
// first few leaves the rest at their defaults, which make an active brief of campaign c1.
struct Stored {
  std::string title;
  std::string text;
  bool active = true;
  std::int64_t order = 0;
  std::int64_t created = 0;  // seconds
  std::string campaign = "c1";
};

void store(const std::vector<Stored>& briefs) {
  db::session_scope([&](db::Session& s) {
    // Rows go in as listed, and several cases list them against the expected order: "order beats
    // creation" inserts B first.
    for (const Stored& b : briefs) {
      models::Brief row;
      row.campaign_id = b.campaign;
      row.title = b.title;
      row.file_name = b.title + ".txt";
      row.file_path = "";
      row.file_type = "txt";
      row.extracted_text = b.text;
      row.is_active = b.active;
      row.sort_order = b.order;
      // A fixed base keeps the clock out of the test; created 1 and 9 give instants eight seconds
      // apart.
      row.created_at = core::utc_datetime(core::Instant(std::chrono::seconds(1'800'000'000 + b.created)));
      s.insert(row);
    }
  });
}

TEST(BriefContextFromDatabase, JoinsTheCampaignsActiveBriefsInOrder) {
  const std::string long_text(20000, 'a');
  struct Case {
    const char* label;
    std::vector<Stored> stored;
    std::vector<std::string> active_titles;
    std::string block;
  } cases[] = {
      {"no briefs", {}, {}, ""},
      {"inactive only", {{"Listino", "Prezzi", false}}, {}, ""},
      {"two briefs in order",
       {{"Listino", "Prezzi 2025", true, 0, 1}, {"Casi di successo", "Cliente A", true, 1, 0}},
       {"Listino", "Casi di successo"},
       "### Listino\nPrezzi 2025\n\n### Casi di successo\nCliente A"},
      {"order beats creation",
       {{"B", "due", true, 1, 0}, {"A", "uno", true, 0, 5}},
       {"A", "B"},
       "### A\nuno\n\n### B\ndue"},
      {"same order: earlier first",
       {{"Tardi", "t", true, 0, 9}, {"Presto", "p", true, 0, 1}},
       {"Presto", "Tardi"},
       "### Presto\np\n\n### Tardi\nt"},
      {"inactive takes no room",
       {{"Off", "x", false, 0, 0}, {"On", "y", true, 1, 0}},
       {"On"},
       "### On\ny"},
      {"other campaigns left out",
       {{"Mio", "m", true, 0, 0}, {"Altrui", "z", true, 0, 0, "c2"}},
       {"Mio"},
       "### Mio\nm"},
      {"trailing white space of a cut text dropped", {{"T", "testo  \n", true}}, {"T"}, "### T\ntesto"},
      {"empty text", {{"Solo titolo", "", true}}, {"Solo titolo"}, "### Solo titolo"},
      {"empty title and text", {{"", "", true}}, {""}, "###"},
      {"third brief dropped at the cut",
       {{"A", long_text, true, 0}, {"B", long_text, true, 1}, {"C", long_text, true, 2}},
       {"A", "B", "C"},
       "### A\n" + long_text + "\n\n### B\n" + std::string(24000 - 6 - 20000 - 2 - 6, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDatabase db;
    store(c.stored);
    std::vector<std::string> titles;
    // Titles are compared apart from the block because the cut affects the block alone: the last
    // case still lists C.
    for (const auto& b : active_briefs("c1")) titles.push_back(b.title.get());
    EXPECT_EQ(titles, c.active_titles);
    EXPECT_EQ(build_brief_context("c1"), c.block);
  }
}

TEST(BriefContextFromDatabase, AnUnreadableTablePropagates) {
  testing::TempDatabase db(/*with_tables=*/false);
  EXPECT_THROW(build_brief_context("c1"), db::DatabaseError);
}

}  // namespace
}  // namespace vokmar::briefs
