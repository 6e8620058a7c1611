/*
 * Stores a sheet as one flat list of 64-bit cell handles, an index of row starts and an arena
 * holding the text bytes. A SheetTableBuilder is fed row by row: begin_row, then set_cell, then
 * end_row, and finish moves its contents into a SheetTable. Limits are enforced while cells and
 * rows arrive, so an oversized file stops with a SpreadsheetError part way. Cells are read as
 * views into the arena, which tables made by head share.
 */
#include "vokmar/core/ingestion/sheet_table.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "vokmar/core/ingestion/errors.h"

namespace vokmar::core::ingestion {

// A cell handle packs the block (20 bits), the offset in it (20 bits) and the length (24 bits);
// all ones is a missing cell.
namespace {
// No real handle can equal this value: at most 2^20 - 1 blocks exist, so the highest block index
// is 2^20 - 2 and the block bits are never all ones.
constexpr std::uint64_t kMissing = ~std::uint64_t{0};
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::size_t kMaxCellBytes = (std::size_t{1} << 24) - 1;
constexpr std::size_t kMaxBlocks = (std::size_t{1} << 20) - 1;

// Each part must fit its bits, as nothing is masked here. Block 1, offset 5 and length 3 give 2^44
// + 5 * 2^24 + 3.
std::uint64_t pack(std::size_t block, std::size_t offset, std::size_t length) {
  return (std::uint64_t{block} << 44) | (std::uint64_t{offset} << 24) | std::uint64_t{length};
}
}  // namespace

// Append-only text store. Blocks are never resized or freed while the arena lives, so views from
// get stay valid even when the vector of blocks grows.
struct SheetTable::Arena {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::unique_ptr<char[]>> blocks;
  std::size_t current = kNone;  // the block that small texts fill
  std::size_t used = 0;         // bytes used in it
  std::size_t total = 0;

  // Callers pass only non-empty texts, which keeps every offset below 2^20 and so within its 20
  // bits.
  std::uint64_t add(std::string_view text) {
    if (text.size() > kMaxCellBytes) throw SpreadsheetError("Il file contiene una cella troppo lunga");
    if (blocks.size() >= kMaxBlocks) throw SpreadsheetError("Il file è troppo grande");
    total += text.size();
    // Above 262,144 bytes. `current` is left alone, so later small texts go on filling the block
    // they were using.
    if (text.size() > kBlockSize / 4) {  // a long text gets a block of its own
      blocks.push_back(std::unique_ptr<char[]>(new char[text.size()]));
      std::memcpy(blocks.back().get(), text.data(), text.size());
      return pack(blocks.size() - 1, 0, text.size());
    }
    // A text is never split. With 1,000,000 bytes used, 48,576 remain, so a text of 50,000 opens a
    // new block and the rest of the old one stays unused.
    if (current == kNone || kBlockSize - used < text.size()) {
      blocks.push_back(std::unique_ptr<char[]>(new char[kBlockSize]));
      current = blocks.size() - 1;
      used = 0;
    }
    std::memcpy(blocks[current].get() + used, text.data(), text.size());
    auto handle = pack(current, used, text.size());
    used += text.size();
    return handle;
  }

  // The handle must come from this same arena and must not be kMissing; neither is checked here.
  std::string_view get(std::uint64_t handle) const noexcept {
    auto block = static_cast<std::size_t>(handle >> 44);
    auto offset = static_cast<std::size_t>((handle >> 24) & 0xFFFFF);
    auto length = static_cast<std::size_t>(handle & 0xFFFFFF);
    return {blocks[block].get() + offset, length};
  }
};

// The leading 0 means that row r spans row_starts_[r] to row_starts_[r + 1], with one entry more
// than there are rows.
SheetTable::SheetTable() : row_starts_{0}, arena_(std::make_shared<Arena>()) {}

SheetTable::SheetTable(std::vector<std::string> headers,
                       const std::vector<std::vector<std::optional<std::string>>>& rows)
    : SheetTable() {
  auto arena = std::make_shared<Arena>();
  for (const auto& row : rows) {
    // The width ends at the last non-empty cell: {"", "b", ""} is stored as two handles, a missing
    // one and "b". A row without text keeps its place with width 0.
    std::size_t width = 0;
    for (std::size_t c = 0; c < row.size(); ++c)
      if (row[c] && !row[c]->empty()) width = c + 1;
    for (std::size_t c = 0; c < width; ++c)
      cells_.push_back(row[c] && !row[c]->empty() ? arena->add(*row[c]) : kMissing);
    row_starts_.push_back(cells_.size());
  }
  headers_ = std::move(headers);
  arena_ = std::move(arena);
}

// The row must exist, as it is not checked. A column past the stored width reads as missing, since
// trailing blanks are not stored. The returned view lasts as long as the arena.
Cell SheetTable::cell(std::size_t row, std::size_t column) const noexcept {
  std::size_t start = row_starts_[row];
  std::size_t width = row_starts_[row + 1] - start;
  if (column >= width) return std::nullopt;
  std::uint64_t handle = cells_[start + column];
  if (handle == kMissing) return std::nullopt;
  return arena_->get(handle);
}

std::optional<std::size_t> SheetTable::column_index(std::string_view header) const noexcept {
  for (std::size_t i = 0; i < headers_.size(); ++i)
    if (headers_[i] == header) return i;
  return std::nullopt;
}

std::vector<Cell> SheetTable::column_values(std::size_t column) const {
  std::vector<Cell> values;
  values.reserve(row_count());
  for (std::size_t r = 0; r < row_count(); ++r) values.push_back(cell(r, column));
  return values;
}

// Copies the headers and the handles of the first n rows but shares the arena, so no text is
// copied and all of it stays in memory while either table lives.
SheetTable SheetTable::head(std::size_t n) const {
  SheetTable out;
  out.headers_ = headers_;
  n = std::min(n, row_count());
  out.cells_.assign(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(row_starts_[n]));
  out.row_starts_.assign(row_starts_.begin(), row_starts_.begin() + static_cast<std::ptrdiff_t>(n + 1));
  out.arena_ = arena_;
  return out;
}

// Makes owned copies and pads short rows with missing cells up to column_count().
std::vector<std::vector<std::optional<std::string>>> SheetTable::plain_rows() const {
  std::vector<std::vector<std::optional<std::string>>> rows;
  rows.reserve(row_count());
  for (std::size_t r = 0; r < row_count(); ++r) {
    auto& row = rows.emplace_back();
    row.reserve(column_count());
    for (std::size_t c = 0; c < column_count(); ++c) {
      auto v = cell(r, c);
      row.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
    }
  }
  return rows;
}

std::vector<std::string> finish_headers(const std::vector<std::optional<std::string>>& raw,
                                        std::size_t column_count) {
  std::vector<std::string> headers;
  headers.reserve(column_count);
  std::unordered_set<std::string> taken;
  for (std::size_t i = 0; i < column_count; ++i) {
    std::string base = i < raw.size() && raw[i] && !raw[i]->empty() ? *raw[i] : fmt::format("Unnamed: {}", i);
    std::string name = base;
    // The suffix grows until the name is free, also against names produced earlier: "a", "a",
    // "a.1" become "a", "a.1", "a.1.1".
    for (std::size_t k = 1; taken.count(name) != 0; ++k) name = fmt::format("{}.{}", base, k);
    taken.insert(name);
    headers.push_back(std::move(name));
  }
  return headers;
}

struct SheetTableBuilder::Impl {
  SheetLimits limits;
  std::shared_ptr<SheetTable::Arena> arena = std::make_shared<SheetTable::Arena>();
  std::vector<std::uint64_t> cells;
  std::vector<std::size_t> row_starts{0};
  std::size_t row_begin = 0;  // index in cells of the current row
  std::size_t width = 0;      // widest row so far
  bool header_from_first_row = false;
  bool have_header = false;
  std::vector<std::optional<std::string>> raw_headers;

  void check_cells() const {
    if (cells.size() > limits.max_cells)
      throw SpreadsheetError(fmt::format("Il file ha troppe celle (massimo {})", limits.max_cells));
  }
};

SheetTableBuilder::SheetTableBuilder(SheetLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
}
SheetTableBuilder::~SheetTableBuilder() = default;

// Once headers are given here, have_header keeps end_row from taking a row as the header, even
// when take_header_from_first_row was called.
void SheetTableBuilder::set_headers(const std::vector<std::optional<std::string>>& raw) {
  if (raw.size() > impl_->limits.max_columns)
    throw SpreadsheetError(fmt::format("Il file ha troppe colonne (massimo {})", impl_->limits.max_columns));
  impl_->raw_headers = raw;
  impl_->have_header = true;
}

void SheetTableBuilder::take_header_from_first_row() { impl_->header_from_first_row = true; }

void SheetTableBuilder::begin_row() { impl_->row_begin = impl_->cells.size(); }

// Columns may come in any order. With two cells in the row, column 4 adds two missing cells and
// then the text, making the width 5. Writing a column again replaces its handle, but the earlier
// text stays in the arena and still counts towards the text limit.
void SheetTableBuilder::set_cell(std::size_t column, std::string_view text) {
  auto& d = *impl_;
  if (text.empty()) return;
  if (column >= d.limits.max_columns)
    throw SpreadsheetError(fmt::format("Il file ha troppe colonne (massimo {})", d.limits.max_columns));
  std::size_t row_width = d.cells.size() - d.row_begin;
  if (column < row_width) {
    d.cells[d.row_begin + column] = d.arena->add(text);
  } else {
    d.cells.resize(d.row_begin + column, kMissing);
    d.cells.push_back(d.arena->add(text));
    // Only this branch lengthens the list, so only here can the cell limit be passed; the missing
    // cells used as filling count too.
    d.check_cells();
  }
  if (d.arena->total > d.limits.max_text_bytes)
    throw SpreadsheetError(fmt::format("Il file è troppo grande (massimo {} MB di testo)",
                                       d.limits.max_text_bytes >> 20));
}

void SheetTableBuilder::end_row() {
  auto& d = *impl_;
  std::size_t row_width = d.cells.size() - d.row_begin;
  if (row_width == 0) return;  // blank row: dropped
  if (d.header_from_first_row && !d.have_header) {
    d.raw_headers.clear();
    for (std::size_t c = 0; c < row_width; ++c) {
      auto h = d.cells[d.row_begin + c];
      d.raw_headers.push_back(h == kMissing ? std::nullopt : std::optional<std::string>(d.arena->get(h)));
    }
    // Removes the header's handles so that the first data row starts at the same index. The names
    // were copied out above.
    d.cells.resize(d.row_begin);
    d.have_header = true;
    return;
  }
  // row_starts holds one entry more than the rows stored, so with a limit of 2 the third data row
  // throws. Blank rows and the header row have returned before this point and do not count.
  if (d.row_starts.size() > d.limits.max_rows)
    throw SpreadsheetError(fmt::format("Il file ha troppe righe (massimo {})", d.limits.max_rows));
  d.width = std::max(d.width, row_width);
  d.row_starts.push_back(d.cells.size());
}

SheetTable SheetTableBuilder::finish() {
  auto& d = *impl_;
  SheetTable table;
  // Covers both mismatches: headers beyond the widest row are kept, and data columns beyond the
  // headers get "Unnamed" names.
  std::size_t columns = std::max(d.width, d.raw_headers.size());
  table.headers_ = finish_headers(d.raw_headers, columns);
  table.cells_ = std::move(d.cells);
  table.row_starts_ = std::move(d.row_starts);
  table.arena_ = std::move(d.arena);
  // The old Impl has given its arena away, so a new one takes its place and a later set_cell does
  // not meet a null pointer.
  impl_ = std::make_unique<Impl>();
  return table;
}

}  // namespace vokmar::core::ingestion
