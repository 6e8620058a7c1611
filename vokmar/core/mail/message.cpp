#include "vokmar/core/mail/message.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <date/tz.h>
#include <openssl/rand.h>

#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/mail/base.h"
#include "vokmar/core/mail/smtp_protocol.h"
#include "vokmar/core/text/casefold.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {
namespace {

constexpr std::size_t kMaxLine = 78;    // folding target and the 7bit/8bit line limit
constexpr std::size_t kHardLine = 998;  // no header line may be longer
constexpr std::string_view kCrlf = "\r\n";

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Controls other than the tab: what an unencoded header value must not carry.
bool has_control_but_tab(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

void refuse_line_break(std::string_view what, std::string_view value) {
  if (has_line_break(value)) throw MessageBuildError(std::string(what) + " spans more than one line");
}

void refuse_control(std::string_view what, std::string_view value) {
  if (has_control(value)) throw MessageBuildError(std::string(what) + " holds a control character");
}

std::uint64_t random_u64() {
  std::uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
    throw Error("the random generator failed");
  return value;
}

// --- header folding ---

// Breaks `line` ("Name: value", unfolded) before white space so that lines stay within 78
// characters where white space allows; CRLF + the white space begins each continuation.
std::string fold(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  const std::size_t colon = line.find(':');
  std::size_t start = 0;  // start of the current physical line within `line`
  while (line.size() - start > kMaxLine) {
    // Candidate break points: a blank or tab that opens a run of white space followed by text,
    // past the header name.
    std::size_t best = std::string_view::npos;
    for (std::size_t i = start + 1; i < line.size(); ++i) {
      const char c = line[i];
      if ((c != ' ' && c != '\t') || line[i - 1] == ' ' || line[i - 1] == '\t') continue;
      if (i <= colon + 1) continue;
      std::size_t after = i;
      while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
      if (after == line.size()) break;
      if (i - start <= kMaxLine || best == std::string_view::npos) best = i;
      if (i - start > kMaxLine) break;
    }
    if (best == std::string_view::npos) break;
    out.append(line.substr(start, best - start));
    out += kCrlf;
    start = best;
  }
  out.append(line.substr(start));
  return out;
}

// --- RFC 2047 encoded words (B encoding, UTF-8) ---

// Chunks of `s` of at most `max_bytes` bytes, never splitting a UTF-8 sequence.
std::vector<std::string_view> utf8_chunks(std::string_view s, std::size_t first_max, std::size_t max_bytes) {
  std::vector<std::string_view> chunks;
  std::size_t pos = 0;
  std::size_t limit = first_max;
  while (pos < s.size()) {
    std::size_t end = std::min(s.size(), pos + limit);
    if (end < s.size()) {
      // A character boundary, preferably after a multiple of three bytes: a word without base64
      // padding reads correctly also where a reader joins adjacent words before decoding.
      const auto boundary = [&](std::size_t at) { return (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80; };
      std::size_t cut = end;
      while (cut > pos && !(boundary(cut) && (cut - pos) % 3 == 0)) --cut;
      if (cut == pos || end - cut > 12) {
        cut = end;
        while (cut > pos && !boundary(cut)) --cut;
      }
      end = cut == pos ? end : cut;  // invalid text: cut anywhere
    }
    chunks.push_back(s.substr(pos, end - pos));
    pos = end;
    limit = max_bytes;
  }
  return chunks;
}

std::string encoded_word(std::string_view bytes) { return "=?utf-8?b?" + crypto::base64::encode(bytes) + "?="; }

constexpr std::size_t kWordOverhead = 12;  // "=?utf-8?b?" + "?="
// Bytes whose base64 fills a 75-character word.
constexpr std::size_t kWordBytes = (75 - kWordOverhead) / 4 * 3;

// Encoded words separated by single blanks; the first sized to fit after `prefix_len` characters.
std::string encoded_words(std::string_view s, std::size_t prefix_len) {
  std::size_t first = kWordBytes;
  if (prefix_len + kWordOverhead < kMaxLine) first = std::min(first, (kMaxLine - prefix_len - kWordOverhead) / 4 * 3);
  if (first == 0) first = kWordBytes;
  std::string out;
  for (std::string_view chunk : utf8_chunks(s, first, kWordBytes)) {
    if (!out.empty()) out += ' ';
    out += encoded_word(chunk);
  }
  return out;
}

// True when an ASCII value can stand unencoded: no controls but tabs, nothing a reader would take
// for an encoded word, no run of text too long for a header line.
bool plain_header_text(std::string_view value, std::size_t prefix_len) {
  if (!is_ascii(value) || has_control_but_tab(value) || value.find("=?") != std::string_view::npos) return false;
  std::size_t run = prefix_len;
  for (char c : value) {
    run = (c == ' ' || c == '\t') ? 0 : run + 1;
    if (run > kHardLine - 2) return false;
  }
  return true;
}

// Printable ASCII that may stand as an atom of a phrase.
bool is_atom(std::string_view word) {
  if (word.empty() || word.find("=?") != std::string_view::npos) return false;
  for (unsigned char c : word)
    if (!(std::isalnum(c) || std::strchr("!#$%&'*+-/=?^_`{|}~", c))) return false;
  return true;
}

// A display name too long for one encoded word: its words that can stand as atoms stay plain,
// the runs between them (with the blanks inside a run) become encoded words, so that a reader
// keeps the blanks whichever way it treats white space between two encoded words. Only a run
// longer than one word is cut, at character boundaries.
std::string split_phrase(std::string_view name) {
  std::string out;
  std::string run;
  bool run_open = false;
  const auto flush = [&] {
    if (!run_open) return;
    if (!out.empty()) out += ' ';
    out += encoded_words(run, kMaxLine);
    run.clear();
    run_open = false;
  };
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t end = name.find(' ', pos);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view word = name.substr(pos, end - pos);
    if (is_atom(word)) {
      flush();
      if (!out.empty()) out += ' ';
      out += word;
    } else {
      if (run_open) run += ' ';
      run += word;
      run_open = true;
    }
    pos = end + 1;
  }
  flush();
  return out;
}

std::string from_value(std::string_view name, std::string_view address) {
  if (name.empty()) return std::string(address);
  std::string shown;
  if (plain_header_text(name, 6)) {
    if (name.find_first_of("()[]<>@,;:.\\\"") != std::string_view::npos) {
      shown = "\"";
      for (char c : name) {
        if (c == '\\' || c == '"') shown += '\\';
        shown += c;
      }
      shown += '"';
    } else {
      shown = name;
    }
  } else if (name.size() <= kWordBytes) {
    shown = encoded_word(name);  // one word while it fits in 75 characters
  } else {
    shown = split_phrase(name);
  }
  return shown + " <" + std::string(address) + ">";
}

// --- transfer encodings ---

void append_base64_lines(std::string& out, std::string_view data) {
  const std::string encoded = crypto::base64::encode(data);
  out.reserve(out.size() + encoded.size() + encoded.size() / 76 * 2 + 2);
  for (std::size_t i = 0; i < encoded.size(); i += 76) {
    out.append(encoded, i, 76);
    out += kCrlf;
  }
}

std::size_t base64_line_size(std::size_t n) { return (n + 2) / 3 * 4 + 1; }

// Quoted-printable of lines (each a hard line break), soft breaks keeping lines within 76.
std::string quoted_printable(const std::vector<std::string_view>& lines) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::string_view line : lines) {
    std::size_t col = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      const bool last = i + 1 == line.size();
      char piece[3];
      std::size_t n;
      if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
        piece[0] = static_cast<char>(c);
        n = 1;
      } else {
        piece[0] = '=';
        piece[1] = kHex[c >> 4];
        piece[2] = kHex[c & 15];
        n = 3;
      }
      // Room for the piece plus a soft break marker unless it ends the line.
      if (col + n > (last ? 76u : 75u)) {
        out += "=\r\n";
        col = 0;
      }
      out.append(piece, n);
      col += n;
    }
    out += kCrlf;
  }
  return out;
}

// Lines as str.splitlines() cuts bytes: at LF, CR LF and a lone CR.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' || s[i] == '\r') {
      lines.push_back(s.substr(start, i - start));
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

MimePart text_part(std::string_view subtype, std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::size_t longest = 0;
  for (auto line : lines) longest = std::max(longest, line.size());
  std::string_view cte;
  std::string body;
  bool safe = false;
  if (longest <= kMaxLine) {
    cte = is_ascii(text) ? "7bit" : "8bit";
    body.reserve(text.size() + lines.size() + 2);
    for (auto line : lines) {
      body += line;
      body += kCrlf;
    }
    if (lines.empty()) body += kCrlf;
  } else {
    // Whichever encodes the first ten lines shorter.
    const std::vector<std::string_view> sniff(lines.begin(), lines.begin() + std::min<std::size_t>(10, lines.size()));
    std::size_t sniff_bytes = 0;
    for (auto line : sniff) sniff_bytes += line.size() + 2;
    safe = true;
    if (quoted_printable(sniff).size() > base64_line_size(sniff_bytes)) {
      cte = "base64";
      std::string canonical;
      canonical.reserve(text.size() + lines.size() + 2);
      for (auto line : lines) {
        canonical += line;
        canonical += kCrlf;
      }
      append_base64_lines(body, canonical);
    } else {
      cte = "quoted-printable";
      body = quoted_printable(lines);
    }
  }
  MimePart part;
  part.header_lines.push_back("Content-Type: text/" + std::string(subtype) + "; charset=\"utf-8\"");
  part.header_lines.push_back("Content-Transfer-Encoding: " + std::string(cte));
  part.body = std::move(body);
  part.body_boundary_safe = safe;
  return part;
}

// RFC 2045 token: printable ASCII without blanks and tspecials.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127) return false;
    if (std::strchr("()<>@,;:\\\"/[]?=", c)) return false;
  }
  return true;
}

std::string media_type(std::string_view mime_type) {
  const auto slash = mime_type.find('/');
  if (slash == std::string_view::npos) return "application/octet-stream";
  const auto type = mime_type.substr(0, slash);
  const auto subtype = mime_type.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return "application/octet-stream";
  return std::string(mime_type);
}

// The filename parameter: quoted for printable ASCII, else RFC 2231 UTF-8 in continuations.
std::string filename_parameter(std::string_view name) {
  bool plain = is_ascii(name) && !has_control(name) && name.size() <= 900;
  if (plain) {
    std::string out = "filename=\"";
    for (char c : name) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
    return out;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> segments(1, "utf-8''");
  for (unsigned char c : name) {
    std::string piece;
    const bool attr_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (c != 0 && std::strchr("!#$&+-.^_`|~", c) != nullptr);
    if (attr_char) {
      piece = static_cast<char>(c);
    } else {
      piece = {'%', kHex[c >> 4], kHex[c & 15]};
    }
    if (segments.back().size() + piece.size() > 60) segments.emplace_back();
    segments.back() += piece;
  }
  if (segments.size() == 1) return "filename*=" + segments[0];
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += "; ";
    out += "filename*" + std::to_string(i) + "*=" + segments[i];
  }
  return out;
}

bool contains(const MimePart& part, std::string_view needle) {
  for (const auto& line : part.header_lines)
    if (line.find(needle) != std::string::npos) return true;
  if (!part.body_boundary_safe && part.body.find(needle) != std::string::npos) return true;
  if (!part.boundary.empty() && part.boundary.find(needle) != std::string::npos) return true;
  for (const auto& child : part.parts)
    if (contains(child, needle)) return true;
  return false;
}

// A downloadable file, carried in base64.
MimePart attachment_part(const Attachment& file) {
  MimePart part;
  std::string type = media_type(file.mime_type);
  if (is_token(file.charset)) type += "; charset=\"" + file.charset + "\"";
  part.header_lines.push_back("Content-Type: " + type);
  part.header_lines.push_back(fold("Content-Disposition: attachment; " + filename_parameter(file.filename)));
  part.header_lines.push_back("Content-Transfer-Encoding: base64");
  append_base64_lines(part.body, file.content);
  part.body_boundary_safe = true;
  return part;
}

// A multipart node over `parts`, with a boundary that occurs nowhere inside them.
MimePart multipart(std::string_view subtype, std::vector<MimePart> parts) {
  MimePart node;
  node.parts = std::move(parts);
  for (;;) {
    char hex[33];
    const std::uint64_t a = random_u64(), b = random_u64();
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    std::string boundary = "=_vokmar_" + std::string(hex);
    bool clash = false;
    for (const auto& child : node.parts) clash = clash || contains(child, boundary);
    if (!clash) {
      node.boundary = std::move(boundary);
      break;
    }
  }
  node.header_lines.push_back(fold("Content-Type: multipart/" + std::string(subtype) + "; boundary=\"" +
                                   node.boundary + "\""));
  return node;
}

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::optional<std::string> MimePart::header(std::string_view name) const {
  for (const auto& line : header_lines) {
    const auto colon = line.find(':');
    if (colon != name.size() || text::lower(line.substr(0, colon)) != text::lower(name)) continue;
    std::string value;
    for (std::size_t i = colon + 1; i < line.size(); ++i)
      if (line[i] != '\r' && line[i] != '\n') value += line[i];
    return std::string(text::lstrip(value));
  }
  return std::nullopt;
}

std::size_t MimePart::serialized_size() const {
  std::size_t n = 2 + body.size();
  for (const auto& line : header_lines) n += line.size() + 2;
  for (const auto& child : parts) n += child.serialized_size() + boundary.size() * 2 + 16;
  return n + boundary.size() + 8;
}

void MimePart::serialize_to(std::string& out) const {
  for (const auto& line : header_lines) {
    out += line;
    out += kCrlf;
  }
  out += kCrlf;
  if (parts.empty()) {
    out += body;
    return;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += kCrlf;
    out += "--";
    out += boundary;
    out += kCrlf;
    parts[i].serialize_to(out);
  }
  out += kCrlf;
  out += "--";
  out += boundary;
  out += "--";
  out += kCrlf;
}

std::string BuiltMessage::serialize() const {
  std::string out;
  out.reserve(message.serialized_size());
  message.serialize_to(out);
  return out;
}

std::string make_message_id(std::string_view mailbox) {
  const auto at = mailbox.find('@');
  const std::string_view domain = at == std::string_view::npos ? std::string_view("vokmar") : mailbox.substr(at + 1);
  const auto hundredths =
      std::chrono::duration_cast<std::chrono::microseconds>(now_utc().time_since_epoch()).count() / 10000;
  return "<" + std::to_string(hundredths) + "." + std::to_string(::getpid()) + "." + std::to_string(random_u64()) +
         "@" + std::string(domain) + ">";
}

std::string format_date_header(Instant at) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  const date::time_zone* zone = date::current_zone();
  const auto info = zone->get_info(seconds);
  const auto local = seconds + info.offset;
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{local - day};
  const std::chrono::weekday wd{day};
  const long offset_min = std::chrono::duration_cast<std::chrono::minutes>(info.offset).count();
  const long abs_min = offset_min < 0 ? -offset_min : offset_min;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02ld:%02ld:%02ld %c%02ld%02ld", kDays[wd.c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<long>(hms.hours().count()),
                static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()),
                offset_min < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
  return buf;
}

bool is_unsubscribe_subject(std::optional<std::string_view> subject) {
  return text::casefold(text::strip(subject.value_or(""))) == UNSUBSCRIBE_SUBJECT;
}

namespace {

// The Subject line: unencoded while plain ASCII can carry it, else encoded words.
std::string subject_line(const std::string& subject) {
  if (plain_header_text(subject, 9)) return fold("Subject: " + subject);
  return fold("Subject: " + encoded_words(subject, 9));
}

// Date (now), Message-ID and Reply-To (the mailbox), in this order.
void append_origin_headers(std::vector<std::string>& top, const std::string& message_id,
                           const std::string& mailbox) {
  top.push_back("Date: " + format_date_header(now_utc()));
  top.push_back(fold("Message-ID: " + message_id));
  top.push_back(fold("Reply-To: " + mailbox));
}

// The recipient as the To header carries it: a Unicode domain in its ASCII form, as the SMTP
// envelope sends it, so that every transport writes the same To.
std::string header_recipient(const std::string& to) {
  const auto at = to.rfind('@');
  if (at == std::string::npos) return to;
  const auto domain = ascii_domain(std::string_view(to).substr(at + 1));
  if (!domain) throw MessageBuildError("the recipient's domain has no ASCII form");
  return to.substr(0, at + 1) + *domain;
}

}  // namespace

BuiltMessage build_mime_message(const MimeMessageArgs& args) {
  // Header inputs first: nothing is built when one is refused.
  refuse_line_break("the subject", args.subject);
  refuse_line_break("the display name", args.display_name);
  refuse_control("the recipient", args.to_email);
  const std::string to = header_recipient(args.to_email);
  refuse_control("the mailbox address", args.mailbox);
  if (!is_ascii(args.mailbox)) throw MessageBuildError("the mailbox address is not ASCII");
  if (args.message_id) refuse_control("the Message-ID", *args.message_id);
  if (args.lang) refuse_control("the language", *args.lang);
  for (const auto& image : args.inline_images) {
    refuse_control("an image's Content-ID", image.cid);
    refuse_control("an image's subtype", image.mime_subtype);
  }
  for (const auto& file : args.attachments) refuse_control("an attachment's type", file.mime_type);

  BuiltMessage built;
  built.message_id = args.message_id && !args.message_id->empty() ? *args.message_id : make_message_id(args.mailbox);

  std::vector<std::string> top;
  // From stays on one line while it can (998 characters): readers keep a line break inside a
  // display name as part of the name.
  std::string from = "From: " + from_value(args.display_name, args.mailbox);
  top.push_back(from.size() <= kHardLine ? std::move(from) : fold(from));
  top.push_back(fold("To: " + to));
  top.push_back(subject_line(args.subject));
  append_origin_headers(top, built.message_id, args.mailbox);
  if (args.list_unsubscribe)
    top.push_back(fold("List-Unsubscribe: <mailto:" + args.mailbox + "?subject=" + std::string(UNSUBSCRIBE_SUBJECT) +
                       ">"));
  top.push_back("MIME-Version: 1.0");

  const std::string_view plain =
      args.body_plain && !args.body_plain->empty() ? std::string_view(*args.body_plain) : PLAIN_FALLBACK;
  MimePart html = text_part("html", args.body_html);
  if (!args.inline_images.empty()) {
    std::vector<MimePart> related;
    related.push_back(std::move(html));
    for (const auto& image : args.inline_images) {
      MimePart part;
      part.header_lines.push_back(is_token(image.mime_subtype) ? "Content-Type: image/" + image.mime_subtype
                                                               : "Content-Type: application/octet-stream");
      part.header_lines.push_back("Content-Transfer-Encoding: base64");
      part.header_lines.push_back("Content-Disposition: inline");
      part.header_lines.push_back(fold("Content-ID: <" + image.cid + ">"));
      append_base64_lines(part.body, image.content);
      part.body_boundary_safe = true;
      related.push_back(std::move(part));
    }
    html = multipart("related", std::move(related));
  }
  std::vector<MimePart> alternatives;
  alternatives.push_back(text_part("plain", plain));
  alternatives.push_back(std::move(html));
  MimePart content = multipart("alternative", std::move(alternatives));
  if (args.lang && !args.lang->empty()) content.header_lines.push_back(fold("Content-Language: " + *args.lang));

  if (!args.attachments.empty()) {
    std::vector<MimePart> mixed;
    mixed.push_back(std::move(content));
    for (const auto& file : args.attachments) mixed.push_back(attachment_part(file));
    content = multipart("mixed", std::move(mixed));
  }
  // The top level: the message headers, then the content headers of the tree's root.
  built.message = std::move(content);
  top.insert(top.end(), built.message.header_lines.begin(), built.message.header_lines.end());
  built.message.header_lines = std::move(top);
  return built;
}

BuiltMessage build_plain_message(const PlainMessageArgs& args) {
  refuse_control("the sender", args.from);
  refuse_control("the recipient", args.to);
  refuse_line_break("the subject", args.subject);
  refuse_control("the reply address", args.reply_to);
  for (const auto& file : args.attachments) refuse_control("an attachment's type", file.mime_type);

  std::vector<std::string> top;
  top.push_back(fold("From: " + header_recipient(args.from)));
  top.push_back(fold("To: " + header_recipient(args.to)));
  top.push_back(subject_line(args.subject));
  if (!args.reply_to.empty()) top.push_back(fold("Reply-To: " + header_recipient(args.reply_to)));
  top.push_back("MIME-Version: 1.0");

  MimePart content = text_part("plain", args.body_plain);
  if (!args.attachments.empty()) {
    std::vector<MimePart> mixed;
    mixed.push_back(std::move(content));
    for (const auto& file : args.attachments) mixed.push_back(attachment_part(file));
    content = multipart("mixed", std::move(mixed));
  }
  BuiltMessage built;
  built.message = std::move(content);
  top.insert(top.end(), built.message.header_lines.begin(), built.message.header_lines.end());
  built.message.header_lines = std::move(top);
  return built;
}

namespace {

std::string joined_recipients(const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& address : addresses) {
    refuse_control("a recipient", address);
    if (!out.empty()) out += ", ";
    out += header_recipient(address);
  }
  return out;
}

}  // namespace

BuiltMessage build_client_message(const ClientMessageArgs& args) {
  // Header inputs first: nothing is built when one is refused.
  refuse_line_break("the subject", args.subject);
  refuse_line_break("the display name", args.display_name);
  refuse_control("the mailbox address", args.mailbox);
  if (!is_ascii(args.mailbox)) throw MessageBuildError("the mailbox address is not ASCII");
  // The thread headers come from received mail, where a folded value leaves tabs.
  for (const std::string* value : {&args.in_reply_to, &args.references})
    if (has_control_but_tab(*value)) throw MessageBuildError("a thread header holds a control character");
  const std::string to = joined_recipients(args.to);
  const std::string cc = joined_recipients(args.cc);

  BuiltMessage built;
  built.message_id = make_message_id(args.mailbox);
  std::vector<std::string> top;
  std::string from = "From: " + from_value(args.display_name, args.mailbox);
  top.push_back(from.size() <= kHardLine ? std::move(from) : fold(from));
  top.push_back(fold("To: " + to));
  if (!cc.empty()) top.push_back(fold("Cc: " + cc));
  if (!args.in_reply_to.empty()) top.push_back(fold("In-Reply-To: " + args.in_reply_to));
  if (!args.references.empty()) top.push_back(fold("References: " + args.references));
  top.push_back(subject_line(args.subject));
  append_origin_headers(top, built.message_id, args.mailbox);

  built.message = text_part("plain", args.body_plain);
  top.insert(top.end(), built.message.header_lines.begin(), built.message.header_lines.end());
  top.push_back("MIME-Version: 1.0");
  built.message.header_lines = std::move(top);
  return built;
}

void append_address_header(BuiltMessage& message, std::string_view name,
                           const std::vector<std::string>& addresses) {
  message.message.header_lines.push_back(fold(std::string(name) + ": " + joined_recipients(addresses)));
}

}  // namespace vokmar::core::mail
