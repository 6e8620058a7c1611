#include "vokmar/imports/xls_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vokmar/core/ingestion/cell_text.h"
#include "vokmar/core/ingestion/errors.h"
#include "vokmar/imports/utf16_text.h"

namespace vokmar::imports {

using core::ingestion::SheetLimits;
using core::ingestion::SheetTable;
using core::ingestion::SheetTableBuilder;
using core::ingestion::SpreadsheetError;

namespace {

// The file is read whole into memory and every read below is checked against what is there: a
// damaged or hostile file ends with the one error below, never with a read outside the buffer or
// an endless walk.

[[noreturn]] void throw_damaged() { throw SpreadsheetError("File .xls non valido o danneggiato"); }

std::uint16_t u16_at(std::string_view s, std::size_t pos) {
  if (pos > s.size() || s.size() - pos < 2) throw_damaged();
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[pos]) | static_cast<unsigned char>(s[pos + 1]) << 8);
}

std::uint32_t u32_at(std::string_view s, std::size_t pos) {
  return static_cast<std::uint32_t>(u16_at(s, pos)) | static_cast<std::uint32_t>(u16_at(s, pos + 2)) << 16;
}

double f64_at(std::string_view s, std::size_t pos) {
  const std::uint64_t bits = static_cast<std::uint64_t>(u32_at(s, pos)) | static_cast<std::uint64_t>(u32_at(s, pos + 4)) << 32;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// --- the compound file: a small file system of fixed-size sectors chained by an allocation table ---

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::size_t kMiniSectorSize = 64;

class CompoundFile {
 public:
  explicit CompoundFile(std::string_view file) : file_(file) {
    static constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (file_.size() < 512 || file_.substr(0, 8) != kSignature) throw_damaged();
    const std::uint16_t shift = u16_at(file_, 0x1E);
    if (shift != 9 && shift != 12) throw_damaged();
    sector_size_ = std::size_t{1} << shift;
    if (u16_at(file_, 0x20) != 6) throw_damaged();
    // Sectors that start inside the file; a last sector cut short reads as zeros past the end.
    sector_count_ = (file_.size() - 1) / sector_size_;  // sector 0 starts after the header sector
    if (file_.size() <= sector_size_) sector_count_ = 0;
    read_fat();
    directory_ = read_chain(u32_at(file_, 0x30), std::nullopt);
    mini_cutoff_ = u32_at(file_, 0x38);
    mini_fat_start_ = u32_at(file_, 0x3C);
  }

  // The bytes of the workbook stream.
  std::string workbook() {
    if (directory_.size() < 128) throw_damaged();
    const std::size_t entries = directory_.size() / 128;
    std::optional<std::size_t> found;
    for (const char* wanted : {"workbook", "book"}) {
      for (std::size_t i = 0; i < entries && !found; ++i)
        if (entry_type(i) == 2 && entry_name_is(i, wanted)) found = i;
      if (found) break;
    }
    if (!found) throw_damaged();
    const std::uint64_t size = entry_size(*found);
    const std::uint32_t start = u32_at(directory_, *found * 128 + 0x74);
    if (size >= mini_cutoff_) return read_chain(start, size);
    // A small stream lives in mini sectors inside the root entry's stream.
    if (entry_type(0) != 5) throw_damaged();
    const std::string mini_stream = read_chain(u32_at(directory_, 0x74), entry_size(0));
    const std::string mini_fat_bytes = read_chain(mini_fat_start_, std::nullopt);
    std::vector<std::uint32_t> mini_fat(mini_fat_bytes.size() / 4);
    for (std::size_t i = 0; i < mini_fat.size(); ++i) mini_fat[i] = u32_at(mini_fat_bytes, i * 4);
    std::string out;
    std::uint32_t sector = start;
    std::vector<bool> seen(mini_fat.size());
    while (out.size() < size) {
      if (sector >= mini_fat.size() || seen[sector]) throw_damaged();
      seen[sector] = true;
      const std::size_t offset = std::size_t{sector} * kMiniSectorSize;
      if (offset >= mini_stream.size()) throw_damaged();
      const std::size_t n = std::min<std::size_t>({kMiniSectorSize, mini_stream.size() - offset, size - out.size()});
      out.append(mini_stream, offset, n);
      sector = mini_fat[sector];
    }
    return out;
  }

 private:
  // Appends sector `index` (or the part of it inside the file, padded with zeros).
  void append_sector(std::string& out, std::uint32_t index) const {
    if (index >= sector_count_) throw_damaged();
    const std::size_t offset = (std::size_t{index} + 1) * sector_size_;
    const std::size_t n = std::min(sector_size_, file_.size() - offset);
    out.append(file_.substr(offset, n));
    out.append(sector_size_ - n, '\0');
  }

  void read_fat() {
    // The sectors of the allocation table: 109 listed in the header, the rest in a chain of
    // list sectors whose last entry names the next one.
    std::vector<std::uint32_t> fat_sectors;
    const std::uint32_t declared = u32_at(file_, 0x2C);
    if (declared > sector_count_) throw_damaged();
    for (std::size_t i = 0; i < 109 && fat_sectors.size() < declared; ++i) fat_sectors.push_back(u32_at(file_, 0x4C + i * 4));
    std::uint32_t list = u32_at(file_, 0x44);
    std::vector<bool> seen(sector_count_);
    const std::size_t per_list = sector_size_ / 4 - 1;
    while (fat_sectors.size() < declared) {
      if (list >= sector_count_ || seen[list]) throw_damaged();
      seen[list] = true;
      std::string bytes;
      append_sector(bytes, list);
      for (std::size_t i = 0; i < per_list && fat_sectors.size() < declared; ++i) fat_sectors.push_back(u32_at(bytes, i * 4));
      list = u32_at(bytes, per_list * 4);
    }
    std::string bytes;
    bytes.reserve(fat_sectors.size() * sector_size_);
    for (std::uint32_t s : fat_sectors) append_sector(bytes, s);
    fat_.resize(bytes.size() / 4);
    for (std::size_t i = 0; i < fat_.size(); ++i) fat_[i] = u32_at(bytes, i * 4);
  }

  // The bytes of the chain starting at `start`: `size` of them, or the whole chain. A chain that
  // leaves the table, comes back to a sector it passed or ends short of `size` is damage.
  std::string read_chain(std::uint32_t start, std::optional<std::uint64_t> size) const {
    std::string out;
    if (size && *size > file_.size()) throw_damaged();
    std::uint32_t sector = start;
    std::vector<bool> seen(fat_.size());
    while (size ? out.size() < *size : sector != kEndOfChain) {
      if (sector >= fat_.size() || seen[sector]) throw_damaged();
      seen[sector] = true;
      append_sector(out, sector);
      sector = fat_[sector];
    }
    if (size) out.resize(static_cast<std::size_t>(*size));
    return out;
  }

  int entry_type(std::size_t i) const { return static_cast<unsigned char>(directory_[i * 128 + 0x42]); }

  std::uint64_t entry_size(std::size_t i) const {
    // Files with 512-byte sectors may leave junk in the high half.
    std::uint64_t size = u32_at(directory_, i * 128 + 0x78);
    if (sector_size_ != 512) size |= static_cast<std::uint64_t>(u32_at(directory_, i * 128 + 0x7C)) << 32;
    return size;
  }

  bool entry_name_is(std::size_t i, std::string_view wanted) const {
    const std::size_t bytes = u16_at(directory_, i * 128 + 0x40);
    if (bytes != (wanted.size() + 1) * 2) return false;
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      std::uint16_t unit = u16_at(directory_, i * 128 + k * 2);
      if (unit >= 'A' && unit <= 'Z') unit = static_cast<std::uint16_t>(unit - 'A' + 'a');
      if (unit != static_cast<unsigned char>(wanted[k])) return false;
    }
    return true;
  }

  std::string_view file_;
  std::size_t sector_size_ = 512;
  std::size_t sector_count_ = 0;
  std::vector<std::uint32_t> fat_;
  std::string directory_;
  std::uint32_t mini_cutoff_ = 4096;
  std::uint32_t mini_fat_start_ = kEndOfChain;
};

// --- the workbook stream: records of a type, a length and a body ---

enum : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kFilePass = 0x002F,
  kDateMode = 0x0022,
  kContinue = 0x003C,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kXf = 0x00E0,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kFormat = 0x041E,
  kBof = 0x0809,
};

struct Record {
  std::uint16_t type = 0;
  std::string_view body;
  std::size_t next = 0;  // offset of the following record
};

Record record_at(std::string_view stream, std::size_t pos) {
  Record r;
  r.type = u16_at(stream, pos);
  const std::uint16_t length = u16_at(stream, pos + 2);
  if (stream.size() - pos - 4 < length) throw_damaged();
  r.body = stream.substr(pos + 4, length);
  r.next = pos + 4 + length;
  return r;
}

// Reads across a record and the CONTINUE records after it. Characters of a string that runs over
// into a CONTINUE record go on after a fresh option byte (8- or 16-bit characters).
class PieceReader {
 public:
  explicit PieceReader(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}

  bool at_end() {
    skip_empty();
    return piece_ >= pieces_.size();
  }
  std::uint8_t u8() {
    skip_empty();
    if (piece_ >= pieces_.size()) throw_damaged();
    return static_cast<unsigned char>(pieces_[piece_][pos_++]);
  }
  std::uint16_t u16() {
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | u8() << 8);
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | static_cast<std::uint32_t>(u16()) << 16;
  }
  void skip(std::uint64_t n) {
    while (n > 0) {
      skip_empty();
      if (piece_ >= pieces_.size()) throw_damaged();
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, pieces_[piece_].size() - pos_));
      pos_ += step;
      n -= step;
    }
  }

  // A string of the shape count, option byte, [runs], [extension], characters, runs, extension.
  // `count_bytes` is the size of the count: 2, or 1 in sheet names.
  void unicode_string(std::string& out, int count_bytes) {
    const std::size_t count = count_bytes == 1 ? u8() : u16();
    std::uint8_t options = u8();
    const std::size_t runs = (options & 0x08) ? u16() : 0;
    const std::uint32_t extension = (options & 0x04) ? u32() : 0;
    Utf16Decoder decoder(out);
    for (std::size_t done = 0; done < count;) {
      if (pos_ >= piece_size()) {
        // the characters go on in the next piece, after an option byte of their own
        next_piece();
        if (piece_ >= pieces_.size()) throw_damaged();
        options = u8();
      }
      skip_empty();
      if (piece_ >= pieces_.size()) throw_damaged();
      const std::string_view piece = pieces_[piece_];
      const std::size_t width = (options & 0x01) ? 2 : 1;
      const std::size_t fit = std::min(count - done, (piece.size() - pos_) / width);
      if (fit == 0) throw_damaged();  // half a character at the end of a piece
      for (std::size_t k = 0; k < fit; ++k, pos_ += width)
        decoder.put(width == 2 ? u16_at(piece, pos_) : static_cast<unsigned char>(piece[pos_]));
      done += fit;
    }
    decoder.finish();
    skip(std::uint64_t{runs} * 4 + extension);
  }

 private:
  std::size_t piece_size() const { return piece_ < pieces_.size() ? pieces_[piece_].size() : 0; }
  void next_piece() {
    ++piece_;
    pos_ = 0;
  }
  void skip_empty() {
    while (piece_ < pieces_.size() && pos_ >= pieces_[piece_].size()) next_piece();
  }

  std::vector<std::string_view> pieces_;
  std::size_t piece_ = 0;
  std::size_t pos_ = 0;
};

// A record's body and the bodies of the CONTINUE records right after it; `next` is moved past them.
std::vector<std::string_view> with_continues(std::string_view stream, const Record& first, std::size_t& next) {
  std::vector<std::string_view> pieces{first.body};
  next = first.next;
  while (next < stream.size()) {
    const Record r = record_at(stream, next);
    if (r.type != kContinue) break;
    pieces.push_back(r.body);
    next = r.next;
  }
  return pieces;
}

struct Workbook {
  bool date1904 = false;
  std::vector<std::pair<int, std::string>> formats;  // custom number formats by id
  std::vector<bool> date_xfs;                         // per cell format: shows a date or time
  std::string sst_text;                               // the shared strings, one after another
  std::vector<std::size_t> sst_starts;                // where each shared string starts, plus the end
  std::optional<std::uint32_t> first_sheet;           // stream offset of the first worksheet
  std::size_t globals_end = 0;                        // offset of the record after the global part
};

// The global records, up to the end of the workbook part.
Workbook read_globals(std::string_view stream, const SheetLimits& limits) {
  Record bof = record_at(stream, 0);
  if (bof.type != kBof || u16_at(bof.body, 0) != 0x0600) throw_damaged();
  Workbook wb;
  std::vector<int> xf_formats;
  std::size_t pos = bof.next;
  while (true) {
    if (pos >= stream.size()) throw_damaged();
    const Record r = record_at(stream, pos);
    pos = r.next;
    switch (r.type) {
      case kEof: {
        for (int id : xf_formats) {
          std::string_view code;
          for (const auto& [fid, fcode] : wb.formats)
            if (fid == id) code = fcode;
          wb.date_xfs.push_back(core::ingestion::is_date_format(id, code));
        }
        if (wb.sst_starts.empty()) wb.sst_starts.push_back(0);
        wb.globals_end = pos;
        return wb;
      }
      case kFilePass:
        throw_damaged();  // encrypted: nothing can be read
      case kDateMode:
        wb.date1904 = u16_at(r.body, 0) == 1;
        break;
      case kFormat: {
        std::string code;
        PieceReader in({r.body.substr(std::min<std::size_t>(2, r.body.size()))});
        in.unicode_string(code, 2);
        wb.formats.emplace_back(u16_at(r.body, 0), std::move(code));
        break;
      }
      case kXf:
        xf_formats.push_back(u16_at(r.body, 2));
        break;
      case kBoundSheet:
        // the first worksheet (type 0) in the workbook's order of sheets
        if (!wb.first_sheet && r.body.size() >= 6 && static_cast<unsigned char>(r.body[5]) == 0)
          wb.first_sheet = u32_at(r.body, 0);
        break;
      case kSst: {
        if (!wb.sst_starts.empty()) throw_damaged();
        PieceReader in(with_continues(stream, r, pos));
        in.u32();
        const std::uint32_t unique = in.u32();
        wb.sst_starts.push_back(0);
        for (std::uint32_t i = 0; i < unique; ++i) {
          if (in.at_end()) break;  // fewer strings than declared: the rest are never used
          in.unicode_string(wb.sst_text, 2);
          if (wb.sst_text.size() > limits.max_text_bytes)
            throw SpreadsheetError(fmt::format("Il file è troppo grande (massimo {} MB di testo)", limits.max_text_bytes >> 20));
          wb.sst_starts.push_back(wb.sst_text.size());
        }
        break;
      }
      default:
        break;
    }
  }
}

// The value of a number stored in 30 bits: an integer or the high bits of a double, either
// possibly divided by 100.
double rk_value(std::uint32_t rk) {
  double value = 0;
  if (rk & 0x02) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 0x01) ? value / 100 : value;
}

std::string error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#N/A";
  }
}

struct CellText {
  std::uint16_t row;
  std::uint16_t column;
  std::uint32_t order;  // a later record for the same cell wins
  std::size_t start;    // in the sheet's text
  std::size_t size;
};

class SheetReader {
 public:
  SheetReader(const Workbook& wb, const SheetLimits& limits) : wb_(wb), limits_(limits) {}

  SheetTable read(std::string_view stream, std::size_t pos) {
    const Record bof = record_at(stream, pos);
    if (bof.type != kBof) throw_damaged();
    pos = bof.next;
    int depth = 0;  // inside a part embedded in the sheet (a chart), whose records are skipped
    while (true) {
      if (pos >= stream.size()) throw_damaged();
      const Record r = record_at(stream, pos);
      pos = r.next;
      if (r.type == kBof) {
        ++depth;
        continue;
      }
      if (r.type == kEof) {
        if (depth-- == 0) break;
        continue;
      }
      if (depth > 0) continue;
      cell_record(stream, r, pos);
    }
    return build();
  }

 private:
  void cell_record(std::string_view stream, const Record& r, std::size_t& pos) {
    const std::string_view b = r.body;
    switch (r.type) {
      case kLabelSst: {
        const std::uint32_t index = u32_at(b, 6);
        if (index + std::size_t{1} >= wb_.sst_starts.size()) throw_damaged();
        const std::size_t from = wb_.sst_starts[index], to = wb_.sst_starts[index + 1];
        add(u16_at(b, 0), u16_at(b, 2), std::string_view(wb_.sst_text).substr(from, to - from));
        break;
      }
      case kLabel: {
        scratch_.clear();
        PieceReader in({b.substr(std::min<std::size_t>(6, b.size()))});
        in.unicode_string(scratch_, 2);
        add(u16_at(b, 0), u16_at(b, 2), scratch_);
        break;
      }
      case kNumber:
        number(u16_at(b, 0), u16_at(b, 2), u16_at(b, 4), f64_at(b, 6));
        break;
      case kRk:
        number(u16_at(b, 0), u16_at(b, 2), u16_at(b, 4), rk_value(u32_at(b, 6)));
        break;
      case kMulRk: {
        if (b.size() < 6) throw_damaged();
        const std::uint16_t row = u16_at(b, 0), first = u16_at(b, 2);
        const std::size_t count = (b.size() - 6) / 6;
        for (std::size_t i = 0; i < count; ++i)
          number(row, static_cast<std::uint16_t>(first + i), u16_at(b, 4 + i * 6), rk_value(u32_at(b, 6 + i * 6)));
        break;
      }
      case kBoolErr: {
        if (b.size() < 8) throw_damaged();
        const auto value = static_cast<unsigned char>(b[6]);
        const bool is_error = b[7] != 0;
        add(u16_at(b, 0), u16_at(b, 2), is_error ? error_text(value) : (value ? "True" : "False"));
        break;
      }
      case kFormula:
        formula(stream, r, pos);
        break;
      default:
        break;
    }
  }

  // The cached result of a formula: a number, or a marked kind in the first byte with 0xFFFF in
  // the last two; a text result is in the STRING record that follows (after any records the
  // formula shares with others).
  void formula(std::string_view stream, const Record& r, std::size_t& pos) {
    const std::string_view b = r.body;
    const std::uint16_t row = u16_at(b, 0), column = u16_at(b, 2);
    if (u16_at(b, 12) != 0xFFFF) {
      number(row, column, u16_at(b, 4), f64_at(b, 6));
      return;
    }
    const auto kind = static_cast<unsigned char>(b[6]);
    const auto value = static_cast<unsigned char>(b[8]);
    switch (kind) {
      case 0: {
        std::size_t at = pos;
        while (at < stream.size()) {
          const Record next = record_at(stream, at);
          if (next.type == kString) {
            scratch_.clear();
            std::size_t after = 0;
            PieceReader in(with_continues(stream, next, after));
            in.unicode_string(scratch_, 2);
            add(row, column, scratch_);
            pos = after;
            return;
          }
          // shared and array formulas may stand between the formula and its text
          if (next.type != 0x04BC && next.type != 0x0221 && next.type != 0x0236) return;
          at = next.next;
        }
        return;
      }
      case 1:
        add(row, column, value ? "True" : "False");
        return;
      case 2:
        add(row, column, error_text(value));
        return;
      default:
        return;  // an empty text
    }
  }

  void number(std::uint16_t row, std::uint16_t column, std::uint16_t xf, double value) {
    if (xf < wb_.date_xfs.size() && wb_.date_xfs[xf]) {
      if (auto text = core::ingestion::serial_date_text(value, wb_.date1904)) {
        add(row, column, *text);
        return;
      }
    }
    add(row, column, core::ingestion::number_text(value));
  }

  void add(std::uint16_t row, std::uint16_t column, std::string_view text) {
    if (column >= limits_.max_columns)
      throw SpreadsheetError(fmt::format("Il file ha troppe colonne (massimo {})", limits_.max_columns));
    if (cells_.size() >= limits_.max_cells)
      throw SpreadsheetError(fmt::format("Il file ha troppe celle (massimo {})", limits_.max_cells));
    if (text_.size() + text.size() > limits_.max_text_bytes)
      throw SpreadsheetError(fmt::format("Il file è troppo grande (massimo {} MB di testo)", limits_.max_text_bytes >> 20));
    cells_.push_back({row, column, static_cast<std::uint32_t>(cells_.size()), text_.size(), text.size()});
    text_.append(text);
  }

  SheetTable build() {
    std::sort(cells_.begin(), cells_.end(), [](const CellText& a, const CellText& b) {
      return std::tie(a.row, a.column, a.order) < std::tie(b.row, b.column, b.order);
    });
    SheetTableBuilder builder(limits_);
    builder.take_header_from_first_row();
    const std::string_view text = text_;
    for (std::size_t i = 0; i < cells_.size();) {
      const std::uint16_t row = cells_[i].row;
      builder.begin_row();
      for (; i < cells_.size() && cells_[i].row == row; ++i)
        builder.set_cell(cells_[i].column, text.substr(cells_[i].start, cells_[i].size));
      builder.end_row();
    }
    return builder.finish();
  }

  const Workbook& wb_;
  const SheetLimits& limits_;
  std::vector<CellText> cells_;
  std::string text_;
  std::string scratch_;
};

// Where the first worksheet starts: where the sheet list says, when a part begins there, or else
// the first worksheet part after the global one.
std::size_t first_sheet_offset(std::string_view stream, const Workbook& wb) {
  constexpr std::uint16_t kWorksheetPart = 0x0010;
  if (wb.first_sheet && *wb.first_sheet < stream.size() && stream.size() - *wb.first_sheet >= 4) {
    const std::uint16_t length = u16_at(stream, *wb.first_sheet + 2);
    if (u16_at(stream, *wb.first_sheet) == kBof && stream.size() - *wb.first_sheet - 4 >= length) return *wb.first_sheet;
  }
  for (std::size_t pos = wb.globals_end; pos < stream.size();) {
    const Record r = record_at(stream, pos);
    if (r.type == kBof && r.body.size() >= 4 && u16_at(r.body, 2) == kWorksheetPart) return pos;
    pos = r.next;
  }
  throw_damaged();
}

}  // namespace

SheetTable read_xls(const std::string& path, const XlsOptions& options) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw SpreadsheetError("Impossibile aprire il file");
  if (size > options.max_file_bytes)
    throw SpreadsheetError(fmt::format("File troppo grande (massimo {} MB)", options.max_file_bytes >> 20));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SpreadsheetError("Impossibile aprire il file");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));

  return read_xls_bytes(bytes, options);
}

SheetTable read_xls_bytes(std::string_view bytes, const XlsOptions& options) {
  const std::string stream = CompoundFile(bytes).workbook();
  const Workbook wb = read_globals(stream, options.sheet);
  return SheetReader(wb, options.sheet).read(stream, first_sheet_offset(stream, wb));
}

}  // namespace vokmar::imports
