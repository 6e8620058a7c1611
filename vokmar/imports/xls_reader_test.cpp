#include "vokmar/imports/xls_reader.h"

#include <string>

#include <gtest/gtest.h>

#include "vokmar/core/ingestion/errors.h"

namespace vokmar::imports {
namespace {

const std::string kDataDir = std::string(VOKMAR_TEST_DATA_DIR) + "/spreadsheets/";

std::string error_of(const std::string& path, const XlsOptions& options = {}) {
  try {
    read_xls(path, options);
  } catch (const core::ingestion::SpreadsheetError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(XlsReader, ReadsTheWorkbookThroughTheReadingProcess) {
  const auto table = read_xls(kDataDir + "prospects-a-200-utf8.xls");
  EXPECT_EQ(table.row_count(), 204u);  // blank rows included: the caller drops them
  EXPECT_FALSE(table.headers().empty());
}

// Files that made the workbook library read out of bounds are damaged files, and the process that
// reads them goes on; the limits and the other failures keep their texts.
TEST(XlsReader, DamagedAndUnusualFiles) {
  XlsOptions few_rows;
  few_rows.sheet.max_rows = 10;
  const struct {
    const char* label;
    std::string path;
    XlsOptions options;
    const char* error;
  } cases[] = {
      {"string conversion underflow", kDataDir + "damaged-string-underflow.xls", {}, "File .xls non valido o danneggiato"},
      {"wild read in the record walk", kDataDir + "damaged-wild-read.xls", {}, "File .xls non valido o danneggiato"},
      {"text file", kDataDir + "prospects-a-200-utf8.csv", {}, "File .xls non valido o danneggiato"},
      {"missing file", kDataDir + "absent.xls", {}, "Impossibile aprire il file"},
      {"row limit", kDataDir + "prospects-a-200-utf8.xls", few_rows, "Il file ha troppe righe (massimo 10)"},
      // a small file declaring a large, mostly empty sheet: empty cells go across in runs
      {"large mostly empty sheet", kDataDir + "large-empty-sheet.xls", {}, "(no error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(error_of(c.path, c.options), c.error);
  }
  // The reading still works after the failures.
  EXPECT_EQ(read_xls(kDataDir + "prospects-a-200-utf8.xls").row_count(), 204u);
}

}  // namespace
}  // namespace vokmar::imports
