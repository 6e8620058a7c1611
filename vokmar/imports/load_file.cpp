/*
 * Picks a reader by file extension, and chains that reading with column mapping, filtering and
 * validation. load_file refuses a bad extension or a missing file before a reader runs, and logs
 * the row count once the table is complete.
 */
#include "vokmar/imports/load_file.h"

#include <algorithm>
#include <system_error>

#include "vokmar/core/ingestion/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/imports/csv_reader.h"
#include "vokmar/imports/upload_storage.h"
#include "vokmar/imports/xls_reader.h"
#include "vokmar/imports/xlsx_reader.h"

namespace vokmar::imports {

using core::ingestion::SheetTable;
using core::ingestion::SpreadsheetError;

// Takes the text from the last dot on: "lista.csv.txt" gives ".txt". A file named just ".csv"
// gives ".csv", where std::filesystem's extension() would give nothing.
std::string file_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return core::text::lower(name.substr(dot));
}

SheetTable load_file(const std::filesystem::path& path) {
  std::string ext = file_extension(path);
  // Tested before the file's existence, so a missing "y.txt" is reported as unsupported.
  if (std::find(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end(), ext) == SUPPORTED_EXTENSIONS.end())
    throw core::ingestion::UnsupportedFormatError("Formato file non supportato: " + ext);
  std::error_code ec;
  // The error_code overload returns false instead of throwing, so a failed lookup gets the same
  // message.
  if (!std::filesystem::is_regular_file(path, ec))
    throw SpreadsheetError("File non trovato: " + path.filename().string());

  SheetTable table;
  if (ext == ".csv") {
    table = read_csv_robust(path.string());
  } else if (ext == ".xls") {
    table = read_xls(path.string());
  } else {
    // Left for .xlsx and .xlsm, the remaining accepted extensions.
    table = read_xlsx(path.string(), ext);
  }
  core::log::info("ingestion.excel.loaded",
                  {{"path", upload_storage::loggable_path(path)}, {"rows", table.row_count()}});
  return table;
}

core::ingestion::ValidationResult ingest_file(const std::filesystem::path& path,
                                              const std::optional<core::ingestion::ColumnMap>& column_map,
                                              const std::optional<std::vector<std::string>>& category_filter,
                                              const core::ingestion::RowValidator& validate_and_dedup) {
  auto table = load_file(path);
  auto rows = core::ingestion::apply_column_map(table, column_map);
  return core::ingestion::filter_and_validate(std::move(rows), category_filter, validate_and_dedup);
}

}  // namespace vokmar::imports
