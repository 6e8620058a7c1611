#pragma once
// Reading a prospects file into a table, whatever its accepted format, and the whole ingestion of
// a file: reading, column mapping, category filter, validation.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/ingestion/column_mapping.h"
#include "vokmar/core/ingestion/sheet_table.h"

namespace vokmar::imports {

// The accepted extensions, in the order the texts for the operator list them.
inline constexpr std::array<std::string_view, 4> SUPPORTED_EXTENSIONS{".xlsx", ".xlsm", ".xls", ".csv"};

// The extension of the file name, lower-cased and with its dot (".xlsx"), or the empty text.
std::string file_extension(const std::filesystem::path& path);

// Reads .xlsx, .xlsm, .xls and .csv files (the extension decides, in any case); rows whose cells
// are all missing are dropped. Another extension fails with UnsupportedFormatError
// "Formato file non supportato: " and the extension; every reading failure is a SpreadsheetError
// with a text for the operator. Logs "ingestion.excel.loaded".
core::ingestion::SheetTable load_file(const std::filesystem::path& path);

// Reads the file, maps its rows with `column_map`, keeps the rows of the categories in
// `category_filter` (none or an empty list keeps all) and checks the kept rows with
// `validate_and_dedup`; rows set aside by the filter come last among the rejected ones.
core::ingestion::ValidationResult ingest_file(
    const std::filesystem::path& path, const std::optional<core::ingestion::ColumnMap>& column_map,
    const std::optional<std::vector<std::string>>& category_filter,
    const core::ingestion::RowValidator& validate_and_dedup);

}  // namespace vokmar::imports
