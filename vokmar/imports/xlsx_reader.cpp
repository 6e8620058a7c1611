/*
 * Turns the first worksheet of a zipped workbook into a table of texts. read_xlsx follows the
 * package relationships to the workbook and then to the worksheet, and loads shared strings and
 * date styles in full before reading rows, because cells are resolved to text as they stream past.
 * SheetHandler reads rows and cells and writes them to a RowSink, which either feeds the table
 * builder directly or buffers a piece parsed on a worker thread. Buffered pieces are replayed in
 * the order they were cut. A piece that fails to parse raises ParallelFallback, and one parser
 * then rereads the worksheet from its start.
 */
#include "vokmar/imports/xlsx_reader.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vokmar/core/ingestion/cell_text.h"
#include "vokmar/core/ingestion/errors.h"
#include "vokmar/core/text/text.h"
#include "vokmar/imports/xml_stream.h"

namespace vokmar::imports {

using core::ingestion::SheetLimits;
using core::ingestion::SheetTable;
using core::ingestion::SheetTableBuilder;
using core::ingestion::SpreadsheetError;

namespace {

// Bounds of the parts other than the worksheet, which are held whole while reading.
constexpr std::uint64_t kSmallPartBytes = 16u << 20;
constexpr std::uint64_t kSharedStringsBytes = 256u << 20;

// --- package structure -------------------------------------------------------------------------

struct Relationship {
  std::string id, type, target;
};

class RelsHandler final : public XmlHandler {
 public:
  std::vector<Relationship> rels;
  void start(const char* local, const char** attrs) override {
    if (std::strcmp(local, "Relationship") != 0) return;
    const char* mode = find_attribute(attrs, "TargetMode");
    // An external target points outside the package, while the targets kept here are later
    // resolved to part names in the archive.
    if (mode && std::strcmp(mode, "External") == 0) return;
    const char* id = find_attribute(attrs, "Id");
    const char* type = find_attribute(attrs, "Type");
    const char* target = find_attribute(attrs, "Target");
    if (id && type && target) rels.push_back({id, type, target});
  }
  void end(const char*) override {}
  void text(const char*, std::size_t) override {}
};

// Compares only the last path segment, so the namespace in front of it does not matter. The slash
// test makes the match cover a whole segment: "a/worksheet" passes for "worksheet", while
// "a/myworksheet" and a bare "worksheet" do not.
bool type_is(const std::string& type, std::string_view last_segment) {
  return type.size() > last_segment.size() && type.ends_with(last_segment) &&
         type[type.size() - last_segment.size() - 1] == '/';
}

// A relationship target resolved against the directory of the part that holds it.
std::string resolve(std::string_view base_dir, std::string_view target) {
  // A leading slash makes the target count from the package root, so base_dir is ignored and the
  // slash dropped.
  std::string joined = target.starts_with('/') ? std::string(target.substr(1)) : std::string(base_dir) + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  // With base "xl/" and target "./worksheets/../worksheets/sheet2.xml" the parts become xl,
  // worksheets; ".." removes the second, and the rest is added to give "xl/worksheets/sheet2.xml".
  while (start <= joined.size()) {
    auto slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(start, slash - start);
    if (part == "..") {
      // A ".." with nothing left to remove is ignored, so the result cannot climb above the
      // package root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Keeps the trailing slash so that resolve can append a target directly: "xl/workbook.xml" gives
// "xl/", and a name without a slash gives an empty directory.
std::string dir_of(std::string_view part) {
  auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", where the package format keeps that part's
// relationships.
std::string rels_of(std::string_view part) {
  auto slash = part.rfind('/');
  std::string_view name = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return dir_of(part) + "_rels/" + std::string(name) + ".rels";
}

std::vector<Relationship> read_rels(const ZipArchive& zip, const std::string& name) {
  RelsHandler handler;
  // An absent relationships part yields an empty list, not an error; read_xlsx decides whether
  // something it needs is then lacking.
  if (zip.has(name)) parse_entry(zip, name, handler, kSmallPartBytes);
  return handler.rels;
}

class WorkbookHandler final : public XmlHandler {
 public:
  bool date1904 = false;
  std::vector<std::string> sheet_ids;  // relationship ids of the sheets, in the workbook's order
  void start(const char* local, const char** attrs) override {
    if (std::strcmp(local, "workbookPr") == 0) {
      const char* v = find_attribute(attrs, "date1904");
      date1904 = v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
    } else if (std::strcmp(local, "sheet") == 0) {
      // This is the relationship id (r:id in the file), which read_xlsx looks up in the workbook's
      // relationships. The separate sheetId attribute is not used.
      const char* id = find_attribute(attrs, "id");
      sheet_ids.emplace_back(id ? id : "");
    }
  }
  void end(const char*) override {}
  void text(const char*, std::size_t) override {}
};

// Which cell formats show numbers as dates (by position in the workbook's cell formats).
class StylesHandler final : public XmlHandler {
 public:
  std::vector<std::pair<int, std::string>> custom_formats;
  std::vector<int> cell_format_ids;
  void start(const char* local, const char** attrs) override {
    if (std::strcmp(local, "cellXfs") == 0) {
      in_cell_xfs_ = true;
    } else if (std::strcmp(local, "numFmt") == 0) {
      const char* id = find_attribute(attrs, "numFmtId");
      const char* code = find_attribute(attrs, "formatCode");
      if (id && code) custom_formats.emplace_back(std::atoi(id), code);
    } else if (in_cell_xfs_ && std::strcmp(local, "xf") == 0) {
      const char* id = find_attribute(attrs, "numFmtId");
      // An xf without numFmtId still gets an entry, since skipping it would move the position of
      // those after it.
      cell_format_ids.push_back(id ? std::atoi(id) : 0);
    }
  }
  void end(const char* local) override {
    if (std::strcmp(local, "cellXfs") == 0) in_cell_xfs_ = false;
  }
  void text(const char*, std::size_t) override {}

  // Call this once the styles part is parsed. It gives one flag per cell format, so a cell tests
  // its style by index. An id with no custom format is passed with an empty code; if an id is
  // defined twice, the last code wins because the inner loop runs on.
  std::vector<bool> date_styles() const {
    std::vector<bool> out;
    for (int id : cell_format_ids) {
      std::string_view code;
      for (const auto& [fid, fcode] : custom_formats)
        if (fid == id) code = fcode;
      out.push_back(core::ingestion::is_date_format(id, code));
    }
    return out;
  }

 private:
  bool in_cell_xfs_ = false;
};

// Texts may carry characters escaped as _xHHHH_ (how the format stores control characters).
void unescape_xstring(std::string& s) {
  if (s.find("_x") == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // An escape is seven characters long, so i + 6 must still lie inside the string. In "_x000D_"
    // the digits stand at i + 2 to i + 5, and the whole becomes one carriage return.
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 6, value, 16);
      // All four digits must have been used. For "_x00G0_" from_chars stops early, and the text is
      // then copied as it stands, one character at a time.
      if (ec == std::errc() && end == s.data() + i + 6) {
        core::text::append_utf8(out, static_cast<char32_t>(value));
        i += 7;
        continue;
      }
    }
    out += s[i++];
  }
  s = std::move(out);
}

// --- shared strings ----------------------------------------------------------------------------

struct SharedStrings {
  std::string blob;
  // Offset just past each text in blob, where the texts lie back to back. The texts "ab", "" and
  // "c" give blob "abc" and ends 2, 2, 3, so at(1) is an empty view at offset 2.
  std::vector<std::size_t> ends;
  std::size_t size() const noexcept { return ends.size(); }
  // The caller must make sure that i < size(). The view points into blob, so it holds only while
  // blob is unchanged; the strings are complete before the worksheet is read.
  std::string_view at(std::size_t i) const noexcept {
    std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(blob).substr(begin, ends[i] - begin);
  }
};

// <si> holds one text: a <t>, or rich-text runs <r><t>..</t></r>; phonetic hints (<rPh>) are
// not part of the text.
class SharedStringsHandler final : public XmlHandler {
 public:
  explicit SharedStringsHandler(SharedStrings& out) : out_(out) {}
  void start(const char* local, const char**) override {
    if (std::strcmp(local, "si") == 0) {
      in_si_ = true;
      current_.clear();
    } else if (in_si_ && std::strcmp(local, "rPh") == 0) {
      ++phonetic_;
    } else if (in_si_ && phonetic_ == 0 && std::strcmp(local, "t") == 0) {
      in_t_ = true;
    }
  }
  void end(const char* local) override {
    if (std::strcmp(local, "t") == 0) {
      in_t_ = false;
    } else if (std::strcmp(local, "rPh") == 0) {
      if (phonetic_ > 0) --phonetic_;
    } else if (std::strcmp(local, "si") == 0) {
      // Unescaping waits until the runs of the item are joined. An empty <si> still adds an end
      // offset, because cells refer to texts by position.
      unescape_xstring(current_);
      out_.blob += current_;
      out_.ends.push_back(out_.blob.size());
      in_si_ = false;
    }
  }
  void text(const char* data, std::size_t length) override {
    // The parser may deliver one text in several calls, so each call appends.
    if (in_t_) current_.append(data, length);
  }

 private:
  SharedStrings& out_;
  std::string current_;
  bool in_si_ = false, in_t_ = false;
  int phonetic_ = 0;
};

// --- worksheet ---------------------------------------------------------------------------------

// Where the rows of a worksheet go.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void begin_row() = 0;
  virtual void cell(std::size_t column, std::string_view text) = 0;
  virtual void end_row() = 0;
};

class BuilderSink final : public RowSink {
 public:
  explicit BuilderSink(SheetTableBuilder& b) : b_(b) {}
  void begin_row() override { b_.begin_row(); }
  void cell(std::size_t column, std::string_view text) override { b_.set_cell(column, text); }
  void end_row() override { b_.end_row(); }

 private:
  SheetTableBuilder& b_;
};

// The rows of one piece, kept until they are added to the table in order.
class PieceSink final : public RowSink {
 public:
  // Shares the column field with real cells. No column can equal it while max_columns is at most
  // UINT32_MAX, since begin_cell refuses columns at or past that limit.
  static constexpr std::uint32_t kEndOfRow = UINT32_MAX;
  struct Item {
    std::uint32_t column;  // kEndOfRow ends a row
    std::uint32_t length;
  };
  PieceSink(std::atomic<std::size_t>& text_budget, std::size_t max_text)
      : budget_(text_budget), max_text_(max_text) {}
  // Nothing is recorded here: replay opens a row at the start and after each end marker.
  void begin_row() override {}
  void cell(std::size_t column, std::string_view text) override {
    // An empty text is not stored, so replay leaves that cell unset.
    if (text.empty()) return;
    // fetch_add returns the total before this text, so its size is added again for the comparison.
    // The counter is shared by the pieces of one worksheet and is not lowered after a replay, so
    // it bounds the text of the whole worksheet and not just of the pieces in flight.
    if (text.size() > UINT32_MAX - 1 || budget_.fetch_add(text.size()) + text.size() > max_text_)
      throw SpreadsheetError(fmt::format("Il file è troppo grande (massimo {} MB di testo)", max_text_ >> 20));
    items_.push_back({static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(text.size())});
    text_ += text;
  }
  void end_row() override { items_.push_back({kEndOfRow, 0}); }

  // Called by the thread that owns the builder once the worker has finished, so neither side needs
  // a lock. Texts are found by a running offset, which relies on items_ and text_ having grown
  // together: cells of lengths 2 and 1 are read at offsets 0 and 2.
  void replay(SheetTableBuilder& b) const {
    std::size_t offset = 0;
    b.begin_row();
    for (const auto& item : items_) {
      if (item.column == kEndOfRow) {
        b.end_row();
        b.begin_row();
        continue;
      }
      b.set_cell(item.column, std::string_view(text_).substr(offset, item.length));
      offset += item.length;
    }
  }

 private:
  std::atomic<std::size_t>& budget_;
  std::size_t max_text_;
  std::vector<Item> items_;
  std::string text_;
};

// Borrowed data that the worker threads read at the same time without a lock. It must be complete
// before the first handler is made, stay unchanged, and outlive them.
struct SheetContext {
  const SharedStrings* strings;
  const std::vector<bool>* date_styles;
  bool date1904;
  std::size_t max_columns;
  std::string_view kind;
};

// Reads rows and cells of <sheetData>. Rows are taken in document order (the row numbers a file
// gives do not matter: blank rows are dropped anyway); a cell without a reference takes the
// column after the previous cell of its row.
class SheetHandler final : public XmlHandler {
 public:
  // `inside_sheet_data`: the document's root stands for <sheetData> (a piece of the worksheet).
  SheetHandler(const SheetContext& ctx, RowSink& sink, bool inside_sheet_data)
      : ctx_(ctx), sink_(sink) {
    if (inside_sheet_data) sheet_data_depth_ = 1;
  }

  // True when the parser stands directly inside <sheetData> (where a piece may begin).
  bool at_row_level() const noexcept { return sheet_data_depth_ > 0 && depth_ == sheet_data_depth_ && !in_row_; }

  void start(const char* local, const char** attrs) override {
    // Counted before the early return, for ignored elements too, because end() lowers the depth
    // for each of them.
    ++depth_;
    if (sheet_data_depth_ <= 0) {
      if (sheet_data_depth_ == 0 && depth_ == 2 && std::strcmp(local, "sheetData") == 0)
        sheet_data_depth_ = depth_;
      return;
    }
    // Inside <sheetData> a relative depth of 1 is a row, 2 a cell, and 3 a cell's <v> or <is>.
    // Checking depth as well as name keeps equal names nested elsewhere from being taken for
    // these.
    int rel = depth_ - sheet_data_depth_;
    if (rel == 1) {
      if (std::strcmp(local, "row") == 0) {
        in_row_ = true;
        next_column_ = 0;
        sink_.begin_row();
      }
    } else if (rel == 2 && in_row_ && std::strcmp(local, "c") == 0) {
      begin_cell(attrs);
    } else if (in_cell_) {
      if (rel == 3 && std::strcmp(local, "v") == 0) {
        // capture_ names the buffer that text() appends to. A formula's <f> sets none, so its
        // source is dropped and only the stored value is read.
        capture_ = &value_;
      } else if (rel == 3 && std::strcmp(local, "is") == 0) {
        in_inline_ = true;
        has_inline_ = true;
      } else if (in_inline_ && std::strcmp(local, "rPh") == 0) {
        ++phonetic_;
      } else if (in_inline_ && phonetic_ == 0 && std::strcmp(local, "t") == 0) {
        capture_ = &inline_;
      }
    }
  }

  void end(const char* local) override {
    if (sheet_data_depth_ <= 0) {
      --depth_;
      return;
    }
    int rel = depth_ - sheet_data_depth_;
    if (rel == 0) {
      // From -1 on, start() ignores whatever follows, and at_row_level() is false. The root of a
      // piece has depth 1 and is left alone.
      if (sheet_data_depth_ > 1) sheet_data_depth_ = -1;  // a worksheet has one <sheetData>
    } else if (rel == 1 && in_row_) {
      in_row_ = false;
      sink_.end_row();
    } else if (rel == 2 && in_cell_) {
      end_cell();
    } else if (in_cell_) {
      if (std::strcmp(local, "v") == 0 || std::strcmp(local, "t") == 0) capture_ = nullptr;
      if (std::strcmp(local, "rPh") == 0 && phonetic_ > 0) --phonetic_;
      if (rel == 3 && std::strcmp(local, "is") == 0) in_inline_ = false;
    }
    --depth_;
  }

  void text(const char* data, std::size_t length) override {
    if (capture_) capture_->append(data, length);
  }

 private:
  void begin_cell(const char** attrs) {
    in_cell_ = true;
    type_ = 'n';
    style_ = 0;
    column_ = next_column_;
    value_.clear();
    inline_.clear();
    has_inline_ = false;
    // Attributes come as name, value, name, value, then a null pointer, hence the step of two. The
    // values set above stand for attributes that are absent.
    for (const char** a = attrs; a[0]; a += 2) {
      const char* name = local_name(a[0]);
      if (name[0] == 'r' && name[1] == 0) {
        column_ = column_of(a[1]);
      } else if (name[0] == 't' && name[1] == 0) {
        type_ = type_code(a[1]);
      } else if (name[0] == 's' && name[1] == 0) {
        style_ = std::strtoul(a[1], nullptr, 10);
      }
    }
    // Checked after the loop, so it covers both a column given by reference and one counted on
    // from the previous cell.
    if (column_ >= ctx_.max_columns)
      throw SpreadsheetError(fmt::format("Il file ha troppe colonne (massimo {})", ctx_.max_columns));
    next_column_ = column_ + 1;
  }

  static char type_code(const char* t) {
    if (std::strcmp(t, "s") == 0) return 's';
    if (std::strcmp(t, "inlineStr") == 0) return 'i';
    if (std::strcmp(t, "str") == 0) return 'f';
    if (std::strcmp(t, "b") == 0) return 'b';
    if (std::strcmp(t, "e") == 0) return 'e';
    if (std::strcmp(t, "d") == 0) return 'd';
    return 'n';
  }

  // Zero-based column of a reference such as "C7"; the current position when it has no letters.
  std::size_t column_of(const char* ref) const {
    // Letters are digits from 1 to 26, and the final subtraction makes the result zero-based: "C7"
    // gives 3 - 1 = 2, and "AA1" gives 1 * 26 + 1 - 1 = 26.
    std::size_t column = 0;
    int letters = 0;
    for (; *ref; ++ref) {
      char c = *ref;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c < 'A' || c > 'Z') break;
      // The largest value four letters can give is 475254, for "ZZZZ", so the product cannot
      // overflow however long the reference is.
      if (++letters > 4)
        throw SpreadsheetError(fmt::format("Il file ha troppe colonne (massimo {})", ctx_.max_columns));
      column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
    }
    return letters == 0 ? next_column_ : column - 1;
  }

  void end_cell() {
    // Reset before the switch, since its cases return early and the next cell must not inherit an
    // open capture.
    in_cell_ = false;
    capture_ = nullptr;
    in_inline_ = false;
    phonetic_ = 0;
    switch (type_) {
      case 's': {
        if (value_.empty()) return;
        std::size_t index = 0;
        auto v = core::text::strip(value_);
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
        // The whole stripped value must be an index within the table, because SharedStrings::at
        // does no range check itself.
        if (ec != std::errc() || end != v.data() + v.size() || index >= ctx_.strings->size())
          throw_damaged(ctx_.kind);
        sink_.cell(column_, ctx_.strings->at(index));
        return;
      }
      case 'i':
      case 'f': {
        // The element that was present decides where the text is, not the type: <is> wins over <v>
        // for both types.
        std::string& s = has_inline_ ? inline_ : value_;
        unescape_xstring(s);
        sink_.cell(column_, s);
        return;
      }
      case 'b':
        if (value_ == "1") sink_.cell(column_, "True");
        else if (value_ == "0") sink_.cell(column_, "False");
        else sink_.cell(column_, value_);
        return;
      case 'e':
        sink_.cell(column_, value_);
        return;
      case 'd':
        if (!value_.empty()) sink_.cell(column_, core::ingestion::iso_date_text(value_));
        return;
      default:
        break;
    }
    if (value_.empty()) {
      if (has_inline_) sink_.cell(column_, inline_);
      return;
    }
    if (style_ < ctx_.date_styles->size() && (*ctx_.date_styles)[style_]) {
      double serial = 0;
      auto v = core::text::strip(value_);
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), serial);
      if (ec == std::errc() && end == v.data() + v.size()) {
        // With a date style, 45306.4375 becomes "2024-01-15 10:30:00", as 0.4375 of a day is 10.5
        // hours. If the value is not a number or no date text comes back, the cell falls through
        // to number_text and is kept.
        if (auto text = core::ingestion::serial_date_text(serial, ctx_.date1904)) {
          sink_.cell(column_, *text);
          return;
        }
      }
    }
    sink_.cell(column_, core::ingestion::number_text(value_));
  }

  const SheetContext& ctx_;
  RowSink& sink_;
  int depth_ = 0;
  int sheet_data_depth_ = 0;  // 0: not reached yet, -1: closed
  bool in_row_ = false, in_cell_ = false, in_inline_ = false, has_inline_ = false;
  int phonetic_ = 0;
  std::size_t next_column_ = 0, column_ = 0, style_ = 0;
  char type_ = 'n';
  std::string value_, inline_;
  std::string* capture_ = nullptr;
};

// Reads the worksheet with one parser.
void read_sheet_sequential(const ZipArchive& zip, const std::string& name, const SheetContext& ctx,
                           SheetTableBuilder& builder) {
  BuilderSink sink(builder);
  SheetHandler handler(ctx, sink, false);
  parse_entry(zip, name, handler);
}

// A piece of the worksheet: whole <row> elements, parsed on its own under a stand-in root.
void parse_piece(const std::string& xml, const SheetContext& ctx, PieceSink& sink) {
  SheetHandler handler(ctx, sink, true);
  XmlParser parser(handler);
  static constexpr std::string_view kOpen = "<piece>", kClose = "</piece>";
  parser.feed(kOpen.data(), kOpen.size(), false);
  parser.feed(xml.data(), xml.size(), false);
  // The last feed is marked final, so an element or comment left open by a cut is reported as a
  // syntax error.
  parser.feed(kClose.data(), kClose.size(), true);
}

// Start of a <row> element at `pos` (the tag name followed by a blank, '>' or '/').
bool row_tag_at(std::string_view s, std::size_t pos) {
  // The character after the name is needed to tell <row> from a longer name such as <rowBreaks>,
  // so a tag at the very end of the text does not count yet.
  if (s.compare(pos, 4, "<row") != 0 || pos + 4 >= s.size()) return false;
  char c = s[pos + 4];
  return c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t find_row_tag(std::string_view s, std::size_t from) {
  while (true) {
    auto pos = s.find("<row", from);
    if (pos == std::string_view::npos || pos + 4 >= s.size()) return std::string_view::npos;
    if (row_tag_at(s, pos)) return pos;
    from = pos + 1;
  }
}

// Searches backwards and returns the last row tag at or after min_pos. Each failed candidate
// lowers `from`, which ends the loop.
std::size_t rfind_row_tag(std::string_view s, std::size_t min_pos) {
  std::size_t from = s.size();
  while (from > min_pos) {
    auto pos = s.rfind("<row", from - 1);
    if (pos == std::string_view::npos || pos < min_pos) return std::string_view::npos;
    if (row_tag_at(s, pos)) return pos;
    if (pos == 0) return std::string_view::npos;
    from = pos;
  }
  return std::string_view::npos;
}

// Tells read_xlsx to start over with one parser. It does not mean that the file is damaged.
class ParallelFallback : public std::exception {};

// Reads the worksheet in pieces on several threads. The part before the first row and the part
// from </sheetData> on go through one parser that checks the document around the pieces; the
// pieces go to worker threads and their rows are added to the table in order.
void read_sheet_parallel(const ZipArchive& zip, const std::string& name, const SheetContext& ctx,
                         SheetTableBuilder& builder, const XlsxOptions& options, std::size_t threads) {
  // This sink writes straight into the table. If no "<row" tag is found, as with prefixed names
  // such as <x:row>, the loop stays in the head phase and the outer parser delivers the rows
  // itself.
  BuilderSink outer_sink(builder);
  SheetHandler outer(ctx, outer_sink, false);
  XmlParser outer_parser(outer);
  auto reader = zip.open(name);

  // Declared before in_flight and so destroyed after it: the destructors of these futures wait for
  // workers that still use the counter.
  std::atomic<std::size_t> text_budget{0};
  std::deque<std::future<std::unique_ptr<PieceSink>>> in_flight;
  auto collect_oldest = [&] {
    auto oldest = std::move(in_flight.front());
    in_flight.pop_front();
    auto piece = oldest.get();  // rethrows a worker's failure
    piece->replay(builder);
  };
  auto dispatch = [&](std::string xml) {
    // At most `threads` pieces are in flight. Waiting for the oldest one limits the memory held
    // and keeps the rows in document order.
    if (in_flight.size() >= threads) collect_oldest();
    in_flight.push_back(std::async(std::launch::async, [&ctx, &text_budget, &options, xml = std::move(xml)] {
      auto sink = std::make_unique<PieceSink>(text_budget, options.sheet.max_text_bytes);
      try {
        parse_piece(xml, ctx, *sink);
      } catch (const XmlSyntaxError&) {
        // The cut may have fallen inside a comment or character data, so a syntax error here says
        // nothing certain about the file.
        throw ParallelFallback();
      }
      return sink;
    }));
  };

  enum class Phase { head, body, tail } phase = Phase::head;
  std::string pending;
  std::size_t scanned = 0;  // in the body: pending is searched for </sheetData> from here
  std::vector<char> buffer(256 * 1024);
  try {
    while (true) {
      std::size_t n = reader.read(buffer.data(), buffer.size());
      bool last = n == 0;
      if (phase == Phase::tail) {
        outer_parser.feed(buffer.data(), n, last);
        if (last) break;
        continue;
      }
      pending.append(buffer.data(), n);
      if (phase == Phase::head) {
        auto pos = find_row_tag(pending, 0);
        if (pos == std::string::npos) {
          // keep a few bytes: a tag may straddle two reads
          std::size_t keep = last ? 0 : std::min<std::size_t>(pending.size(), 8);
          // A "<row" whose next byte has not arrived is not found yet; it lies in the last four
          // bytes, within the eight kept. On the last read nothing is held back.
          outer_parser.feed(pending.data(), pending.size() - keep, last);
          pending.erase(0, pending.size() - keep);
          if (last) break;
          continue;
        }
        outer_parser.feed(pending.data(), pos, false);
        pending.erase(0, pos);
        // Cut only where the document stands directly inside <sheetData>, and only in UTF-8.
        std::string enc = core::text::lower(outer_parser.declared_encoding());
        // A piece starts without the XML declaration, so its parser would read the bytes as UTF-8
        // whatever the document declared. The tag searches also compare single bytes.
        if (!outer.at_row_level() || !(enc.empty() || enc == "utf-8")) throw ParallelFallback();
        phase = Phase::body;
        scanned = 0;
      }
      // body
      auto close = pending.find("</sheetData", scanned > 12 ? scanned - 12 : 0);
      if (close != std::string::npos) {
        if (close > 0) dispatch(pending.substr(0, close));
        outer_parser.feed(pending.data() + close, pending.size() - close, last);
        pending.clear();
        phase = Phase::tail;
        if (last) break;
        continue;
      }
      // The next search starts 12 bytes before this point, enough for the 11 characters of
      // "</sheetData" to be split between two reads.
      scanned = pending.size();
      if (last) throw_damaged(ctx.kind);  // the worksheet ends inside <sheetData>
      if (pending.size() >= options.piece_bytes) {
        // pending begins with a row tag, so searching from 1 avoids an empty piece. The last row,
        // perhaps incomplete, stays for the next piece; if it is the only one, more is read first.
        auto cut = rfind_row_tag(pending, 1);
        if (cut != std::string::npos) {
          dispatch(pending.substr(0, cut));
          pending.erase(0, cut);
          scanned = pending.size();
        }
      }
    }
    while (!in_flight.empty()) collect_oldest();
  } catch (const XmlSyntaxError&) {
    // Workers hold references to locals and to the caller's data, so they must end before this
    // function is left. The futures still queued can be waited on, because collect_oldest removes
    // one before calling get().
    for (auto& f : in_flight) f.wait();
    throw_damaged(ctx.kind);
  } catch (...) {
    for (auto& f : in_flight) f.wait();
    throw;
  }
}

std::size_t thread_count(const XlsxOptions& options) {
  if (options.threads > 0) return options.threads;
  std::size_t hw = std::thread::hardware_concurrency();
  // Half the processors, between 1 and 6: 16 give 6, 8 give 4, and 2 give 1, which means the
  // sequential path.
  return std::clamp<std::size_t>(hw == 0 ? 1 : hw / 2, 1, 6);
}

}  // namespace

SheetTable read_xlsx(const std::string& path, std::string_view kind, const XlsxOptions& options) {
  ZipArchive zip(path, std::string(kind), options.zip);

  // The workbook part, named by the package relationships.
  std::string workbook_part = "xl/workbook.xml";
  for (const auto& rel : read_rels(zip, "_rels/.rels"))
    if (type_is(rel.type, "officeDocument")) workbook_part = resolve("", rel.target);
  if (!zip.has(workbook_part)) throw_damaged(kind);

  WorkbookHandler workbook;
  parse_entry(zip, workbook_part, workbook, kSmallPartBytes);
  auto workbook_rels = read_rels(zip, rels_of(workbook_part));
  std::string base = dir_of(workbook_part);

  // The first worksheet in the workbook's order (chart sheets are not worksheets).
  std::optional<std::string> sheet_part;
  // The outer loop follows the workbook, so the order of the relationships does not matter. An id
  // that leads to another type, such as a chart sheet, is passed over.
  for (const auto& id : workbook.sheet_ids) {
    for (const auto& rel : workbook_rels) {
      if (rel.id == id && type_is(rel.type, "worksheet")) {
        sheet_part = resolve(base, rel.target);
        break;
      }
    }
    if (sheet_part) break;
  }
  if (!sheet_part || !zip.has(*sheet_part)) throw_damaged(kind);

  SharedStrings strings;
  std::vector<bool> date_styles;
  // Both parts may be absent. Without shared strings a non-empty cell of type "s" is refused as
  // out of range; without styles no number is read as a date.
  for (const auto& rel : workbook_rels) {
    std::string part = resolve(base, rel.target);
    if (type_is(rel.type, "sharedStrings") && zip.has(part)) {
      SharedStringsHandler handler(strings);
      parse_entry(zip, part, handler, kSharedStringsBytes);
    } else if (type_is(rel.type, "styles") && zip.has(part)) {
      StylesHandler handler;
      parse_entry(zip, part, handler, kSmallPartBytes);
      date_styles = handler.date_styles();
    }
  }

  SheetContext ctx{&strings, &date_styles, workbook.date1904, options.sheet.max_columns, kind};
  SheetTableBuilder builder(options.sheet);
  builder.take_header_from_first_row();
  std::size_t threads = thread_count(options);
  if (threads > 1) {
    try {
      read_sheet_parallel(zip, *sheet_part, ctx, builder, options, threads);
      return builder.finish();
    } catch (const ParallelFallback&) {
      builder.finish();  // discard what the pieces gave
      // The first builder may already hold rows from pieces that did parse, so the second reading
      // needs an empty one.
      SheetTableBuilder fresh(options.sheet);
      fresh.take_header_from_first_row();
      read_sheet_sequential(zip, *sheet_part, ctx, fresh);
      return fresh.finish();
    }
  }
  read_sheet_sequential(zip, *sheet_part, ctx, builder);
  return builder.finish();
}

}  // namespace vokmar::imports
