/*
 * Checks how header cells become unique column names and how rows fed cell by cell turn into a
 * table that is then only read. The build helper drives the builder in a fixed order: the header
 * choice, then begin_row, set_cell and end_row for each row, then finish. Contents are mostly
 * compared as plain rows, where a missing cell must come back as nullopt and not as an empty text.
 * The last test shrinks the limits so that a few cells exceed them.
 */
#include "vokmar/core/ingestion/sheet_table.h"

#include <gtest/gtest.h>

#include "vokmar/core/ingestion/errors.h"

namespace vokmar::core::ingestion {
namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;
using Raw = std::vector<std::optional<std::string>>;

// Generated names count as taken too: in {a, a, a.1} the second column becomes a.1, so the third
// has to become a.1.1 although its own text appeared only once in the input.
TEST(SheetHeaders, EmptyHeadersAreNamedByPositionAndRepeatsMadeUnique) {
  struct Case {
    const char* name;
    Raw raw;
    std::size_t columns;
    std::vector<std::string> expected;
  } cases[] = {
      {"empty third", {"A", "B", std::nullopt, "D"}, 4, {"A", "B", "Unnamed: 2", "D"}},
      {"empty text", {"", "B"}, 2, {"Unnamed: 0", "B"}},
      {"wider than header", {"A"}, 3, {"A", "Unnamed: 1", "Unnamed: 2"}},
      {"repeats", {"Email", "Email", "Email"}, 3, {"Email", "Email.1", "Email.2"}},
      {"suffix already taken", {"a", "a.1", "a"}, 3, {"a", "a.1", "a.2"}},
      {"repeat of a generated name", {"a", "a", "a.1"}, 3, {"a", "a.1", "a.1.1"}},
      {"Unnamed taken by a real header", {"Unnamed: 1", std::nullopt}, 2, {"Unnamed: 1", "Unnamed: 1.1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(finish_headers(c.raw, c.columns), c.expected) << c.name;
}

SheetTable build(const std::vector<Raw>& rows, bool header_from_first_row) {
  SheetTableBuilder b;
  if (header_from_first_row) b.take_header_from_first_row();
  for (const auto& row : rows) {
    b.begin_row();
    // Missing entries are skipped rather than set, so the column number must come from the
    // position in the row. An empty text is still passed on, leaving it to the builder to treat it
    // as missing.
    for (std::size_t c = 0; c < row.size(); ++c)
      if (row[c]) b.set_cell(c, *row[c]);
    b.end_row();
  }
  return b.finish();
}

TEST(SheetTableBuilder, BlankRowsGoColumnsStay) {
  auto t = build({{}, {"Nome", std::nullopt, "Email"}, {"Anna"}, {std::nullopt, ""}, {std::nullopt, std::nullopt, "x@y.it"}},
                 true);
  EXPECT_EQ(t.headers(), (std::vector<std::string>{"Nome", "Unnamed: 1", "Email"}));
  EXPECT_EQ(t.plain_rows(), (Rows{{"Anna", std::nullopt, std::nullopt}, {std::nullopt, std::nullopt, "x@y.it"}}));
  EXPECT_TRUE(is_missing(t.cell(0, 1)));
  EXPECT_EQ(t.column_index("Email"), 2u);
  EXPECT_FALSE(t.column_index("email"));
}

TEST(SheetTableBuilder, CellsKeepTheirTextAndALaterCellOfTheSameColumnWins) {
  SheetTableBuilder b;
  b.set_headers({"A", "B"});
  b.begin_row();
  // Column 1 is filled before column 0: cells may arrive in any column order.
  b.set_cell(1, "  spazi  ");
  b.set_cell(0, "primo");
  b.set_cell(0, "secondo");
  b.end_row();
  auto t = b.finish();
  EXPECT_EQ(t.plain_rows(), (Rows{{"secondo", "  spazi  "}}));
}

TEST(SheetTableBuilder, LongTextsAndManyRowsSurviveTheArena) {
  SheetTableBuilder b;
  b.set_headers({"A", "B"});
  std::string long_text(700'000, 'x');
  for (int i = 0; i < 5000; ++i) {
    b.begin_row();
    b.set_cell(0, std::to_string(i) + std::string(300, 'y'));
    // Only rows 0, 1000, 2000, 3000 and 4000 get a second cell, so very large texts are mixed with
    // small ones. Row 3001 ends after its first cell, and reading column 1 there must still give a
    // missing cell.
    if (i % 1000 == 0) b.set_cell(1, long_text + std::to_string(i));
    b.end_row();
  }
  auto t = b.finish();
  ASSERT_EQ(t.row_count(), 5000u);
  EXPECT_EQ(*t.cell(4321, 0), "4321" + std::string(300, 'y'));
  EXPECT_EQ(*t.cell(3000, 1), long_text + "3000");
  EXPECT_TRUE(is_missing(t.cell(3001, 1)));
}

TEST(SheetTable, HeadAndColumnValues) {
  SheetTable t({"A", "B"}, Rows{{"1", "x"}, {"2", std::nullopt}, {"3", "z"}});
  auto h = t.head(2);
  EXPECT_EQ(h.row_count(), 2u);
  EXPECT_EQ(h.headers(), t.headers());
  EXPECT_EQ(h.plain_rows(), (Rows{{"1", "x"}, {"2", std::nullopt}}));
  EXPECT_EQ(t.head(10).row_count(), 3u);
  auto col = t.column_values(1);
  ASSERT_EQ(col.size(), 3u);
  EXPECT_EQ(*col[0], "x");
  EXPECT_TRUE(is_missing(col[1]));
}

TEST(SheetTableBuilder, LimitsAreErrorsForTheOperator) {
  // Each bound is passed by one: a third row, index 3 as a fourth column, 101 bytes. For cells, a
  // lone text in column 2 stores three cells, so two rows make 6 against 5.
  SheetLimits limits;
  limits.max_rows = 2;
  limits.max_columns = 3;
  limits.max_cells = 5;
  limits.max_text_bytes = 100;
  struct Case {
    const char* name;
    std::function<void(SheetTableBuilder&)> fill;
    const char* message;
  } cases[] = {
      {"rows", [](SheetTableBuilder& b) { for (int i = 0; i < 3; ++i) { b.begin_row(); b.set_cell(0, "x"); b.end_row(); } },
       "Il file ha troppe righe (massimo 2)"},
      {"columns", [](SheetTableBuilder& b) { b.begin_row(); b.set_cell(3, "x"); },
       "Il file ha troppe colonne (massimo 3)"},
      {"cells", [](SheetTableBuilder& b) { for (int i = 0; i < 2; ++i) { b.begin_row(); b.set_cell(2, "x"); b.end_row(); } },
       "Il file ha troppe celle (massimo 5)"},
      {"text", [](SheetTableBuilder& b) { b.begin_row(); b.set_cell(0, std::string(101, 'x')); },
       "Il file è troppo grande (massimo 0 MB di testo)"},
  };
  for (const auto& c : cases) {
    SheetTableBuilder b(limits);
    b.set_headers({"A"});
    try {
      c.fill(b);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const SpreadsheetError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace vokmar::core::ingestion
