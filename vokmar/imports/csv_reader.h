#pragma once
// Reader of delimited text files (.csv) as exported by spreadsheet programs in any locale.
//
// The file is decoded as UTF-8 (a leading byte-order mark is dropped) or, when it is not valid
// UTF-8, as ISO-8859-1; a file starting with a UTF-16 byte-order mark (little- or big-endian, as
// "Unicode text" is saved) is decoded as UTF-16. The separator is the first of comma, tab and semicolon found in the first
// line (a comma when the line holds none of them: a one-column file), and blanks right after a
// separator are skipped. Fields may be quoted with double quotes, holding separators, line breaks
// and doubled quotes. A file that does not fit that layout (a row with more fields than the
// header line, a quote left open) is read once more with the comma and without skipping blanks.
//
// Only an empty field is a missing cell: texts such as "NA" or "null" stay texts (they may be a
// name or a company). Headers are trimmed and stripped of leading byte-order marks.

#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/core/ingestion/sheet_table.h"

namespace vokmar::imports {

struct CsvOptions {
  core::ingestion::SheetLimits sheet;
  std::uintmax_t max_file_bytes = 256u << 20;
};

core::ingestion::SheetTable read_csv_robust(const std::string& p, const CsvOptions& options = {});

// The separator for a file whose first line is `first_line`.
char detect_separator(std::string_view first_line) noexcept;

// Reads decoded text (exposed for tests).
core::ingestion::SheetTable read_csv_text(std::string_view text, const core::ingestion::SheetLimits& limits = {});

}  // namespace vokmar::imports
