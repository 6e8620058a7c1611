#include "vokmar/core/mail/reply_preview.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "vokmar/core/mail/base.h"
#include "vokmar/core/mail/delivery_report.h"
#include "vokmar/core/mail/gmime_reader.h"
#include "vokmar/core/mail/plain_headers.h"
#include "vokmar/core/text/charset.h"
#include "vokmar/core/text/html_unescape.h"
#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/rfc2047.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {

namespace {

namespace rx = text::regex;

using gmime::content_type_of;
using gmime::first_header;
using gmime::GPtr;
using gmime::lower_ascii;
using gmime::parse_message;

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string from_address(const std::string& raw) {
  gmime::init();
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, raw.c_str()));
  if (!list || internet_address_list_length(list.get()) != 1) return "";
  InternetAddress* address = internet_address_list_get_address(list.get(), 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return "";
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
  return addr ? addr : "";
}

// --- text gathering ---

struct Gathered {
  std::vector<std::string> plain;
  std::vector<std::string> html;
  std::size_t chars = 0;
};

std::string part_bytes(GMimePart* part) {
  try {
    return gmime::part_bytes(part);
  } catch (const ValueError&) {
    throw ReplyBodyError("cannot decode a part");
  }
}

void collect_text_parts(GMimeObject* part, Gathered& g, int depth, bool in_digest) {
  if (!part) return;
  if (depth > REPLY_MAX_MIME_DEPTH) throw ReplyBodyError("the message nests its parts too deeply");
  const std::string type = content_type_of(part, in_digest);
  if (GMIME_IS_MESSAGE_PART(part) || type.rfind("message/", 0) == 0) return;
  if (GMIME_IS_MULTIPART(part)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(part);
    const bool digest = type == "multipart/digest";
    const int count = g_mime_multipart_get_count(multipart);
    for (int k = 0; k < count; ++k)
      collect_text_parts(g_mime_multipart_get_part(multipart, k), g, depth + 1, digest);
    return;
  }
  if (!GMIME_IS_PART(part)) return;
  const bool plain = type == "text/plain";
  const bool html = type == "text/html";
  if (!plain && !html) return;
  if (const auto disposition = first_header(part, "Content-Disposition"))
    if (lower_ascii(*disposition).rfind("attachment", 0) == 0) return;
  if (g.chars >= REPLY_GATHER_MAX_CHARS) return;
  std::string text;
  try {
    const std::string bytes = part_bytes(GMIME_PART(part));
    if (bytes.empty()) return;
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    const char* charset = ct ? g_mime_content_type_get_parameter(ct, "charset") : nullptr;
    text = text::charset::decode(bytes, charset ? charset : "utf-8");
  } catch (const std::exception&) {
    return;  // that part is left out
  }
  g.chars += text::length(text);
  (plain ? g.plain : g.html).push_back(std::move(text));
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// `<[^>]+>` replaced by a blank, for valid UTF-8 text (where the class matches every code point
// but ">"): from each "<" to the first ">" after it, when something lies between.
std::string blank_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t last = 0;
  for (std::size_t open = s.find('<'); open != std::string_view::npos; open = s.find('<', open + 1)) {
    const std::size_t close = s.find('>', open + 1);
    if (close == std::string_view::npos) break;
    if (close == open + 1) continue;
    out.append(s.substr(last, open - last));
    out += ' ';
    last = close + 1;
    open = close;
  }
  out.append(s.substr(last));
  return out;
}

// --- dates ---

constexpr std::array<std::string_view, 24> kMonthNames = {
    "jan",     "feb",      "mar",   "apr",   "may", "jun",  "jul",    "aug",       "sep",     "oct",      "nov",      "dec",
    "january", "february", "march", "april", "may", "june", "july",   "august",    "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> kDayNames = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

struct Zone {
  std::string_view name;
  int value;
};
constexpr std::array<Zone, 14> kZones = {{{"UT", 0},
                                          {"UTC", 0},
                                          {"GMT", 0},
                                          {"Z", 0},
                                          {"AST", -400},
                                          {"ADT", -300},
                                          {"EST", -500},
                                          {"EDT", -400},
                                          {"CST", -600},
                                          {"CDT", -500},
                                          {"MST", -700},
                                          {"MDT", -600},
                                          {"PST", -800},
                                          {"PDT", -700}}};

// An integer as Python's int() reads a short decimal text: blanks around, one sign, digits.
std::optional<long long> to_int(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 12) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

int month_index(const std::string& name) {
  for (std::size_t i = 0; i < kMonthNames.size(); ++i)
    if (kMonthNames[i] == name) return static_cast<int>(i % 12) + 1;
  return 0;
}

}  // namespace

namespace {

constexpr std::string_view kReplyFields[] = {"message-id",     "in-reply-to", "from",       "subject",
                                             "date",           "content-type", "auto-submitted", "x-autoreply",
                                             "precedence"};
using ReplyFields = std::array<std::optional<std::string>, std::size(kReplyFields)>;

ReplyFields library_reply_fields(std::string_view header_bytes) {
  GPtr<GMimeMessage> message = parse_message(header_bytes);
  if (!message) throw ReplyBodyError("the header section cannot be parsed");
  GMimeObject* obj = GMIME_OBJECT(message.get());
  ReplyFields fields;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    fields[k] = first_header(obj, kReplyFields[k]);
    // The library keeps the Content-Type of the message on its top part.
    if (!fields[k] && kReplyFields[k] == "content-type")
      if (GMimeObject* top = g_mime_message_get_mime_part(message.get())) fields[k] = first_header(top, "content-type");
    // Raw 8-bit header bytes that are not UTF-8 become U+FFFD: the fields travel on as text.
    if (fields[k] && !text::is_valid_utf8(*fields[k])) fields[k] = text::to_valid_utf8(*fields[k]);
  }
  return fields;
}

// `plain_addresses`: a From value in its plainest form is read without the library.
ReplyHeaders reply_headers_of(ReplyFields fields, bool plain_addresses) {
  auto& [message_id, in_reply_to, from, subject, date, content_type, auto_submitted, x_autoreply, precedence] = fields;
  ReplyHeaders h;
  if (message_id) h.message_id = std::string(trim_blanks(*message_id));
  if (in_reply_to) {
    std::string trimmed(text::strip(*in_reply_to));
    if (!trimmed.empty()) h.in_reply_to = std::move(trimmed);
  }
  if (from) {
    const auto plain = plain_addresses ? plain_mailbox_address(*from) : std::nullopt;
    h.from_email = plain ? std::string(*plain) : from_address(*from);
  }
  if (subject) h.subject = _decode_mime_header(*subject);
  if (date) h.date = std::move(*date);
  if (content_type) h.content_type = std::move(*content_type);
  h.auto_submitted = marks_auto_reply(auto_submitted, x_autoreply, precedence);
  return h;
}

}  // namespace

ReplyHeaders parse_reply_headers(std::string_view header_bytes) {
  // A plain block is read without the library, which reads it the same (and refuses no bytes).
  ReplyFields fields;
  if (header_bytes.empty() || !read_plain_header_fields(header_bytes, kReplyFields, fields))
    fields = library_reply_fields(header_bytes);
  return reply_headers_of(std::move(fields), true);
}

ReplyHeaders parse_reply_headers_parsed(std::string_view header_bytes) {
  return reply_headers_of(library_reply_fields(header_bytes), false);
}

std::string _decode_mime_header(std::string_view value) {
  if (value.empty()) return std::string(value);
  const auto pieces = text::rfc2047::split_header(value);
  if (!pieces) return std::string(value);
  std::string out;
  for (const text::rfc2047::HeaderPiece& piece : *pieces) {
    if (!piece.charset) {
      out += piece.bytes;
      continue;
    }
    std::string charset = *piece.charset;
    if (const std::size_t star = charset.find('*'); star != std::string::npos) charset.resize(star);
    if (!text::charset::is_known(charset)) return std::string(value);
    out += text::charset::decode(piece.bytes, charset);
  }
  return out;
}

namespace {

// The value of one Content-Type parameter in its simplest forms: a token without the characters
// of encoded values, or a quoted string without escapes or those characters.
bool simple_parameter_value(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    v = v.substr(1, v.size() - 2);
  } else if (v.empty()) {
    return false;
  } else {
    for (char c : v)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '+' || c == ':'))
        return false;
    return true;
  }
  for (char c : v)
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '=' || c == '?' || c == '*' || c == '%' || c == '\'')
      return false;
  return true;
}

// A message that is one text part in its plainest form, read without the library, which reads
// such a message the same: a plain header block (see read_plain_header_fields) whose Content-Type
// is absent or text/plain or text/html with simple parameters, with no Content-Disposition and no
// transfer encoding to undo, none of these three fields repeated. False, with `g` untouched, for
// any other message.
bool gather_single_text_part(std::string_view bytes, Gathered& g) {
  static constexpr std::string_view kNames[] = {"content-type", "content-transfer-encoding", "content-disposition"};
  std::optional<std::string> fields[std::size(kNames)];
  std::size_t body_start = 0;
  // The library takes a repeated field's last value for some of these: such a block is its own.
  bool repeated = false;
  if (bytes.empty() || !read_plain_header_fields(bytes, kNames, fields, &body_start, &repeated) || repeated)
    return false;
  const auto& [content_type, encoding, disposition] = fields;
  if (disposition) return false;
  if (encoding) {
    const std::string e = lower_ascii(trim_blanks(*encoding));
    if (e != "7bit" && e != "8bit" && e != "binary") return false;
  }
  bool html = false;
  std::optional<std::string> charset;
  if (content_type) {
    std::string_view rest = *content_type;
    const std::size_t semicolon = rest.find(';');
    const std::string type = lower_ascii(trim_blanks(rest.substr(0, semicolon)));
    if (type != "text/plain" && type != "text/html") return false;
    html = type == "text/html";
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    while (semicolon != std::string_view::npos) {
      const std::size_t next = rest.find(';');
      const std::string_view item = trim_blanks(rest.substr(0, next));
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) return false;
      const std::string_view name = item.substr(0, eq);
      if (!is_plain_field_name(name)) return false;
      std::string_view value = item.substr(eq + 1);
      if (!simple_parameter_value(value)) return false;
      if (lower_ascii(name) == "charset") {
        if (charset) return false;
        if (value.front() == '"') value = value.substr(1, value.size() - 2);
        charset = std::string(value);
      }
      if (next == std::string_view::npos) break;
      rest = rest.substr(next + 1);
    }
  }
  const std::string_view body = bytes.substr(body_start);
  if (body.empty()) return true;
  std::string text;
  try {
    text = text::charset::decode(body, charset ? *charset : "utf-8");
  } catch (const std::exception&) {
    return true;  // that part is left out
  }
  // No part follows: the gathered length, which only stops the gathering of further parts, is
  // not needed.
  (html ? g.html : g.plain).push_back(std::move(text));
  return true;
}

void gather_parsed(std::string_view message_bytes, Gathered& g) {
  GPtr<GMimeMessage> message = parse_message(message_bytes);
  if (!message) throw ReplyBodyError("the message cannot be parsed");
  collect_text_parts(g_mime_message_get_mime_part(message.get()), g, 0, false);
}

std::string preview_of(const Gathered& g) {
  std::string text(text::strip(join(g.plain, "\n")));
  if (text.empty() && !g.html.empty())
    text = g.html.size() == 1 ? _html_to_text_head(g.html.front(), REPLY_BODY_PREVIEW_MAX_CHARS)
                              : _html_to_text_head(join(g.html, "\n"), REPLY_BODY_PREVIEW_MAX_CHARS);
  return body_preview(text);
}

}  // namespace

std::string _extract_text_body(std::string_view message_bytes) {
  Gathered g;
  if (!gather_single_text_part(message_bytes, g)) gather_parsed(message_bytes, g);
  return preview_of(g);
}

std::string _extract_text_body_parsed(std::string_view message_bytes) {
  Gathered g;
  gather_parsed(message_bytes, g);
  return preview_of(g);
}

namespace {

// Every line of `s` with white space stripped and each run of blanks and tabs made one blank,
// appended to `out` with "\n" between; the lines left empty are dropped. Stripping first gives
// the same line: the runs made one blank are white space, so none of them ends up at an end.
// Each line appended begins and ends with a character that is not white space.
void append_lines(std::string_view s, std::string& out) {
  for (const std::string_view line : text::splitlines_views(s)) {
    const std::string_view t = text::strip(line);
    if (t.empty()) continue;
    if (!out.empty()) out += '\n';
    std::size_t run = 0;
    for (std::size_t i = 0; i < t.size();) {
      if (i + 8 <= t.size()) {
        // Eight bytes above " " are passed over at once; else the first one that is not (the
        // lowest flag is exact: a borrow only moves up).
        std::uint64_t word;
        std::memcpy(&word, t.data() + i, sizeof word);
        const std::uint64_t low = (word - 0x2121212121212121ull) & ~word & 0x8080808080808080ull;
        if (low == 0) {
          i += 8;
          continue;
        }
        static_assert(std::endian::native == std::endian::little);
        i += static_cast<std::size_t>(std::countr_zero(low)) / 8;
      }
      const char c = t[i];
      if (static_cast<unsigned char>(c) > ' ' || (c == ' ' && (i + 1 == t.size() || (t[i + 1] != ' ' && t[i + 1] != '\t')))) {
        ++i;
        continue;
      }
      if (c != ' ' && c != '\t') {
        ++i;
        continue;
      }
      out.append(t.substr(run, i - run));
      out += ' ';
      while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
      run = i;
    }
    out.append(t.substr(run));
  }
}

// True when `s` ends with a line break of Python's splitlines.
bool ends_with_line_break(std::string_view s) {
  if (s.empty()) return false;
  switch (s.back()) {
    case '\n': case '\r': case '\v': case '\f': case '\x1c': case '\x1d': case '\x1e': return true;
    default: break;
  }
  return s.ends_with("\xC2\x85") || s.ends_with("\xE2\x80\xA8") || s.ends_with("\xE2\x80\xA9");
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// append_lines(html::unescape(s), out) for valid UTF-8 `s`, stopped once `out` holds max_chars
// code points: what comes after cannot change them. `s` is taken a piece at a time, each cut
// just before an "&" (a character reference never holds one, so none is cut), and a line is
// appended once the line break after it has come.
void append_lines_until(std::string_view s, std::size_t max_chars, std::string& out) {
  constexpr std::size_t kPiece = 4096;
  std::string pending;  // the start of a line whose end has not come yet, references decoded
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < s.size() && count < max_chars) {
    std::size_t cut = s.size() - pos > kPiece ? s.find('&', pos + kPiece) : std::string_view::npos;
    if (cut == std::string_view::npos) cut = s.size();
    const std::string decoded = text::html::unescape(s.substr(pos, cut - pos));
    pos = cut;
    std::string_view rest = decoded;  // what is complete of it: lines whose break has come
    std::string_view tail;            // the start of its last line, when that goes on
    if (pos < s.size() && !ends_with_line_break(decoded)) {
      const auto lines = text::splitlines_views(decoded);
      const std::size_t last = lines.empty() ? 0 : static_cast<std::size_t>(lines.back().data() - decoded.data());
      rest = std::string_view(decoded).substr(0, last);
      tail = std::string_view(decoded).substr(last);
    }
    if (rest.empty()) {
      pending += tail;  // no line break in this piece
      continue;
    }
    std::string whole = std::move(pending);
    whole += rest;
    pending.assign(tail);
    const std::size_t before = out.size();
    append_lines(whole, out);
    count += code_points(std::string_view(out).substr(before));
  }
  if (count < max_chars) append_lines(pending, out);
}

}  // namespace

std::string _html_to_text_head(std::string_view raw, std::size_t max_chars) {
  // Python's case-insensitive "i" also matches "İ" and "ı", which PCRE2's does not: hence the
  // classes in the words that hold an "i".
  static const rx::Regex kQuote(R"((?is)<blockquote\b[^>]*>(?:(?!<blockquote\b).)*?</blockquote>)");
  static const rx::Regex kStyle("(?is)<(?:style|scr[i\xC4\xB0\xC4\xB1]pt)\\b.*?</(?:style|scr[i\xC4\xB0\xC4\xB1]pt)\\s*>");
  static const rx::Regex kBreak(
      "(?i)<br\\b[^>]*/?>|</(?:p|d[i\xC4\xB0\xC4\xB1]v|tr|l[i\xC4\xB0\xC4\xB1]|h[1-6]|blockquote|table)\\s*>");
  static const rx::Regex kTag("<[^>]+>");

  // Each step reads the text the step before left (`text`) and writes `s`. A step whose pattern
  // finds nothing would write the same text again, so it is passed over.
  std::string s;
  std::string_view text = raw;
  const bool valid = text::is_valid_utf8(raw);
  for (int pass = 0; pass < HTML_QUOTE_REMOVAL_PASSES; ++pass) {
    // A quoted block is longer than the line break it becomes: a pass changes the text exactly
    // when it finds one.
    if (!kQuote.search(text)) break;
    s = kQuote.sub(text, "\n");
    text = s;
  }
  for (const auto& [pattern, replacement] : {std::pair<const rx::Regex&, const char*>{kStyle, " "},
                                             std::pair<const rx::Regex&, const char*>{kBreak, "\n"}}) {
    if (!pattern.search(text)) continue;
    s = pattern.sub(text, replacement);
    text = s;
  }
  // The steps above take out whole characters: valid text stays valid, and there the tag
  // pattern is simple enough to be followed by hand.
  s = valid ? blank_tags(text) : kTag.sub(text, " ");
  std::string out;
  if (!valid || max_chars == std::string::npos) {
    append_lines(text::html::unescape(s), out);
  } else {
    append_lines_until(s, max_chars, out);
  }

  const std::string_view trimmed = text::strip(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

std::string _html_to_text(std::string_view raw) { return _html_to_text_head(raw, std::string::npos); }

std::optional<DateTime> parse_rfc5322_date(std::string_view text_in) {
  std::vector<std::string> data = split_ws(text_in);
  if (data.empty()) return std::nullopt;
  {
    const std::string first = lower_ascii(data[0]);
    bool day = !first.empty() && first.back() == ',';
    for (std::string_view d : kDayNames) day = day || first == d;
    if (day) {
      data.erase(data.begin());
    } else if (const std::size_t comma = data[0].rfind(','); comma != std::string::npos) {
      data[0] = data[0].substr(comma + 1);
    }
  }
  if (data.size() == 3) {
    std::vector<std::string> stuff;
    std::string_view s = data[0];
    for (;;) {
      const std::size_t dash = s.find('-');
      stuff.emplace_back(s.substr(0, dash));
      if (dash == std::string_view::npos) break;
      s.remove_prefix(dash + 1);
    }
    if (stuff.size() == 3) {
      stuff.push_back(data[1]);
      stuff.push_back(data[2]);
      data = std::move(stuff);
    }
  }
  if (data.size() == 4) {
    const std::string s = data[3];
    std::size_t i = s.find('+');
    if (i == std::string::npos) i = s.find('-');
    if (i != std::string::npos && i > 0) {
      data[3] = s.substr(0, i);
      data.push_back(s.substr(i));
    } else {
      data.emplace_back();
    }
  }
  if (data.size() < 5) return std::nullopt;
  std::string dd = data[0], mm = data[1], yy = data[2], tm = data[3], tz = data[4];
  if (dd.empty() || mm.empty() || yy.empty()) return std::nullopt;
  int month = month_index(lower_ascii(mm));
  if (!month) {
    std::swap(dd, mm);
    month = month_index(lower_ascii(mm));
    if (!month) return std::nullopt;
  }
  if (!dd.empty() && dd.back() == ',') dd.pop_back();
  if (const std::size_t colon = yy.find(':'); colon != std::string::npos && colon > 0) std::swap(yy, tm);
  if (!yy.empty() && yy.back() == ',') yy.pop_back();
  if (yy.empty()) return std::nullopt;
  if (!std::isdigit(static_cast<unsigned char>(yy[0]))) std::swap(yy, tz);
  if (!tm.empty() && tm.back() == ',') tm.pop_back();
  std::vector<std::string> parts;
  const auto split_on = [](std::string_view s, char c) {
    std::vector<std::string> out;
    for (;;) {
      const std::size_t at = s.find(c);
      out.emplace_back(s.substr(0, at));
      if (at == std::string_view::npos) break;
      s.remove_prefix(at + 1);
    }
    return out;
  };
  parts = split_on(tm, ':');
  std::string thh, tmm, tss = "0";
  if (parts.size() == 2) {
    thh = parts[0];
    tmm = parts[1];
  } else if (parts.size() == 3) {
    thh = parts[0];
    tmm = parts[1];
    tss = parts[2];
  } else if (parts.size() == 1 && parts[0].find('.') != std::string::npos) {
    parts = split_on(parts[0], '.');
    if (parts.size() == 2) {
      thh = parts[0];
      tmm = parts[1];
    } else if (parts.size() == 3) {
      thh = parts[0];
      tmm = parts[1];
      tss = parts[2];
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  const auto year = to_int(yy), day = to_int(dd), hour = to_int(thh), minute = to_int(tmm), second = to_int(tss);
  if (!year || !day || !hour || !minute || !second) return std::nullopt;
  long long y = *year;
  if (y < 100) y += y > 68 ? 1900 : 2000;
  long long offset = 0;  // in the +HHMM notation, when has_offset
  bool has_offset = false;
  std::string zone = tz;
  for (char& c : zone)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  bool named = false;
  for (const Zone& z : kZones)
    if (z.name == zone) {
      offset = z.value;
      has_offset = true;
      named = true;
    }
  if (!named) {
    if (const auto numeric = to_int(zone); numeric && !(*numeric == 0 && !zone.empty() && zone[0] == '-')) {
      offset = *numeric;
      has_offset = true;
    }
  }
  if (y < 1 || y > 9999 || *day < 1 || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 || *second < 0 ||
      *second > 59)
    return std::nullopt;
  const date::year_month_day ymd{date::year{static_cast<int>(y)}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(*day)}};
  if (*day > 31 || !ymd.ok()) return std::nullopt;
  DateTime result;
  result.clock = date::local_days{ymd} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
                 std::chrono::seconds{*second};
  if (has_offset) {
    const long long sign = offset < 0 ? -1 : 1;
    const long long v = offset * sign;
    const long long minutes = sign * ((v / 100) * 60 + v % 100);
    if (minutes <= -24 * 60 || minutes >= 24 * 60) return std::nullopt;
    result.offset = std::chrono::minutes{minutes};
  }
  return result;
}

DateTime _parse_imap_date(std::optional<std::string_view> date_str) {
  if (!date_str || date_str->empty()) return utc_datetime(now_utc());
  const std::optional<DateTime> parsed = parse_rfc5322_date(*date_str);
  if (!parsed) return utc_datetime(now_utc());
  return ensure_utc(*parsed);
}

}  // namespace vokmar::core::mail
