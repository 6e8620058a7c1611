#pragma once
// Turning the rows of a prospects file into records of prospect fields with a confirmed column
// mapping, and the category filter of an import.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/ingestion/column_detection.h"
#include "vokmar/core/ingestion/sheet_table.h"

namespace vokmar::core::ingestion {

// The fields without which a row is not imported.
extern const std::vector<std::string_view> REQUIRED_FIELDS;

// The row as the file held it: every header of the table with the cell's text exactly as read,
// or the empty text for a missing cell. The headers are shared by all rows of one file.
struct RawRowData {
  std::shared_ptr<const std::vector<std::string>> headers;
  std::vector<std::string> values;

  std::size_t size() const noexcept { return values.size(); }
  const std::string& header(std::size_t i) const { return (*headers)[i]; }
};

// One row of a file after column mapping.
struct MappedRow {
  // Prospect fields in the order they were first set: `full_name`, `email`, `company_name`,
  // `category` are always present; other fields when a column was mapped to them.
  std::vector<std::pair<std::string, std::string>> fields;
  RawRowData raw_row_data;
  // Why the row was turned away (`_reject_reason`); only on rejected rows.
  std::optional<std::string> reject_reason;

  const std::string* find(std::string_view field) const noexcept;
  // The field's text, or the empty text when the row lacks it.
  const std::string& get(std::string_view field) const noexcept;
  void set(std::string_view field, std::string value);
};

// Rows to import and rows turned away, each of the latter with its reason.
struct ValidationResult {
  std::vector<MappedRow> valid;
  std::vector<MappedRow> rejected;
  std::size_t n_valid = 0;
  std::size_t n_rejected = 0;
};

// The check of e-mail addresses and repeated rows that an import runs on the mapped rows.
using RowValidator = std::function<ValidationResult(std::vector<MappedRow>)>;

// Maps every row of the table; rows without a full name or an e-mail address are dropped.
// Logs "ingestion.excel.mapped".
std::vector<MappedRow> apply_column_map(const SheetTable& df,
                                        const std::optional<ColumnMap>& column_map = std::nullopt);

// Keeps the rows whose category is one of `category_filter` (compared in lower case; an absent
// or empty filter keeps every row), validates the kept rows with `validate`, and adds the rows
// set aside, with "categoria esclusa: " and their category, after the rows validation rejected.
ValidationResult filter_and_validate(std::vector<MappedRow> rows,
                                     const std::optional<std::vector<std::string>>& category_filter,
                                     const RowValidator& validate);

}  // namespace vokmar::core::ingestion
