#pragma once
// Recognising the columns of a prospects file: the known header names, the shape of a column's
// values, and the mapping suggested to the operator before an import.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/ingestion/sheet_table.h"

namespace vokmar::core::ingestion {

// A mapping from column header (exactly as the table gives it) to prospect field, in the order
// its entries were made.
using ColumnMap = std::vector<std::pair<std::string, std::string>>;

// The field of `header` in `map`, if the map has an entry for it (the first one).
const std::string* find_field(const ColumnMap& map, std::string_view header) noexcept;

// Known header names (in normal form) and the field each one names.
extern const std::vector<std::pair<std::string_view, std::string_view>> DEFAULT_COLUMN_MAP;
// The field of a header's normal form in DEFAULT_COLUMN_MAP, if any.
std::optional<std::string_view> default_field(std::string_view normal_form) noexcept;

// Header normal form: trimmed, lower-cased, each pair of spaces made one in a single pass.
std::string normalize_col_name(std::string_view col);
// True when the header's normal form begins with "unnamed:" (a column whose header cell was empty).
bool is_unnamed_header(std::string_view col);

// The field that the values of one column look like: "email", "full_name", "category",
// "company_name", or nothing.
std::optional<std::string> detect_column_type(const std::vector<Cell>& series);

// The suggested mapping of the table's columns: by header name and by the operator's own entries
// first, then by content. Logs "ingestion.suggest_mapping".
ColumnMap suggest_mapping(const SheetTable& df, const std::optional<ColumnMap>& manual_map = std::nullopt);

}  // namespace vokmar::core::ingestion
