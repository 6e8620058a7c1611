/*
 * Turns the bytes of a delimited file into a SheetTable. read_csv_robust checks the size, reads
 * the file and brings its text to UTF-8; read_csv_text picks the separator and runs parse, a
 * single pass that feeds a SheetTableBuilder. A LayoutError from the first pass leads to a second
 * one with a comma, whereas a SpreadsheetError ends the reading at once.
 */
#include "vokmar/imports/csv_reader.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vokmar/core/ingestion/errors.h"
#include "vokmar/core/text/text.h"
#include "vokmar/imports/utf16_text.h"

namespace vokmar::imports {

using core::ingestion::SheetLimits;
using core::ingestion::SheetTable;
using core::ingestion::SheetTableBuilder;
using core::ingestion::SpreadsheetError;

namespace {

// The text does not fit the layout being tried.
struct LayoutError {
  // Dropped after the first reading; after the second it becomes the text of the SpreadsheetError.
  std::string message;
};

// Blanks go before the marks, so a blank that follows a mark survives: a mark followed by " Nome "
// gives " Nome".
std::string clean_header(std::string_view h) {
  auto s = core::text::strip(h);
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (s.starts_with(kBom)) s.remove_prefix(kBom.size());
  return std::string(s);
}

// The first record that is not blank becomes the header and fixes the number of columns for the
// rest. Shorter records are accepted, longer ones throw LayoutError.
SheetTable parse(std::string_view text, char sep, bool skip_spaces, const SheetLimits& limits) {
  SheetTableBuilder builder(limits);
  const std::size_t n = text.size();
  std::size_t pos = 0, line = 1;
  bool have_header = false;
  std::vector<std::optional<std::string>> header;
  std::string field;

  while (pos < n) {
    if (text[pos] == '\n' || text[pos] == '\r') {  // a blank line is no record
      if (text[pos] == '\r' && pos + 1 < n && text[pos + 1] == '\n') ++pos;
      ++pos;
      ++line;
      continue;
    }
    // Quoted fields may move `line` on, so messages name the line where the record began.
    const std::size_t record_line = line;
    std::size_t count = 0;
    bool too_many = false;
    if (have_header) builder.begin_row();
    while (true) {
      field.clear();
      if (skip_spaces)
        while (pos < n && text[pos] == ' ') ++pos;
      if (pos < n && text[pos] == '"') {
        ++pos;
        // Each round copies up to the next quote. If another quote follows, one is added and the
        // search goes on; otherwise the field's quoted part is over.
        while (true) {
          auto close = text.find('"', pos);
          if (close == std::string_view::npos)
            throw LayoutError{fmt::format("File CSV non valido: virgolette non chiuse alla riga {}", record_line)};
          auto piece = text.substr(pos, close - pos);
          for (char c : piece)
            if (c == '\n') ++line;
          field.append(piece);
          pos = close + 1;
          if (pos < n && text[pos] == '"') {
            field += '"';
            ++pos;
            continue;
          }
          // `pos` is now past the closing quote, and what stands before the next separator still
          // joins the field: "x,y"z reads as x,yz.
          break;
        }
      }
      while (pos < n && text[pos] != sep && text[pos] != '\n' && text[pos] != '\r') field += text[pos++];
      std::size_t index = count++;
      if (!have_header) {
        // Tested before the push, so exactly max_columns headers pass. Being a SpreadsheetError,
        // it prevents a second reading.
        if (header.size() >= limits.max_columns)
          throw SpreadsheetError(fmt::format("Il file ha troppe colonne (massimo {})", limits.max_columns));
        header.push_back(field.empty() ? std::nullopt : std::optional<std::string>(field));
      } else {
        if (count > header.size()) {
          too_many = true;  // counted to the end of the record for the message
        } else {
          builder.set_cell(index, field);
        }
      }
      // A separator at the very end of the text still opens one more, empty field.
      if (pos < n && text[pos] == sep) {
        ++pos;
        continue;
      }
      if (pos < n) {
        if (text[pos] == '\r' && pos + 1 < n && text[pos + 1] == '\n') ++pos;
        ++pos;
        ++line;
      }
      break;
    }
    if (!have_header) {
      for (auto& h : header)
        if (h) h = clean_header(*h);
      builder.set_headers(header);
      have_header = true;
    } else {
      if (too_many)
        throw LayoutError{fmt::format("File CSV non valido: attesi {} campi alla riga {}, trovati {}",
                                      header.size(), record_line, count)};
      builder.end_row();
    }
  }
  if (!have_header) throw SpreadsheetError("File CSV vuoto");
  return builder.finish();
}

// Each ISO-8859-1 byte equals its code point, so 0xE0 becomes U+00E0, two bytes in UTF-8.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char b : bytes) core::text::append_utf8(out, b);
  return out;
}

}  // namespace

// Rank decides, not frequency: one comma outweighs many semicolons.
char detect_separator(std::string_view first_line) noexcept {
  for (char sep : {',', '\t', ';'})
    if (first_line.find(sep) != std::string_view::npos) return sep;
  return ',';
}

SheetTable read_csv_text(std::string_view text, const SheetLimits& limits) {
  auto eol = text.find_first_of("\r\n");
  char sep = detect_separator(text.substr(0, eol));
  try {
    return parse(text, sep, true, limits);
  } catch (const LayoutError&) {
  }
  // Starts afresh with its own builder. For "A;B" followed by "1;2;3", the first reading finds 3
  // fields for 2 headers; this one finds a single column holding "1;2;3".
  try {
    return parse(text, ',', false, limits);
  } catch (const LayoutError& e) {
    throw SpreadsheetError(e.message);
  }
}

SheetTable read_csv_robust(const std::string& p, const CsvOptions& options) {
  std::error_code ec;
  auto size = std::filesystem::file_size(p, ec);
  if (ec) throw SpreadsheetError("Impossibile aprire il file");
  if (size > options.max_file_bytes)
    throw SpreadsheetError(fmt::format("File troppo grande (massimo {} MB)", options.max_file_bytes >> 20));
  std::ifstream in(p, std::ios::binary);
  if (!in) throw SpreadsheetError("Impossibile aprire il file");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Keeps what was really read, in case the file shrank after its size was taken.
  bytes.resize(static_cast<std::size_t>(in.gcount()));

  // A file saved as "Unicode text" is UTF-16 and starts with its byte-order mark.
  const std::string_view view = bytes;
  if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
    const bool big_endian = view[0] == '\xFE';
    return read_csv_text(utf16_bytes_to_utf8(view.substr(2), big_endian), options.sheet);
  }
  // "utf-8-sig" first, then "latin-1", which decodes every byte.
  std::string_view utf8 = bytes;
  if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
  if (core::text::is_valid_utf8(utf8)) return read_csv_text(utf8, options.sheet);
  // Decodes `bytes`, not `utf8`, so a leading mark stays as three characters.
  return read_csv_text(latin1_to_utf8(bytes), options.sheet);
}

}  // namespace vokmar::imports
