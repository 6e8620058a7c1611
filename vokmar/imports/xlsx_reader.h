#pragma once
// Reader of Office Open XML workbooks (.xlsx, .xlsm): the first worksheet in the workbook's
// order, its first non-blank row as headers, every cell as text (see
// vokmar/core/ingestion/cell_text.h for numbers, booleans and dates).
//
// The worksheet is streamed from the archive through expat and never held whole. A large one is
// cut at row boundaries into pieces parsed on several threads and joined in order; a piece that
// does not parse on its own sends the whole worksheet through a single parser instead, so the
// result never depends on where the cuts fell.

#include <cstddef>
#include <string>
#include <string_view>

#include "vokmar/core/ingestion/sheet_table.h"
#include "vokmar/imports/zip_archive.h"

namespace vokmar::imports {

struct XlsxOptions {
  core::ingestion::SheetLimits sheet;
  ZipLimits zip;
  std::size_t threads = 0;                    // 0: chosen from the processors available
  std::size_t piece_bytes = std::size_t{256} << 10;  // worksheet XML per parallel piece
};

// `kind` is the extension named in errors (".xlsx" or ".xlsm").
core::ingestion::SheetTable read_xlsx(const std::string& path, std::string_view kind,
                                      const XlsxOptions& options = {});

}  // namespace vokmar::imports
