#pragma once
// A read prospects file: text headers and rows of text cells, each cell a text or missing.
//
// Cell texts live in one arena of large blocks and each cell is one 64-bit handle, so a table of
// a hundred thousand rows costs little more than its text. Tables are built once by
// SheetTableBuilder and then only read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::ingestion {

// One cell: its text, or nothing when the cell is missing.
using Cell = std::optional<std::string_view>;

inline bool is_missing(const Cell& cell) noexcept { return !cell.has_value(); }

// Bounds on what one file may hold; beyond them reading stops with a SpreadsheetError.
struct SheetLimits {
  std::size_t max_rows = 1'048'576;        // data rows, blank ones not counted
  std::size_t max_columns = 16'384;
  std::size_t max_cells = 20'000'000;      // stored cells, the missing ones inside rows included
  std::size_t max_text_bytes = 256u << 20;  // all cell texts together
};

class SheetTable {
 public:
  SheetTable();
  // A table from plain values (headers are taken as they are: unique, one per column).
  SheetTable(std::vector<std::string> headers,
             const std::vector<std::vector<std::optional<std::string>>>& rows);

  const std::vector<std::string>& headers() const noexcept { return headers_; }
  std::size_t column_count() const noexcept { return headers_.size(); }
  std::size_t row_count() const noexcept { return row_starts_.size() - 1; }

  // The cell of `row` in `column` (both zero-based and in range).
  Cell cell(std::size_t row, std::size_t column) const noexcept;
  // The position of the column with this header, if any.
  std::optional<std::size_t> column_index(std::string_view header) const noexcept;
  // The cells of one column in row order.
  std::vector<Cell> column_values(std::size_t column) const;
  // The first `n` rows (all of them when there are fewer).
  SheetTable head(std::size_t n) const;
  // Plain copy of the rows (every row has one value per column).
  std::vector<std::vector<std::optional<std::string>>> plain_rows() const;

 private:
  friend class SheetTableBuilder;
  struct Arena;

  std::vector<std::string> headers_;
  std::vector<std::uint64_t> cells_;       // row after row, each row up to its last present cell
  std::vector<std::size_t> row_starts_;    // index into cells_ of each row, plus the end
  std::shared_ptr<const Arena> arena_;
};

// Builds a table row by row. Rows whose cells are all missing are dropped; an empty text is a
// missing cell. The header row is either given (set_headers) or taken from the first row that is
// not blank (take_header_from_first_row).
class SheetTableBuilder {
 public:
  explicit SheetTableBuilder(SheetLimits limits = {});
  ~SheetTableBuilder();
  SheetTableBuilder(const SheetTableBuilder&) = delete;
  SheetTableBuilder& operator=(const SheetTableBuilder&) = delete;

  // Raw header cells in column order; missing or empty ones become "Unnamed: N".
  void set_headers(const std::vector<std::optional<std::string>>& raw);
  void take_header_from_first_row();

  void begin_row();
  // Sets a cell of the current row; columns left out are missing, a column set twice keeps the
  // later text.
  void set_cell(std::size_t column, std::string_view text);
  void end_row();

  // Headers get their final form: one per column (the widest row decides the number of
  // columns), empty ones named "Unnamed: N", repeated ones made unique with ".1", ".2", ...
  SheetTable finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The unique form of a list of headers: a repeated header gets ".1", ".2", ... (the first
// suffix that makes it unique); a missing or empty one is "Unnamed: " and its position.
std::vector<std::string> finish_headers(const std::vector<std::optional<std::string>>& raw,
                                        std::size_t column_count);

}  // namespace vokmar::core::ingestion
