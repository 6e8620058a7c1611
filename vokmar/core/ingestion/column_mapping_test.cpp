#include "vokmar/core/ingestion/column_mapping.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace vokmar::core::ingestion {
namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// A sheet, an optional column map and the fields expected for each kept row. Without a column map,
// only the default header table decides.
struct MapCase {
  std::string name;
  std::vector<std::string> headers;
  Rows rows;
  std::optional<ColumnMap> column_map;
  std::vector<Fields> expected;  // fields of the kept rows
};

class ApplyColumnMap : public ::testing::TestWithParam<MapCase> {};

// The fields are compared as ordered pairs, so a case fails on a changed field order as well as on
// a wrong value. Dropped rows simply do not appear in `got`.
TEST_P(ApplyColumnMap, Fields) {
  const auto& c = GetParam();
  auto rows = apply_column_map(SheetTable(c.headers, c.rows), c.column_map);
  std::vector<Fields> got;
  for (const auto& r : rows) got.push_back(r.fields);
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyColumnMap,
    ::testing::Values(
        MapCase{"first_and_last_name_joined",
                {"Nome", "Cognome", "Email"},
                {{" Anna ", " Rossi", "a@b.it"}, {"Ugo", std::nullopt, "u@b.it"}},
                std::nullopt,
                {{{"full_name", "Anna Rossi"}, {"email", "a@b.it"}, {"company_name", ""}, {"category", ""}},
                 {{"full_name", "Ugo"}, {"email", "u@b.it"}, {"company_name", ""}, {"category", ""}}}},
        MapCase{"nominativo_ignored_beside_nome_and_cognome",
                {"Nominativo", "Nome", "Cognome", "Email"},
                {{"Altro Nome", "Anna", "Rossi", "a@b.it"}},
                std::nullopt,
                {{{"full_name", "Anna Rossi"}, {"email", "a@b.it"}, {"company_name", ""}, {"category", ""}}}},
        MapCase{"name_columns_joined_in_column_order",
                {"Nominativo", "Partecipante", "Email"},
                {{"Anna", "Rossi", "a@b.it"}, {std::nullopt, "Solo", "s@b.it"}},
                std::nullopt,
                {{{"full_name", "Anna Rossi"}, {"email", "a@b.it"}, {"company_name", ""}, {"category", ""}},
                 {{"full_name", "Solo"}, {"email", "s@b.it"}, {"company_name", ""}, {"category", ""}}}},
        MapCase{"later_empty_email_column_drops_the_row",
                {"Nome", "Email", "Mail"},
                {{"Anna", "a@b.it", std::nullopt}, {"Ugo", "u@b.it", "altro@b.it"}},
                std::nullopt,
                {{{"full_name", "Ugo"}, {"email", "altro@b.it"}, {"company_name", ""}, {"category", ""}}}},
        MapCase{"rows_without_name_or_email_dropped",
                {"Nome", "Email"},
                {{"Anna", std::nullopt}, {std::nullopt, "x@b.it"}, {"  ", "y@b.it"}},
                std::nullopt,
                {}},
        MapCase{"empty_operator_entry_leaves_the_header_table",
                {"Email", "Nominativo", "Unnamed: 2", "Fonte (URL)"},
                {{"a@b.it", "Anna", "Studio Rossi", " https://x.it "}},
                ColumnMap{{"Email", ""}, {"Unnamed: 2", "company_name"}, {"Nominativo", "full_name"}},
                {{{"email", "a@b.it"}, {"full_name", "Anna"}, {"source_url", "https://x.it"}, {"company_name", ""},
                  {"category", ""}}}},
        MapCase{"operator_fields_taken_unchanged",
                {"Chi", "Posta", "Note"},
                {{"Anna", "a@b.it", "vip"}},
                ColumnMap{{"Chi", "full_name"}, {"Posta", "email"}, {"Note", "notes"}},
                {{{"full_name", "Anna"}, {"email", "a@b.it"}, {"notes", "vip"}, {"company_name", ""}, {"category", ""}}}},
        MapCase{"no_email_column_no_rows", {"Nome", "Azienda"}, {{"Anna", "X"}}, std::nullopt, {}}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return info.param.name; });

// Trimming applies to the mapped fields alone: " Anna " stays as it is in the raw values while
// full_name becomes "Anna". The unnamed column, which is never mapped, still takes its place in
// the raw row, with its missing cell as empty text.
TEST(ApplyColumnMapRaw, RawRowKeepsEveryColumnUntrimmed) {
  SheetTable table({"Nome", "Email", "Unnamed: 2", "Note"}, Rows{{" Anna ", "a@b.it", std::nullopt, "  x  "}});
  auto rows = apply_column_map(table);
  ASSERT_EQ(rows.size(), 1u);
  const auto& raw = rows[0].raw_row_data;
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(*raw.headers, table.headers());
  EXPECT_EQ(raw.values, (std::vector<std::string>{" Anna ", "a@b.it", "", "  x  "}));
  EXPECT_EQ(rows[0].get("full_name"), "Anna");
  EXPECT_FALSE(rows[0].reject_reason);
}

TEST(ApplyColumnMapLog, SkippedRowsAndCount) {
  // The capture has to exist before the call for the events to be recorded.
  vokmar::testing::LogCapture capture;
  apply_column_map(SheetTable({"Nome", "Email"}, Rows{{"Anna", std::nullopt}, {"Ugo", "u@b.it"}}));
  auto events = capture.events();
  // Anna's row has no address and logs one skip; Ugo's row logs nothing of its own. The second
  // event is the closing summary, which comes after all rows.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, "debug");
  EXPECT_EQ(events[0].text("reason"), "missing fields: ['email']");
  EXPECT_EQ(events[1].name(), "ingestion.excel.mapped");
}

// Builds a record with the same four fields that mapping guarantees, so filter cases need to state
// only the address and the category.
MappedRow row(std::string email, std::string category) {
  MappedRow r;
  r.set("full_name", "N");
  r.set("email", std::move(email));
  r.set("company_name", "");
  r.set("category", std::move(category));
  return r;
}

// Stands in for the check of addresses: rejects rows whose address has no at sign.
ValidationResult fake_validate(std::vector<MappedRow> rows) {
  ValidationResult result;
  for (auto& r : rows) {
    if (r.get("email").find('@') == std::string::npos) {
      // The reason reads the address from the row, so it is set before the row is moved away.
      r.reject_reason = "email invalida: " + r.get("email");
      result.rejected.push_back(std::move(r));
    } else {
      result.valid.push_back(std::move(r));
    }
  }
  // The counts must match the lists, because `filter_and_validate` adds its own rejections to
  // `n_rejected` rather than recounting.
  result.n_valid = result.valid.size();
  result.n_rejected = result.rejected.size();
  return result;
}

// The filter runs before validation, which decides the reason a row ends up with. Under "EDILIZIA"
// the row "bad" is set aside for its category Servizi and never reaches the address check, so its
// reason is "categoria esclusa: Servizi" and not "email invalida: bad". When no entry matches, the
// validator gets an empty list and all five rejections come from the filter.
TEST(FilterAndValidate, CategoryFilter) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> filter;
    std::vector<std::string> valid;     // addresses
    std::vector<std::string> rejected;  // reasons
  } cases[] = {
      {"no filter", std::nullopt, {"a@x", "b@x", "c@x"}, {"email invalida: bad"}},
      {"empty filter", std::vector<std::string>{}, {"a@x", "b@x", "c@x"}, {"email invalida: bad"}},
      {"any case", std::vector<std::string>{"EDILIZIA"}, {"a@x", "b@x"},
       {"categoria esclusa: ", "categoria esclusa: Servizi", "categoria esclusa: Servizi"}},
      {"entries are not trimmed", std::vector<std::string>{" edilizia"}, {},
       {"categoria esclusa: Edilizia", "categoria esclusa: edILIZIA", "categoria esclusa: ", "categoria esclusa: Servizi",
        "categoria esclusa: Servizi"}},
      {"empty entry keeps rows without category", std::vector<std::string>{""}, {"c@x"},
       {"categoria esclusa: Edilizia", "categoria esclusa: edILIZIA", "categoria esclusa: Servizi",
        "categoria esclusa: Servizi"}},
  };
  for (const auto& c : cases) {
    std::vector<MappedRow> rows{row("a@x", "Edilizia"), row("b@x", "edILIZIA"), row("c@x", ""), row("bad", "Servizi"),
                                row("d@x", "Servizi")};
    // Without an effective filter d@x would pass validation as a fourth valid row. Removing it
    // leaves the three addresses those cases expect, plus the invalid one.
    if (c.filter == std::nullopt || c.filter->empty()) rows.pop_back();
    auto result = filter_and_validate(std::move(rows), c.filter, fake_validate);
    std::vector<std::string> valid, rejected;
    for (const auto& r : result.valid) valid.push_back(r.get("email"));
    // The placeholder makes a rejected row without a reason show up as a mismatch instead of
    // failing on an empty optional.
    for (const auto& r : result.rejected) rejected.push_back(r.reject_reason.value_or("<none>"));
    EXPECT_EQ(valid, c.valid) << c.name;
    EXPECT_EQ(rejected, c.rejected) << c.name;
    // The counters are kept apart from the lists, so they are checked on their own. For the filter
    // with the single entry "", one row is valid and four are rejected.
    EXPECT_EQ(result.n_valid, c.valid.size()) << c.name;
    EXPECT_EQ(result.n_rejected, c.rejected.size()) << c.name;
  }
}

}  // namespace
}  // namespace vokmar::core::ingestion
