#include "vokmar/imports/xls_reader.h"

#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vokmar/core/ingestion/errors.h"
#include "vokmar/imports/workbook_fixture_for_tests.h"
#include "vokmar/imports/xlsx_reader.h"

namespace vokmar::imports {
namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

const std::string kDataDir = std::string(VOKMAR_TEST_DATA_DIR) + "/spreadsheets/";

std::string error_of(const std::string& path, const XlsOptions& options = {}) {
  try {
    read_xls(path, options);
  } catch (const core::ingestion::SpreadsheetError& e) {
    return e.what();
  }
  return "(no error)";
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of the second column in the row whose first column is `label`.
std::optional<std::string> value_of(const core::ingestion::SheetTable& table, const std::string& label) {
  for (const auto& row : table.plain_rows())
    if (row.at(0) == label) return row.at(1);
  ADD_FAILURE() << "no row " << label;
  return std::nullopt;
}

TEST(XlsReader, ReadsTheWorkbook) {
  const auto table = read_xls(kDataDir + "prospects-a-200-utf8.xls");
  EXPECT_EQ(table.row_count(), 204u);
  EXPECT_EQ(table.headers(), (std::vector<std::string>{"Nome", "Cognome", "E-mail", "Ragione sociale", "Ruolo",
                                                       "Categoria", "Fonte (URL)", "Telefono", "Città"}));
}

// Workbooks saved by LibreOffice (their sources are in sources/): every kind of cell, formula
// results included, in the forms the .xlsx reader writes.
TEST(XlsReader, CellKinds) {
  const auto table = read_xls(kDataDir + "cell-kinds.xls");
  EXPECT_EQ(table.headers(), (std::vector<std::string>{"Caso", "Valore"}));  // the first sheet only
  const struct {
    const char* label;
    std::optional<std::string> text;
  } cases[] = {
      {"booleano vero", "True"},
      {"booleano falso", "False"},
      {"formula numero", "42"},
      {"formula testo", "abcd"},  // in the STRING record after the formula
      {"formula testo lungo", std::string(300, 'x')},
      {"formula booleano", "True"},
      {"formula errore", "#DIV/0!"},
      {"formula vuota", std::nullopt},
      {"data", "2024-01-15 00:00:00"},
      {"data e ora", "2024-01-15 10:30:15.250000"},
      {"fine giornata", "23:59:59.999000"},
      {"mezzo secondo", "12:00:00.500000"},
      {"ultimo secondo", "23:59:59"},
      {"decimale", "3.5"},
      {"intero", "42"},
      {"grande", "1234567890123"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(table, c.label), c.text) << c.label;
}

TEST(XlsReader, WorkbooksOfSeveralShapes) {
  const auto formulas = read_xls(kDataDir + "formula-emails.xls");
  EXPECT_EQ(formulas.headers(), (std::vector<std::string>{"Nome", "Cognome", "Dominio", "Email"}));
  EXPECT_EQ(formulas.plain_rows(), (Rows{{"Mario", "Rossi", "acme.it", "mario.rossi@acme.it"},
                                        {"Giulia", "Bianchi", "beta.com", "giulia.bianchi@beta.com"},
                                        {"Luca", "Verdi", "gamma.eu", "luca.verdi@gamma.eu"},
                                        {"Anna", "Neri", "delta.it", "anna.neri@delta.it"}}));

  const auto dates1904 = read_xls(kDataDir + "dates-1904.xls");
  EXPECT_EQ(value_of(dates1904, "data"), "2024-01-15 00:00:00");
  EXPECT_EQ(value_of(dates1904, "data e ora"), "2024-01-15 10:30:15.250000");

  // 3000 distinct texts: the shared-string table runs over many continuation records.
  const auto many = read_xls(kDataDir + "many-strings.xls");
  ASSERT_EQ(many.row_count(), 3000u);
  const auto rows = many.plain_rows();
  for (std::size_t i : {0u, 1u, 1234u, 2999u}) {
    const auto n = std::to_string(i + 1);
    EXPECT_EQ(rows[i], (std::vector<std::optional<std::string>>{"Contatto numero " + n + " con un nome lungo",
                                                                "contatto" + n + "@esempio-" + n + ".it"}));
  }
}

// The same workbooks saved as .xls and as .xlsx read the same.
TEST(XlsReader, SameTablesAsTheOfficeOpenXmlCopies) {
  for (const char* name : {"cell-kinds", "formula-emails", "dates-1904"}) {
    SCOPED_TRACE(name);
    const auto legacy = read_xls(kDataDir + name + ".xls");
    const auto open_xml = read_xlsx(kDataDir + name + ".xlsx", ".xlsx");
    EXPECT_EQ(legacy.headers(), open_xml.headers());
    EXPECT_EQ(legacy.plain_rows(), open_xml.plain_rows());
  }
}

// Damaged files are refused with one message; the limits and the other failures keep their texts.
TEST(XlsReader, DamagedAndUnusualFiles) {
  XlsOptions few_rows;
  few_rows.sheet.max_rows = 10;
  XlsOptions one_column;
  one_column.sheet.max_columns = 1;
  const struct {
    const char* label;
    std::string path;
    XlsOptions options;
    const char* error;
  } cases[] = {
      {"string conversion underflow", kDataDir + "damaged-string-underflow.xls", {}, "File .xls non valido o danneggiato"},
      {"wild read in the record walk", kDataDir + "damaged-wild-read.xls", {}, "File .xls non valido o danneggiato"},
      // a record declared longer than what is left of the stream
      {"record past the end of the stream", kDataDir + "large-empty-sheet.xls", {}, "File .xls non valido o danneggiato"},
      {"text file", kDataDir + "prospects-a-200-utf8.csv", {}, "File .xls non valido o danneggiato"},
      {"missing file", kDataDir + "absent.xls", {}, "Impossibile aprire il file"},
      {"row limit", kDataDir + "prospects-a-200-utf8.xls", few_rows, "Il file ha troppe righe (massimo 10)"},
      {"column limit", kDataDir + "prospects-a-200-utf8.xls", one_column, "Il file ha troppe colonne (massimo 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(error_of(c.path, c.options), c.error);
  }
}

// A small workbook (its stream in the mini stream) with one field of its structure broken at a
// time: each is refused as damaged, never read outside the file or walked for ever.
TEST(XlsReader, BrokenStructure) {
  const std::string good = file_bytes(kDataDir + "formula-emails.xls");
  // Offsets in this file: 512-byte sectors, the allocation table in sector 0 (file offset 512),
  // the directory from sector 9, the workbook's directory entry at 5248, the workbook stream's
  // first record at 2048.
  auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(s.data() + at, &v, 4); };
  const std::size_t fat = 512, directory_sector = 9, entry = 5248, bof = 2048;
  const std::size_t label_sst = good.find(std::string("\xFD\x00\x0A\x00", 4), bof);
  ASSERT_NE(label_sst, std::string::npos);
  const struct {
    const char* label;
    std::function<void(std::string&)> edit;
  } cases[] = {
      {"signature", [](std::string& s) { s[0] = 'X'; }},
      {"sector size", [](std::string& s) { s[0x1E] = 20; }},
      {"allocation table larger than the file", [&](std::string& s) { put32(s, 0x2C, 0xFFFF); }},
      {"directory chain back to itself", [&](std::string& s) { put32(s, fat + 4 * directory_sector, directory_sector); }},
      {"directory chain out of the table", [&](std::string& s) { put32(s, fat + 4 * directory_sector, 0xFFFFF0); }},
      {"first directory sector past the end", [&](std::string& s) { put32(s, 0x30, 100000); }},
      {"stream larger than the file", [&](std::string& s) { put32(s, entry + 0x78, 0xFFFFFFF0); }},
      {"stream larger than its mini chain", [&](std::string& s) { put32(s, entry + 0x78, 4000); }},
      {"no workbook stream", [&](std::string& s) { s[entry] = 'X'; }},
      {"file cut short", [](std::string& s) { s.resize(3000); }},
      {"not a BIFF8 workbook", [&](std::string& s) { s[bof + 5] = 0x05; }},
      {"shared string out of range", [&](std::string& s) { put32(s, label_sst + 10, 0xFFFF); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = good;
    c.edit(bytes);
    testing::TempFile file("broken.xls");
    file.write(bytes);
    EXPECT_EQ(error_of(file.str()), "File .xls non valido o danneggiato");
  }
  testing::TempFile file("good.xls");
  file.write(good);
  EXPECT_EQ(read_xls(file.str()).row_count(), 4u);
}

}  // namespace
}  // namespace vokmar::imports
