#include "vokmar/imports/xls_reader.h"

#include <freexl.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "vokmar/core/ingestion/cell_text.h"
#include "vokmar/core/ingestion/errors.h"

namespace vokmar::imports {

using core::ingestion::SheetTable;
using core::ingestion::SheetTableBuilder;
using core::ingestion::SpreadsheetError;

namespace {

struct Closer {
  void operator()(const void* handle) const { freexl_close(handle); }
};

[[noreturn]] void throw_damaged() { throw SpreadsheetError("File .xls non valido o danneggiato"); }

}  // namespace

SheetTable read_xls(const std::string& path, const XlsOptions& options) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) throw SpreadsheetError("Impossibile aprire il file");
  if (size > options.max_file_bytes)
    throw SpreadsheetError(fmt::format("File troppo grande (massimo {} MB)", options.max_file_bytes >> 20));

  const void* raw = nullptr;
  int rc = freexl_open(path.c_str(), &raw);
  std::unique_ptr<const void, Closer> handle(raw);
  if (rc != FREEXL_OK || !raw) throw_damaged();
  if (freexl_select_active_worksheet(raw, 0) != FREEXL_OK) throw_damaged();
  unsigned int rows = 0;
  unsigned short columns = 0;
  if (freexl_worksheet_dimensions(raw, &rows, &columns) != FREEXL_OK) throw_damaged();
  const auto& limits = options.sheet;
  if (columns > limits.max_columns)
    throw SpreadsheetError(fmt::format("Il file ha troppe colonne (massimo {})", limits.max_columns));
  if (rows > limits.max_rows + 1)
    throw SpreadsheetError(fmt::format("Il file ha troppe righe (massimo {})", limits.max_rows));

  SheetTableBuilder builder(limits);
  builder.take_header_from_first_row();
  std::string text;
  for (unsigned int r = 0; r < rows; ++r) {
    builder.begin_row();
    for (unsigned short c = 0; c < columns; ++c) {
      FreeXL_CellValue cell;
      if (freexl_get_cell_value(raw, r, c, &cell) != FREEXL_OK) throw_damaged();
      switch (cell.type) {
        case FREEXL_CELL_INT:
          text = fmt::format("{}", cell.value.int_value);
          break;
        case FREEXL_CELL_DOUBLE:
          text = core::ingestion::number_text(cell.value.double_value);
          break;
        case FREEXL_CELL_DATE:
          // dates without a time of day are written like every other date: with 00:00:00
          text = core::ingestion::iso_date_text(cell.value.text_value ? cell.value.text_value : "");
          break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
          text = cell.value.text_value ? cell.value.text_value : "";
          break;
        default:
          continue;  // an empty cell
      }
      builder.set_cell(c, text);
    }
    builder.end_row();
  }
  return builder.finish();
}

}  // namespace vokmar::imports
