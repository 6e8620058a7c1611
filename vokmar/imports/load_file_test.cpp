/*
 * Runs load_file and ingest_file on real files and compares the outcome with stored tables,
 * messages and log events. The saved spreadsheets live in the test data folder, each paired with a
 * JSON file of the expected headers and rows; small files for the error and log tests are written
 * on the spot. The ingestion test puts a validator that accepts every row behind the mapping, so
 * the rejections it sees come from the category filter.
 */
#include "vokmar/imports/load_file.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vokmar/core/ingestion/errors.h"
#include "vokmar/imports/workbook_fixture_for_tests.h"
#include "tests/support/log_capture.h"

namespace vokmar::imports {
namespace {

using core::ingestion::SheetTable;
using core::ingestion::SpreadsheetError;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

const std::string kDataDir = std::string(VOKMAR_TEST_DATA_DIR) + "/spreadsheets/";

struct Expected {
  std::vector<std::string> headers;
  Rows rows;
};

// A JSON null becomes a missing cell, other cells have to be strings. An absent file gives an
// empty text, which the parser refuses with an exception, so the test cannot pass by comparing
// nothing.
Expected read_expected(const std::string& name) {
  std::ifstream in(kDataDir + name);
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = boost::json::parse(ss.str()).as_object();
  Expected e;
  for (const auto& h : doc.at("headers").as_array()) e.headers.emplace_back(h.as_string());
  for (const auto& r : doc.at("rows").as_array()) {
    auto& row = e.rows.emplace_back();
    for (const auto& c : r.as_array())
      row.push_back(c.is_null() ? std::nullopt : std::optional<std::string>(std::string(c.as_string())));
  }
  return e;
}

struct FileCase {
  std::string file;
  std::string expected;
};

class SavedFiles : public ::testing::TestWithParam<FileCase> {};

// Each file saved by a spreadsheet program reads to the table of its CSV source (see
// tests/data/spreadsheets/make_expected.py for how the expected tables are made).
TEST_P(SavedFiles, ReadToTheTableOfTheirSource) {
  auto expected = read_expected(GetParam().expected);
  auto table = load_file(kDataDir + GetParam().file);
  EXPECT_EQ(table.headers(), expected.headers);
  EXPECT_EQ(table.row_count(), expected.rows.size());
  EXPECT_EQ(table.plain_rows(), expected.rows);
}

// The .xlsx and .xls files of the first set share one expected table, so both readers must agree
// cell by cell; the CSV files have tables of their own.
INSTANTIATE_TEST_SUITE_P(
    Files, SavedFiles,
    ::testing::Values(FileCase{"prospects-a-200-utf8.csv", "expected-prospects-a-200-utf8.json"},
                      FileCase{"prospects-a-200-utf8bom-semicolon.csv", "expected-prospects-a-200-utf8bom-semicolon.json"},
                      FileCase{"prospects-a-200-cp1252-semicolon.csv", "expected-prospects-a-200-cp1252-semicolon.json"},
                      FileCase{"prospects-b-200-utf8.csv", "expected-prospects-b-200-utf8.json"},
                      FileCase{"prospects-a-200-utf8.xlsx", "expected-workbook-prospects-a-200-utf8.json"},
                      FileCase{"prospects-a-200-utf8.xls", "expected-workbook-prospects-a-200-utf8.json"},
                      FileCase{"prospects-b-200-utf8.xlsx", "expected-workbook-prospects-b-200-utf8.json"},
                      FileCase{"prospects-b-200-utf8.xlsm", "expected-workbook-prospects-b-200-utf8.json"}),
    [](const ::testing::TestParamInfo<FileCase>& info) {
      // GoogleTest takes just letters, digits and underscores in names: "prospects-a-200-utf8.csv"
      // becomes "prospects_a_200_utf8_csv". The extension stays in, which keeps the .xls and .xlsx
      // cases apart.
      std::string name = info.param.file;
      for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(SavedFiles, TheThreeCsvFlavoursReadAlike) {
  auto plain = load_file(kDataDir + "prospects-a-200-utf8.csv");
  for (const char* other : {"prospects-a-200-utf8bom-semicolon.csv", "prospects-a-200-cp1252-semicolon.csv"}) {
    auto t = load_file(kDataDir + other);
    EXPECT_EQ(t.headers(), plain.headers()) << other;
    EXPECT_EQ(t.plain_rows(), plain.plain_rows()) << other;
  }
  // Guards the comparison above with a known accented header, which the UTF-8 and the cp1252 file
  // store as different bytes.
  EXPECT_EQ(plain.headers()[8], "Città");
}

// Gives the message of a failed load, or a marker no message equals when the load succeeds.
// Unsupported formats are caught here too, as the cases below expect their texts.
std::string error_of(const std::filesystem::path& path) {
  try {
    load_file(path);
  } catch (const SpreadsheetError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(LoadFile, ExtensionDecidesTheReader) {
  // The upper-case extension must still reach the CSV reader.
  testing::TempFile upper("lista.CSV");
  upper.write("Nome;Email\nAnna;a@b.it\n");
  EXPECT_EQ(load_file(upper.path()).headers(), (std::vector<std::string>{"Nome", "Email"}));

  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"lista.csv.txt", "Formato file non supportato: .txt"},
      {"contatti", "Formato file non supportato: "},
      {"vecchio.XLSB", "Formato file non supportato: .xlsb"},
      {"mancante.csv", "File non trovato: mancante.csv"},
  };
  for (const auto& c : cases) {
    testing::TempFile f(c.name);
    // This one file is not written, so its accepted extension passes and the existence check is
    // what fails.
    if (std::string(c.name) != "mancante.csv") f.write("Nome\nAnna\n");
    EXPECT_EQ(error_of(f.path().parent_path() / f.path().filename()), c.message) << c.name;
  }
  EXPECT_THROW(load_file("x/y.txt"), core::ingestion::UnsupportedFormatError);
  testing::TempFile xls_named_csv("finto.xls");
  // The content would read well as CSV, but the name sends it to the .xls reader, which refuses
  // it: content is not used to choose a reader.
  xls_named_csv.write("Nome,Email\nAnna,a@b.it\n");
  EXPECT_EQ(error_of(xls_named_csv.path()), "File .xls non valido o danneggiato");
}

TEST(LoadFile, LogsRowsOfTheTable) {
  testing::TempFile header_only("solo_intestazione.csv");
  header_only.write("Nome,Email\n");
  vokmar::testing::LogCapture capture;
  auto t = load_file(header_only.path());
  EXPECT_EQ(t.row_count(), 0u);
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "ingestion.excel.loaded");
  EXPECT_EQ(events[0].text("path"), header_only.str());
  // Stays false if the event has no "rows" field at all, so a missing field fails like a wrong
  // count.
  bool rows_zero = false;
  for (const auto& [k, v] : events[0].event)
    if (k == "rows") rows_zero = v == core::log::Value(0);
  EXPECT_TRUE(rows_zero);
}

TEST(LoadFile, LargeWorkbook) {
  // 104,889 rows as LibreOffice Calc saved them.
  auto t = load_file(VOKMAR_TEST_DATA_DIR "/spreadsheets/prospects-a-100000-utf8.xlsx");
  auto small = load_file(kDataDir + "prospects-a-200-utf8.xlsx");
  EXPECT_EQ(t.headers(), small.headers());
  // 104,889 rows below the header, of which 1,933 blank ones the saving program left out.
  EXPECT_EQ(t.row_count(), 102'956u);
  // Samples one row in 997, 104 rows in all. Each must have a value in the first or third column,
  // which would show rows that were shifted or left blank.
  for (std::size_t r = 0; r < t.row_count(); r += 997) EXPECT_TRUE(t.cell(r, 0) || t.cell(r, 2)) << r;
}

core::ingestion::ValidationResult accept_all(std::vector<core::ingestion::MappedRow> rows) {
  core::ingestion::ValidationResult r;
  // Counted before the next line moves the rows away.
  r.n_valid = rows.size();
  r.valid = std::move(rows);
  return r;
}

TEST(IngestFile, MapsFiltersAndValidates) {
  // Without a column map the fields are found from the headers alone, and without a filter no row
  // is set aside; the total serves as reference for the filtered run.
  auto all = ingest_file(kDataDir + "prospects-b-200-utf8.xlsx", std::nullopt, std::nullopt, accept_all);
  ASSERT_GT(all.n_valid, 100u);
  const auto& first = all.valid[0];
  EXPECT_EQ(first.get("full_name"), "Paolo Greco");
  EXPECT_EQ(first.get("email"), "pgreco@esposito-meccanica.it");
  EXPECT_EQ(first.get("company_name"), "Meccanica Trento S.p.A.");  // header "  Azienda " trimmed to match
  EXPECT_EQ(first.get("role_from_excel"), "Responsabile Acquisti");
  EXPECT_EQ(first.get("category"), "Servizi");
  EXPECT_EQ(first.raw_row_data.size(), 8u);

  // The map names just "Note", yet the category is still recognised. The filter's "SANITÀ" has to
  // match "Sanità", so case is ignored for the accented letter too.
  auto filtered = ingest_file(kDataDir + "prospects-b-200-utf8.xlsx", core::ingestion::ColumnMap{{"Note", "notes"}},
                              std::vector<std::string>{"SANITÀ"}, accept_all);
  // Filtering moves rows from valid to rejected and loses none.
  EXPECT_EQ(filtered.n_valid + filtered.n_rejected, all.n_valid);
  for (const auto& r : filtered.valid) EXPECT_EQ(r.get("category"), "Sanità");
  ASSERT_FALSE(filtered.rejected.empty());
  EXPECT_TRUE(filtered.rejected[0].reject_reason->starts_with("categoria esclusa: "));
  EXPECT_TRUE(filtered.valid[0].find("notes"));
}

}  // namespace
}  // namespace vokmar::imports
