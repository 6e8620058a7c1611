/*
 * Column resolution happens once per table, and its result is then applied to every row: cells are
 * trimmed, name parts are joined, required fields are checked, and the row is either returned or
 * dropped with a debug log entry. Category filtering is a separate step over finished records. It
 * passes the matching rows to a validator supplied by the caller and appends the others to
 * whatever that validator rejected. Rows are moved from stage to stage, so text needed from a row
 * has to be taken before the row is handed on.
 */
#include "vokmar/core/ingestion/column_mapping.h"

#include <algorithm>

#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::ingestion {

const std::vector<std::string_view> REQUIRED_FIELDS = {"full_name", "email"};

const std::string* MappedRow::find(std::string_view field) const noexcept {
  for (const auto& [k, v] : fields)
    if (k == field) return &v;
  return nullptr;
}

// The shared static empty string lets a reference be returned even when the field is absent. A
// reference to a present field points into `fields`, so a later `set` can change or invalidate it.
const std::string& MappedRow::get(std::string_view field) const noexcept {
  static const std::string empty;
  const std::string* v = find(field);
  return v ? *v : empty;
}

// Overwriting keeps the field's original position, so the order of `fields` reflects first
// assignment.
void MappedRow::set(std::string_view field, std::string value) {
  for (auto& [k, v] : fields) {
    if (k == field) {
      v = std::move(value);
      return;
    }
  }
  fields.emplace_back(std::string(field), std::move(value));
}

namespace {

struct MappedColumn {
  std::size_t index;
  std::string field;
};

std::string trimmed_cell(const SheetTable& df, std::size_t row, std::size_t column) {
  auto cell = df.cell(row, column);
  return cell ? std::string(text::strip(*cell)) : std::string();
}

}  // namespace

std::vector<MappedRow> apply_column_map(const SheetTable& df, const std::optional<ColumnMap>& column_map) {
  const auto& headers = df.headers();
  std::vector<MappedColumn> resolved;
  std::optional<std::size_t> first_name, last_name;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    std::string normal = normalize_col_name(headers[i]);
    // This check precedes the lookup in the column map, so a column with such a header is skipped
    // even when the map names a field for it.
    if (normal.starts_with("unnamed:")) continue;
    std::string field;
    const std::string* given = column_map ? find_field(*column_map, headers[i]) : nullptr;
    // A non-empty entry of the column map wins. An empty one counts as no entry, and the header
    // falls back to the default table.
    if (given && !given->empty()) {
      field = *given;
    } else if (auto known = default_field(normal)) {
      field = std::string(*known);
    } else {
      continue;
    }
    // The test is on the normalised header, not on the field it resolved to, and the first column
    // of each kind wins.
    if (normal == "nome" && !first_name) first_name = i;
    if (normal == "cognome" && !last_name) last_name = i;
    resolved.push_back({i, std::move(field)});
  }
  // Joining needs both columns; with only one of them, names come from the columns mapped to
  // full_name.
  const bool joined_name = first_name && last_name;
  auto shared_headers = std::make_shared<const std::vector<std::string>>(headers);

  std::vector<MappedRow> rows;
  for (std::size_t r = 0; r < df.row_count(); ++r) {
    MappedRow record;
    if (joined_name) {
      // A missing half leaves a stray space that the strip removes: "Ugo" with no surname gives
      // "Ugo " and then "Ugo".
      std::string full = trimmed_cell(df, r, *first_name) + " " + trimmed_cell(df, r, *last_name);
      record.set("full_name", std::string(text::strip(full)));
    }
    for (const auto& column : resolved) {
      // The joined name is already set, so other full_name columns must not be appended to it.
      if (column.field == "full_name" && joined_name) continue;
      std::string value = trimmed_cell(df, r, column.index);
      // Only full_name accumulates over several columns. For other fields the last column wins,
      // even with an empty cell.
      const std::string* previous = column.field == "full_name" ? record.find("full_name") : nullptr;
      if (previous) {
        record.set("full_name", std::string(text::strip(*previous + " " + value)));
      } else {
        record.set(column.field, std::move(value));
      }
    }
    record.raw_row_data.headers = shared_headers;
    record.raw_row_data.values.reserve(headers.size());
    for (std::size_t c = 0; c < headers.size(); ++c) {
      auto cell = df.cell(r, c);
      record.raw_row_data.values.emplace_back(cell ? std::string(*cell) : std::string());
    }

    log::List missing;
    // Cells were trimmed beforehand, so a cell of blanks counts as missing here.
    for (auto field : REQUIRED_FIELDS)
      if (record.get(field).empty()) missing.emplace_back(field);
    if (!missing.empty()) {
      log::debug("ingestion.excel.row_skipped", {{"reason", "missing fields: " + log::repr(missing)}});
      continue;
    }
    // Testing with `find` avoids overwriting a value that a mapped column has already supplied.
    if (!record.find("company_name")) record.set("company_name", "");
    if (!record.find("category")) record.set("category", "");
    rows.push_back(std::move(record));
  }
  log::info("ingestion.excel.mapped", {{"rows", rows.size()}});
  return rows;
}

ValidationResult filter_and_validate(std::vector<MappedRow> rows,
                                     const std::optional<std::vector<std::string>>& category_filter,
                                     const RowValidator& validate) {
  std::vector<MappedRow> set_aside;
  if (category_filter && !category_filter->empty()) {
    std::vector<std::string> wanted;
    for (const auto& entry : *category_filter) wanted.push_back(text::lower(entry));
    std::vector<MappedRow> kept;
    for (auto& row : rows) {
      const std::string& category = row.get("category");
      if (std::find(wanted.begin(), wanted.end(), text::lower(category)) != wanted.end()) {
        kept.push_back(std::move(row));
      } else {
        // `category` refers to text inside `row`, so the reason must be built before the row is
        // moved.
        row.reject_reason = "categoria esclusa: " + category;
        set_aside.push_back(std::move(row));
      }
    }
    log::info("ingestion.excel.category_filter", {{"kept", kept.size()}, {"skipped", set_aside.size()}});
    rows = std::move(kept);
  }
  ValidationResult result = validate(std::move(rows));
  // The validator counted only the rows it received, so the rows set aside are added to its total.
  result.n_rejected += set_aside.size();
  for (auto& row : set_aside) result.rejected.push_back(std::move(row));
  return result;
}

}  // namespace vokmar::core::ingestion
