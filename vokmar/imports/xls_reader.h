#pragma once
// Reader of legacy binary workbooks (.xls): the first worksheet, its first non-blank row as
// headers, every cell as text in the same forms as the Office Open XML reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/core/ingestion/sheet_table.h"

namespace vokmar::imports {

struct XlsOptions {
  core::ingestion::SheetLimits sheet;
  std::uintmax_t max_file_bytes = 256u << 20;
};

core::ingestion::SheetTable read_xls(const std::string& path, const XlsOptions& options = {});

// The same for a file's bytes already in memory (`max_file_bytes` is not applied).
core::ingestion::SheetTable read_xls_bytes(std::string_view bytes, const XlsOptions& options = {});

}  // namespace vokmar::imports
