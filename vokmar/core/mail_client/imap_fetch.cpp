#include "vokmar/core/mail_client/imap_fetch.h"

#include <algorithm>
#include <cstdint>

#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/mail_client/snippet.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail_client {

namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Reads one message's answer as a stream of characters with literals in it.
class Cursor {
 public:
  Cursor(const std::vector<FetchPiece>& pieces, std::size_t begin, std::size_t end)
      : pieces_(pieces), piece_(begin), end_(end) {
    settle();
  }

  bool done() const { return piece_ >= end_; }
  char peek() const { return pieces_[piece_].text[pos_]; }
  void advance() {
    ++pos_;
    settle();
  }

  // At a literal's size marker that ends the piece ("{n}", or the literal8 "~{n}" of a BINARY
  // item): its bytes, moving past them.
  const std::string* literal_here() {
    const FetchPiece& p = pieces_[piece_];
    if (!p.literal) return nullptr;
    std::size_t open = pos_;
    if (p.text[open] == '~') ++open;
    if (open >= p.text.size() || p.text[open] != '{') return nullptr;
    std::string_view rest = p.text.substr(open + 1);
    if (rest.empty() || rest.back() != '}') return nullptr;
    rest.remove_suffix(1);
    if (!rest.empty() && rest.back() == '+') rest.remove_suffix(1);
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), is_digit)) return nullptr;
    const std::string* literal = p.literal;
    ++piece_;
    pos_ = 0;
    settle();
    return literal;
  }

  void skip_spaces() {
    while (!done() && peek() == ' ') advance();
  }

 private:
  // Past the end of a piece without literal, on to the next one.
  void settle() {
    while (piece_ < end_ && pos_ >= pieces_[piece_].text.size() && !pieces_[piece_].literal) {
      ++piece_;
      pos_ = 0;
    }
    // A piece whose literal marker was not read as one: its literal is passed over.
    while (piece_ < end_ && pos_ >= pieces_[piece_].text.size()) {
      ++piece_;
      pos_ = 0;
    }
  }

  const std::vector<FetchPiece>& pieces_;
  std::size_t piece_;
  std::size_t end_;
  std::size_t pos_ = 0;
};

struct Value {
  enum class Kind { none, nil, atom, string, list } kind = Kind::none;
  std::string data;  // atom text, string bytes (not for a literal)
  std::string raw;   // the value's text with literals in place (not for a literal)
  const std::string* literal = nullptr;  // a literal value's bytes, left where the client put them
};

// A quoted string at the cursor (on its opening quote); false when it breaks off.
bool read_quoted(Cursor& c, Value& v) {
  v.raw += '"';
  c.advance();
  while (!c.done()) {
    char ch = c.peek();
    c.advance();
    if (ch == '"') {
      v.raw += '"';
      return true;
    }
    if (ch == '\\') {
      v.raw += ch;
      if (c.done()) return false;
      ch = c.peek();
      c.advance();
    }
    v.raw += ch;
    v.data += ch;
  }
  return false;
}

bool is_atom_end(char ch) { return ch == ' ' || ch == '(' || ch == ')' || ch == '"'; }

// One value: NIL, an atom or number, a quoted string, a literal, or a parenthesised list (read
// flat, its text kept). False when the answer breaks off.
bool read_value(Cursor& c, Value& v) {
  if (c.done()) return false;
  if (const std::string* literal = c.literal_here()) {
    v.kind = Value::Kind::string;
    v.literal = literal;
    return true;
  }
  const char first = c.peek();
  if (first == '"') {
    v.kind = Value::Kind::string;
    return read_quoted(c, v);
  }
  if (first == '(') {
    v.kind = Value::Kind::list;
    std::size_t depth = 0;
    while (!c.done()) {
      if (const std::string* literal = c.literal_here()) {
        v.raw += *literal;
        continue;
      }
      const char ch = c.peek();
      if (ch == '"') {
        Value inner;
        if (!read_quoted(c, inner)) return false;
        v.raw += inner.raw;
        continue;
      }
      v.raw += ch;
      c.advance();
      if (ch == '(') ++depth;
      if (ch == ')' && --depth == 0) return true;
    }
    return false;
  }
  while (!c.done() && !is_atom_end(c.peek())) {
    v.data += c.peek();
    c.advance();
  }
  v.raw = v.data;
  if (v.data.empty()) return false;
  v.kind = upper_ascii(v.data) == "NIL" ? Value::Kind::nil : Value::Kind::atom;
  return true;
}

// An item name: an atom with an optional [section] (which may hold blanks and parentheses) and
// an optional <origin>.
std::string read_item_name(Cursor& c) {
  std::string name;
  while (!c.done() && c.peek() != ' ' && c.peek() != '(' && c.peek() != ')' && c.peek() != '"') {
    const char ch = c.peek();
    c.advance();
    name += ch;
    const char close = ch == '[' ? ']' : ch == '<' ? '>' : '\0';
    if (!close) continue;
    while (!c.done() && c.peek() != close) {
      name += c.peek();
      c.advance();
    }
    if (c.done()) return {};
    name += close;
    c.advance();
  }
  return name;
}

void read_message(Cursor& c, FetchedMessage& m, bool point_at_literals) {
  while (!c.done() && is_digit(c.peek())) c.advance();  // the sequence number
  c.skip_spaces();
  if (c.done() || c.peek() != '(') return;
  c.advance();
  for (;;) {
    c.skip_spaces();
    if (c.done() || c.peek() == ')') return;
    const std::string name = upper_ascii(read_item_name(c));
    if (name.empty()) return;
    c.skip_spaces();
    Value v;
    if (!read_value(c, v)) return;
    if (name == "UID") {
      if (v.kind == Value::Kind::atom && std::all_of(v.data.begin(), v.data.end(), is_digit)) m.uid = v.data;
    } else if (name == "FLAGS") {
      if (v.kind == Value::Kind::list) m.flags = extract_flags("FLAGS " + v.raw);
    } else if (name == "BODYSTRUCTURE") {
      m.bodystructure = v.literal ? *v.literal : std::move(v.raw);
      m.has_attachments = attachment_hint(m.bodystructure);
      m.text_part = snippet_part(m.bodystructure);
    } else if (v.kind == Value::Kind::atom && !v.data.empty() && v.data.size() <= 18 &&
               std::all_of(v.data.begin(), v.data.end(), is_digit)) {
      m.numbers[name] = std::stoll(v.data);
    } else if (name.find('[') != std::string::npos || name.rfind("RFC822", 0) == 0) {
      if (v.literal && point_at_literals) m.literal_sections[name] = v.literal;
      else if (v.literal) m.sections[name] = *v.literal;
      else if (v.kind == Value::Kind::string) m.sections[name] = std::move(v.data);
      else if (v.kind == Value::Kind::nil) m.sections[name] = std::string();
    }
  }
}

std::string lower_ascii_replace(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 127) out += "\xEF\xBF\xBD";
    else out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return out;
}

// binascii's quoted-printable decoding (soft line breaks, "==" as "=", hex digits of either case).
std::string decode_qp(std::string_view in) {
  const auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '=') {
      out += in[i++];
      continue;
    }
    ++i;
    if (i >= in.size()) break;
    if (in[i] == '\n' || in[i] == '\r') {
      if (in[i] != '\n')
        while (i < in.size() && in[i] != '\n') ++i;
      if (i < in.size()) ++i;
    } else if (in[i] == '=') {
      out += '=';
      ++i;
    } else if (i + 1 < in.size() && hex(in[i]) >= 0 && hex(in[i + 1]) >= 0) {
      out += static_cast<char>(hex(in[i]) * 16 + hex(in[i + 1]));
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

// Python's "\s" for str patterns (str.isspace()).
bool all_base64_class(std::string_view s) {
  for (char32_t cp : text::to_code_points(s)) {
    const bool ok = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '+' ||
                    cp == '/' || cp == '=' || text::is_space(cp);
    if (!ok) return false;
  }
  return true;
}

bool has_qp_hint(std::string_view s) {
  const auto uhex = [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'); };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '=') continue;
    if (i + 2 < s.size() && uhex(s[i + 1]) && uhex(s[i + 2])) return true;
    if (i + 1 < s.size() && s[i + 1] == '\n') return true;
    if (i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') return true;
  }
  return false;
}

bool has_tag_start(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '<') continue;
    const char n = s[i + 1];
    if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') || n == '!' || n == '/') return true;
  }
  return false;
}

// The text after the first blank line ("\r?\n\r?\n"), or empty when there is none.
std::string after_blank_line(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n') continue;
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '\r') ++j;
    if (j < s.size() && s[j] == '\n') {
      // "\r?" before the first line feed belongs to the separator: nothing of it stays behind.
      return s.substr(j + 1);
    }
  }
  return {};
}

}  // namespace

std::vector<FetchedMessage> read_fetch_answers(const std::vector<FetchPiece>& pieces) {
  return read_fetch_answers(pieces, false);
}

std::vector<FetchedMessage> read_fetch_answers(const std::vector<FetchPiece>& pieces, bool point_at_literals) {
  std::vector<FetchedMessage> out;
  std::size_t begin = 0;
  while (begin < pieces.size()) {
    std::size_t end = begin + 1;
    while (end < pieces.size() && pieces[end].continued) ++end;
    FetchedMessage m;
    Cursor c(pieces, begin, end);
    read_message(c, m, point_at_literals);
    out.push_back(std::move(m));
    begin = end;
  }
  return out;
}

std::set<std::string> extract_flags(std::string_view text) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find("FLAGS (", from);
    if (at == std::string_view::npos) return {};
    const std::size_t inner = at + 7;
    std::size_t close = inner;
    while (close < text.size() && text[close] != ')') ++close;
    if (close >= text.size()) {
      from = at + 1;  // "[^)]*\)" needs a closing parenthesis; a later FLAGS may still have one
      continue;
    }
    std::set<std::string> flags;
    const std::string_view list = text.substr(inner, close - inner);
    std::size_t i = 0;
    while (i < list.size()) {
      while (i < list.size() && is_ascii_space(static_cast<unsigned char>(list[i]))) ++i;
      std::size_t e = i;
      while (e < list.size() && !is_ascii_space(static_cast<unsigned char>(list[e]))) ++e;
      if (e > i) flags.insert(lower_ascii_replace(list.substr(i, e - i)));
      i = e;
    }
    return flags;
  }
}

bool attachment_hint(std::string_view text) {
  const std::string lower = lower_ascii_replace(text);
  return lower.find("attachment") != std::string::npos || lower.find("\"name\"") != std::string::npos ||
         lower.find("\"filename\"") != std::string::npos;
}

std::vector<std::string_view> split_uid_views(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ascii_space(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t e = i;
    while (e < s.size() && !is_ascii_space(static_cast<unsigned char>(s[e]))) ++e;
    if (e > i) out.push_back(s.substr(i, e - i));
    i = e;
  }
  return out;
}

std::vector<std::string> split_uids(std::string_view s) {
  const std::vector<std::string_view> views = split_uid_views(s);
  return std::vector<std::string>(views.begin(), views.end());
}

namespace {

template <class Uid>
void sort_newest_first(std::vector<Uid>& uids) {
  for (const Uid& uid : uids)
    if (uid.empty() || !std::all_of(uid.begin(), uid.end(), is_digit))
      throw ValueError("invalid literal for int() with base 10: " + text::py_repr(text::to_valid_utf8(uid)));
  const auto significant = [](std::string_view s) {
    const std::size_t nz = s.find_first_not_of('0');
    return s.substr(nz == std::string_view::npos ? s.size() : nz);
  };
  // Servers answer in ascending order: values that all fit 64 bits and strictly rise are only
  // turned round (no two are equal, so nothing changes places that a stable order would keep).
  bool rising = true, small = true;
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < uids.size() && rising && small; ++i) {
    const std::string_view digits = significant(uids[i]);
    if (digits.size() > 19) {
      small = false;
      break;
    }
    std::uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    rising = i == 0 || value > previous;
    previous = value;
  }
  if (rising && small) {
    std::reverse(uids.begin(), uids.end());
    return;
  }
  std::stable_sort(uids.begin(), uids.end(), [&](const Uid& a, const Uid& b) {
    const std::string_view x = significant(a), y = significant(b);
    if (x.size() != y.size()) return x.size() > y.size();
    return x > y;
  });
}

}  // namespace

void sort_uids_newest_first(std::vector<std::string>& uids) { sort_newest_first(uids); }
void sort_uids_newest_first(std::vector<std::string_view>& uids) { sort_newest_first(uids); }

std::string decode_quoted_printable(std::string_view in) { return decode_qp(in); }

void complete_base64_group(std::string& compact) {
  // Two or three characters still give whole bytes: a body written without its padding, or cut
  // inside its last group, keeps them. A lone character gives none.
  switch (compact.size() % 4) {
    case 1: compact.pop_back(); break;
    case 2: compact += "=="; break;
    case 3: compact += '='; break;
    default: break;
  }
}

std::string snippet_from_chunk(std::string_view literal) {
  if (literal.empty()) return {};
  std::string text = text::to_valid_utf8(literal);
  if (text::lower(text::lstrip(text)).rfind("content-", 0) == 0) text = after_blank_line(text);
  const std::string_view trimmed = text::strip(text);
  bool base64 = false;
  if (!trimmed.empty() && trimmed.find(' ') == std::string_view::npos && text::length(trimmed) >= 16 &&
      all_base64_class(trimmed)) {
    base64 = true;
    std::string compact;
    for (char32_t cp : text::to_code_points(trimmed))
      if (!text::is_space(cp)) text::append_utf8(compact, cp);
    complete_base64_group(compact);
    try {
      std::string bytes = crypto::base64::decode_lenient(compact);
      if (text::is_valid_utf8(bytes)) text = std::move(bytes);
    } catch (const crypto::base64::Base64Error&) {
    }
  }
  if (!base64 && has_qp_hint(text)) text = text::to_valid_utf8(decode_qp(text));
  if (has_tag_start(text)) return make_snippet("", text);
  return make_snippet(text);
}

}  // namespace vokmar::core::mail_client
