/*
 * Reads a multipart/form-data body chunk by chunk and pushes each part's headers and data to a
 * sink. feed() appends the chunk to buffer_, run() steps through the states from preamble to
 * headers to data and back to headers until the closing delimiter, and feed() then drops what was
 * consumed up to pos_. The free functions turn header text into PartHeaders; multipart_boundary()
 * shares their header parser and yields the boundary the parser is built with. Once a body has
 * failed the parser stays failed, and finish() tells whether the closing delimiter was reached.
 */
#include "vokmar/http/multipart.h"

#include <algorithm>
#include <map>

#include "vokmar/core/text/text.h"

namespace vokmar::http {
namespace {

constexpr std::string_view kCrlf = "\r\n";
// Blanks allowed between a delimiter and its line end. An unfinished delimiter line stays in
// buffer_, so without this cap a run of blanks would pile up there.
constexpr std::size_t kMaxPadding = 256;

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  // The size check comes first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) noexcept {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// --- header values: `type; name=value; name="quoted value"` ---

struct Param {
  std::string name;  // lower case
  std::string value;
};

struct HeaderValue {
  std::string type;  // lower case
  std::vector<Param> params;
};

// Used by the functions that have no parser at hand. When one of them runs inside feed(), the
// catch block there marks the body as failed.
[[noreturn]] void malformed(const std::string& what) { throw MultipartMalformed(what); }

// A quoted string starting at s[pos] == '"'. A backslash escapes a following quote or backslash;
// any other backslash stands for itself (browsers send Windows paths unescaped).
std::string read_quoted(std::string_view s, std::size_t& pos) {
  std::string out;
  ++pos;
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == '"') {
      ++pos;
      return out;
    }
    // The bound check keeps a backslash at the very end from reading past the value. In C:\dati
    // the backslash precedes a d, so it is kept as text.
    if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '"' || s[pos + 1] == '\\')) {
      out.push_back(s[pos + 1]);
      pos += 2;
      continue;
    }
    out.push_back(c);
    ++pos;
  }
  malformed("unterminated quoted parameter value");
}

HeaderValue parse_header_value(std::string_view v) {
  HeaderValue out;
  // Without a ';' pos is npos: the substr below then takes the whole value as the type and the
  // loop is skipped.
  std::size_t pos = v.find(';');
  out.type = ascii_lower(trim_blanks(v.substr(0, pos)));
  while (pos != std::string_view::npos && pos < v.size()) {
    ++pos;  // past ';'
    while (pos < v.size() && is_blank(v[pos])) ++pos;
    if (pos == v.size()) break;  // a trailing ';'
    const std::size_t eq = v.find('=', pos);
    const std::size_t semi = v.find(';', pos);
    // The '=' has to come before the next ';'. In `filename; x=1` the ';' comes first, so filename
    // has no value and is refused instead of swallowing the text up to the later '='.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      malformed("header parameter without a value");
    }
    Param p;
    p.name = ascii_lower(trim_blanks(v.substr(pos, eq - pos)));
    if (p.name.empty()) malformed("header parameter without a name");
    pos = eq + 1;
    while (pos < v.size() && is_blank(v[pos])) ++pos;
    if (pos < v.size() && v[pos] == '"') {
      p.value = read_quoted(v, pos);
      while (pos < v.size() && is_blank(v[pos])) ++pos;
      if (pos < v.size() && v[pos] != ';') malformed("text after a quoted parameter value");
    } else {
      // The min turns npos into the end of the value, for a last parameter with no ';' after it.
      const std::size_t end = std::min(v.find(';', pos), v.size());
      p.value = std::string(trim_blanks(v.substr(pos, end - pos)));
      pos = end;
    }
    out.params.push_back(std::move(p));
    // Here pos is either at the end or on a ';', which is what the step past ';' at the top of the
    // loop relies on.
    if (pos >= v.size()) break;
  }
  return out;
}

// The first of several equal names wins. Names are stored in lower case, so `name` must be given
// in lower case; the pointer is valid only as long as the vector is left unchanged.
const Param* find_param(const std::vector<Param>& params, std::string_view name) noexcept {
  for (const auto& p : params) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must be there: in "%E2%8" the second '%' is at 3 and the size is 5, so 3 + 2 >=
    // 5 refuses it.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_value(s[i + 1]);
    const int lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%C3" gives 12 * 16 + 3 = 195, one raw byte; what it means is settled later by the charset.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Bytes of an extended value in `charset` as UTF-8, or nothing for a charset we do not read.
std::optional<std::string> charset_to_utf8(std::string_view charset, std::string bytes) {
  if (iequals(charset, "utf-8") || iequals(charset, "utf8")) {
    // Invalid UTF-8 is refused here, not repaired, so that resolve_param() can fall back to
    // another form of the parameter.
    if (!core::text::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
  }
  if (iequals(charset, "iso-8859-1") || iequals(charset, "latin1") || iequals(charset, "us-ascii")) {
    std::string out;
    // ISO-8859-1 bytes equal their code points, so 0xE9 becomes U+00E9. The loop variable is
    // unsigned because a signed char would turn bytes from 0x80 up into negative numbers.
    for (unsigned char c : bytes) core::text::append_utf8(out, c);
    return out;
  }
  return std::nullopt;
}

// `charset'language'percent-encoded` (RFC 5987) after the segments of a continued value
// (RFC 2231: name*0*, name*1, ...) have been joined; plain segments are taken as they are.
struct Segment {
  bool encoded = false;
  std::string value;
};

std::optional<std::string> decode_extended(const std::vector<Segment>& segments) {
  if (segments.empty()) return std::nullopt;
  std::string charset;
  std::string bytes;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string_view v = segments[i].value;
    // Plain segments are not percent-decoded, so a '%' in one stays a '%'.
    if (!segments[i].encoded) {
      bytes.append(v);
      continue;
    }
    // Only the first segment carries the charset and language. In "utf-8'it'%C3%A8.csv" the quotes
    // are at 5 and 8: the charset is "utf-8", the language is skipped and decoding starts at 9.
    if (i == 0) {
      const auto q1 = v.find('\'');
      const auto q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
      if (q2 == std::string_view::npos) return std::nullopt;
      charset = std::string(v.substr(0, q1));
      v = v.substr(q2 + 1);
    }
    auto decoded = percent_decode(v);
    if (!decoded) return std::nullopt;
    bytes.append(*decoded);
  }
  // With a plain first segment no charset was named, so invalid bytes are replaced instead of
  // making the value unreadable.
  if (!segments[0].encoded) return core::text::to_valid_utf8(bytes);
  // The charset is applied after joining because one UTF-8 character may be split between two
  // segments.
  return charset_to_utf8(charset, std::move(bytes));
}

// The value of parameter `name`: its extended form (`name*`, or the continued `name*0`, `name*1`,
// ...) when present and readable, else its plain form.
std::optional<std::string> resolve_param(const std::vector<Param>& params, const std::string& name) {
  if (const Param* ext = find_param(params, name + "*")) {
    if (auto v = decode_extended({{true, ext->value}})) return v;
  }
  // The map sorts segments by index, whatever their order in the header, and emplace keeps the
  // first of two with the same index.
  std::map<unsigned, Segment> continued;
  const std::string prefix = name + "*";
  for (const auto& p : params) {
    // The name has to be longer than the prefix, so `rest` below has at least one character and
    // rest.back() is valid.
    if (p.name.size() <= prefix.size() || p.name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view rest = std::string_view(p.name).substr(prefix.size());
    Segment seg{false, p.value};
    if (rest.back() == '*') {
      seg.encoded = true;
      rest.remove_suffix(1);
    }
    // Three digits at most keep std::stoul from overflowing. `rest` can be empty here after a name
    // such as "filename**" has lost its last '*'.
    if (rest.empty() || rest.size() > 3 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // "0" is a valid index but "01" is not, so one index has one spelling.
    if (rest.size() > 1 && rest.front() == '0') continue;
    continued.emplace(static_cast<unsigned>(std::stoul(std::string(rest))), std::move(seg));
  }
  if (!continued.empty()) {
    std::vector<Segment> segments;
    for (const auto& [index, seg] : continued) {
      // With indexes 0, 1 and 3, the 3 meets a size of 2 and ends the run. If 0 is missing the
      // list stays empty and the plain form is used.
      if (index != segments.size()) break;  // only the unbroken run from 0 counts
      segments.push_back(seg);
    }
    if (auto v = decode_extended(segments)) return v;
  }
  if (const Param* plain = find_param(params, name)) return core::text::to_valid_utf8(plain->value);
  return std::nullopt;
}

// One part's header block (without the blank line that ends it).
PartHeaders parse_part_headers(std::string_view block) {
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t end = block.find(kCrlf, pos);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(pos, end - pos);
    pos = end + kCrlf.size();
    if (!line.empty() && is_blank(line.front())) {
      if (headers.empty()) malformed("part header block starts with a continuation line");
      // A folded line is joined to the header before it with a single space, whatever blanks it
      // started with.
      headers.back().second.append(" ").append(trim_blanks(line));
      continue;
    }
    const auto colon = line.find(':');
    // Checking colon == 0 before line[colon - 1] keeps the index in range. A blank before the
    // colon is refused, not trimmed.
    if (colon == std::string_view::npos || colon == 0 || is_blank(line[colon - 1])) {
      malformed("bad part header line");
    }
    headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
  }

  PartHeaders out;
  bool have_disposition = false;
  for (const auto& [name, value] : headers) {
    // Only the first Content-Disposition counts; later ones are ignored without being parsed.
    if (name == "content-disposition" && !have_disposition) {
      have_disposition = true;
      const HeaderValue hv = parse_header_value(value);
      if (hv.type != "form-data") malformed("part disposition is not form-data");
      auto field = resolve_param(hv.params, "name");
      if (!field) malformed("form-data part without a name");
      out.name = std::move(*field);
      // An empty filename is still a value, which tells an empty file field from a plain field
      // that has no filename.
      out.filename = resolve_param(hv.params, "filename");
    } else if (name == "content-type" && out.content_type.empty()) {
      out.content_type = value;
    }
  }
  if (!have_disposition) malformed("part without Content-Disposition");
  return out;
}

bool is_boundary_char(char c) noexcept {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

std::string multipart_boundary(std::string_view content_type) {
  const HeaderValue hv = parse_header_value(content_type);
  if (hv.type != "multipart/form-data") malformed("the body is not multipart/form-data");
  const Param* b = find_param(hv.params, "boundary");
  if (!b) malformed("multipart/form-data without a boundary");
  const std::string& boundary = b->value;
  // empty() is tested first because back() needs at least one character. A blank passes
  // is_boundary_char, so one at the end needs its own test.
  if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ' ||
      !std::all_of(boundary.begin(), boundary.end(), is_boundary_char)) {
    malformed("bad multipart boundary");
  }
  return boundary;
}

MultipartParser::MultipartParser(std::string_view boundary, const MultipartLimits& limits, MultipartSink& sink)
    : delimiter_("\r\n--" + std::string(boundary)), limits_(limits), sink_(sink) {
  if (boundary.empty()) throw MultipartMalformed("empty multipart boundary");
  // The first delimiter may open the body without a line break before it.
  buffer_ = kCrlf;
}

void MultipartParser::fail_malformed(const char* what) {
  // The state is set before throwing so that later calls of feed() and finish() throw again
  // instead of reading on from a broken position.
  state_ = State::failed;
  failed_too_large_ = false;
  throw MultipartMalformed(what);
}

void MultipartParser::fail_too_large(MultipartLimit limit, const char* what) {
  state_ = State::failed;
  failed_too_large_ = true;
  failed_limit_ = limit;
  throw MultipartTooLarge(limit, what);
}

void MultipartParser::feed(std::string_view chunk) {
  if (state_ == State::failed) {
    if (failed_too_large_) throw MultipartTooLarge(failed_limit_, "multipart body already refused");
    throw MultipartMalformed("multipart body already refused");
  }
  // Counted before the epilogue check, so bytes after the closing delimiter use up the total as
  // well. The line break the constructor put into buffer_ is not counted.
  total_ += chunk.size();
  if (total_ > limits_.max_total_size) fail_too_large(MultipartLimit::total_size, "multipart body too large");
  if (state_ == State::epilogue) return;  // nothing after the closing delimiter is kept
  buffer_.append(chunk);
  try {
    run();
  } catch (...) {
    // A refusal of the sink, or of a part's headers, ends the body like one of ours.
    if (state_ != State::failed) {
      state_ = State::failed;
      failed_too_large_ = false;
    }
    throw;
  }
  // Erased only after run() is back, because the steps work on views into buffer_.
  buffer_.erase(0, pos_);
  pos_ = 0;
}

void MultipartParser::finish() {
  // In the failed state feed() throws before it reads anything, so this repeats the kind of the
  // first failure.
  if (state_ == State::failed) feed({});
  if (state_ != State::epilogue) fail_malformed("multipart body ended before its closing delimiter");
}

void MultipartParser::run() {
  // A step returns true after changing the state, so the loop goes on with the next one, and false
  // when it needs another chunk.
  while (true) {
    switch (state_) {
      case State::preamble:
        if (!scan_for_delimiter(false)) return;
        break;
      case State::headers:
        if (!read_headers()) return;
        break;
      case State::data:
        if (!scan_for_delimiter(true)) return;
        break;
      case State::epilogue:
        pos_ = buffer_.size();
        return;
      case State::failed:
        return;
    }
  }
}

void MultipartParser::emit_data(std::string_view data) {
  if (data.empty()) return;
  part_bytes_ += data.size();
  // Checked before the sink is called, so a sink gets no more than max_part_size bytes of a part.
  if (part_bytes_ > limits_.max_part_size) fail_too_large(MultipartLimit::part_size, "multipart part too large");
  sink_.on_part_data(data);
}

// Looks for the next delimiter line from pos_. Part data before it goes to the sink (when `emit`)
// or is skipped (preamble). Returns false when more bytes are needed.
bool MultipartParser::scan_for_delimiter(bool emit) {
  const std::string_view buf = buffer_;
  while (true) {
    const std::size_t idx = buf.find(delimiter_, pos_);
    if (idx == std::string_view::npos) {
      // Keep only the bytes that may begin a delimiter.
      const std::size_t keep = delimiter_.size() - 1;
      if (buf.size() - pos_ > keep) {
        // For the boundary "B" the delimiter has 5 bytes and 4 are kept: with 10 unread bytes, 6
        // go out and the last 4 wait for the next chunk.
        const std::size_t safe_end = buf.size() - keep;
        if (emit) emit_data(buf.substr(pos_, safe_end - pos_));
        pos_ = safe_end;
      }
      return false;
    }
    const std::size_t after = idx + delimiter_.size();
    std::size_t j = after;
    while (j < buf.size() && is_blank(buf[j]) && j - after <= kMaxPadding) ++j;
    // The loop above stops at 257 blanks at the latest, so 256 pass and one more is refused.
    if (j - after > kMaxPadding) fail_malformed("too much padding after a multipart delimiter");
    if (after + 2 > buf.size() || j + 2 > buf.size()) {
      // Not enough bytes yet to tell a delimiter from data that looks like one.
      if (emit) emit_data(buf.substr(pos_, idx - pos_));
      pos_ = idx;
      return false;
    }
    const bool closing = buf[after] == '-' && buf[after + 1] == '-';
    const bool line = !closing && buf[j] == '\r' && buf[j + 1] == '\n';
    if (!closing && !line) {
      // Delimiter-like text inside the data.
      if (emit) emit_data(buf.substr(pos_, idx + 1 - pos_));
      // Only one byte is given up, so the search resumes inside the rejected text and finds a
      // delimiter that starts soon after it.
      pos_ = idx + 1;
      continue;
    }
    if (state_ == State::data) {
      // The data ends at idx, before the delimiter's own CRLF. Data that itself ends in a line
      // break keeps that one.
      emit_data(buf.substr(pos_, idx - pos_));
      sink_.on_part_end();
    }
    if (closing) {
      if (parts_ == 0) fail_malformed("multipart body without parts");
      state_ = State::epilogue;
      pos_ = buf.size();
    } else {
      state_ = State::headers;
      pos_ = j + 2;
    }
    return true;
  }
}

bool MultipartParser::read_headers() {
  const std::string_view buf = buffer_;
  if (buf.size() - pos_ < 2) return false;
  // An empty header block has to be caught here, or the search below would run on into the data
  // for a blank line.
  if (buf.compare(pos_, 2, kCrlf) == 0) fail_malformed("part without Content-Disposition");
  const std::size_t end = buf.find("\r\n\r\n", pos_);
  if (end == std::string_view::npos) {
    // Without this check a header block with no end would pile up in buffer_ until the total cap
    // is reached.
    if (buf.size() - pos_ > limits_.max_header_size) {
      fail_too_large(MultipartLimit::header_size, "multipart part headers too large");
    }
    return false;
  }
  if (end - pos_ > limits_.max_header_size) {
    fail_too_large(MultipartLimit::header_size, "multipart part headers too large");
  }
  if (parts_ >= limits_.max_parts) fail_too_large(MultipartLimit::parts, "too many multipart parts");
  const PartHeaders headers = parse_part_headers(buf.substr(pos_, end - pos_));
  ++parts_;
  part_bytes_ = 0;
  pos_ = end + 4;
  // The part is counted and the state moved on before the sink is called. `headers` lives only
  // until this method returns, so a sink has to copy what it keeps.
  state_ = State::data;
  sink_.on_part_begin(headers);
  return true;
}

void FormCollector::on_part_begin(const PartHeaders& headers) { parts_.push_back({headers, {}}); }

// back() relies on on_part_begin() having been called first, which the parser does for each part.
void FormCollector::on_part_data(std::string_view data) { parts_.back().data.append(data); }

// The pointer goes into parts_, so a further on_part_begin() or take() can leave it dangling.
const FormPart* FormCollector::find(std::string_view name) const noexcept {
  for (const auto& p : parts_) {
    if (p.headers.name == name) return &p;
  }
  return nullptr;
}

}  // namespace vokmar::http
