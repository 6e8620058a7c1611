/*
 * Turns SMTP text into values on the way in and message parts into wire text on the way out, as
 * free functions that share no state. The EHLO readers take a whole reply joined with "\n", split
 * it into views of the caller's text and copy out upper-cased words. envelope_address checks an
 * address before it can enter a command and leaves the domain to ascii_domain. For a message,
 * has_8bit looks for 8-bit content and downgrade_8bit re-encodes the marked leaves through
 * quoted_printable_lines. Both work on the part tree, so they come before dot_stuff, which takes
 * the finished text.
 */
#include "vokmar/core/mail/smtp_protocol.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace vokmar::core::mail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Works on ASCII letters alone, whatever the locale; bytes from 0x80 up pass unchanged.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The views point into `text`, which must outlive them. An empty text gives one empty line and
// "a\n" gives "a" and "", so the first line is present in every result.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string_view> split_blanks(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// libidn2 hands out malloc'ed memory, which the default delete must not release.
struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

}  // namespace

// The line ending must already be gone: "250\r" is refused for its fourth character, and "250
// OK\r" would keep the CR in its text. A bare code such as "354" counts as a last line with no
// text.
SmtpReplyLine parse_reply_line(std::string_view line) {
  if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]))
    throw SmtpProtocolError("the server's reply does not start with a three-digit code");
  SmtpReplyLine out;
  out.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (line.size() == 3) return out;
  if (line[3] == '-')
    out.last = false;
  else if (line[3] != ' ')
    throw SmtpProtocolError("the server's reply has no separator after its code");
  out.text = std::string(line.substr(4));
  return out;
}

std::string SmtpReply::describe() const { return std::to_string(code) + " " + text; }

std::vector<std::string> ehlo_keywords(std::string_view ehlo_text) {
  std::vector<std::string> out;
  const auto lines = split_lines(ehlo_text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto words = split_blanks(lines[i]);
    if (words.empty()) continue;
    std::string keyword = upper_ascii(words[0]);
    // "AUTH=LOGIN" of old servers names the same extension as "AUTH LOGIN".
    if (auto eq = keyword.find('='); eq != std::string::npos) keyword.resize(eq);
    // A word that starts with "=" has no name left.
    if (keyword.empty()) continue;
    if (std::find(out.begin(), out.end(), keyword) == out.end()) out.push_back(std::move(keyword));
  }
  return out;
}

std::optional<std::vector<std::string>> ehlo_parameters(std::string_view ehlo_text, std::string_view keyword) {
  const std::string wanted = upper_ascii(keyword);
  std::optional<std::vector<std::string>> found;
  const auto lines = split_lines(ehlo_text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto words = split_blanks(lines[i]);
    if (words.empty()) continue;
    std::string first = upper_ascii(words[0]);
    std::vector<std::string> params;
    if (auto eq = first.find('='); eq != std::string::npos) {
      params.push_back(first.substr(eq + 1));
      first.resize(eq);
    }
    if (first != wanted) continue;
    for (std::size_t w = 1; w < words.size(); ++w) params.push_back(upper_ascii(words[w]));
    // Set before the parameters are added, so an extension offered without any gives an empty
    // list, not none. Later lines of the same extension add to that list: "AUTH LOGIN PLAIN" and
    // then "AUTH=LOGIN" give LOGIN, PLAIN.
    if (!found) found.emplace();
    for (auto& p : params)
      if (std::find(found->begin(), found->end(), p) == found->end()) found->push_back(std::move(p));
  }
  return found;
}

EnvelopeAddress envelope_address(std::string_view address) {
  // The byte must be unsigned: with a signed char, UTF-8 bytes would be negative and fall below
  // 0x20. A CR or LF let through would end the SMTP command and start another.
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f || c == ' ' || c == '<' || c == '>')
      throw EnvelopeAddressError("the address holds a character that an SMTP envelope cannot carry");
  }
  // The last "@" divides the address, so an earlier one stays in the local part.
  const auto at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size())
    throw EnvelopeAddressError("the address has no local part and domain");
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  EnvelopeAddress out;
  out.needs_smtputf8 = std::any_of(local.begin(), local.end(), [](unsigned char c) { return c >= 0x80; });
  const auto ascii = ascii_domain(domain);
  if (!ascii) throw EnvelopeAddressError("the address's domain has no ASCII form");
  out.address = std::string(local) + "@" + *ascii;
  return out;
}

std::optional<std::string> ascii_domain(std::string_view domain) {
  if (std::none_of(domain.begin(), domain.end(), [](unsigned char c) { return c >= 0x80; }))
    return std::string(domain);
  // Only a domain with a non-ASCII byte gets here. The string copy supplies the terminating NUL
  // that a string_view need not have.
  char* raw = nullptr;
  const int rc = idn2_to_ascii_8z(std::string(domain).c_str(), &raw, IDN2_NONTRANSITIONAL);
  // Takes ownership before the result is checked, so the throw and the early return free the
  // buffer too.
  std::unique_ptr<char, FreeDeleter> held(raw);
  // Lack of memory says nothing about the domain, so it is not reported as "no ASCII form".
  if (rc == IDN2_MALLOC) throw std::bad_alloc();
  if (rc != IDN2_OK || !held) return std::nullopt;
  return std::string(held.get());
}

std::string dot_stuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 32 + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      // Takes the LF of a CRLF pair along; otherwise the pair would become two line breaks.
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      line_start = true;
      continue;
    }
    // A lone "." line would end the DATA payload early. The break before it may have been a bare
    // CR or LF, as those are line ends by now.
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = false;
  }
  // line_start is still true for an empty message, which therefore gives only ".\r\n".
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

bool has_8bit(const MimePart& part) {
  for (const auto& line : part.header_lines)
    for (unsigned char c : line)
      if (c >= 0x80) return true;
  // A leaf is judged by its transfer encoding label; its body is not scanned.
  if (part.parts.empty()) {
    if (auto cte = part.header("Content-Transfer-Encoding"); cte && upper_ascii(*cte) == "8BIT") return true;
    return false;
  }
  return std::any_of(part.parts.begin(), part.parts.end(), [](const MimePart& p) { return has_8bit(p); });
}

std::string quoted_printable_lines(std::string_view crlf_text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(crlf_text.size() * 3 / 2 + 16);
  std::size_t start = 0;
  while (start < crlf_text.size()) {
    auto end = crlf_text.find("\r\n", start);
    const bool had_break = end != std::string_view::npos;
    if (!had_break) end = crlf_text.size();
    const std::string_view line = crlf_text.substr(start, end - start);
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      // A blank at a line's end may be lost in transport, so it is written as "=20" or "=09".
      const bool trailing_blank = (c == ' ' || c == '\t') && i + 1 == line.size();
      const bool literal = !trailing_blank && ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t');
      const std::size_t need = literal ? 1 : 3;
      // 75 columns leave room for the "=" of the soft break, 76 in all. An escape counts as three
      // at once and is never split: 80 letters give 75 and "=", then 5.
      if (width + need > 75) {
        out += "=\r\n";
        width = 0;
      }
      if (literal) {
        out += static_cast<char>(c);
      } else {
        out += '=';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      width += need;
    }
    if (had_break) out += "\r\n";
    start = had_break ? end + 2 : end;
  }
  return out;
}

void downgrade_8bit(MimePart& part) {
  if (!part.parts.empty()) {
    for (auto& p : part.parts) downgrade_8bit(p);
    return;
  }
  auto cte = part.header("Content-Transfer-Encoding");
  // The new label makes a second call stop here; encoding the body twice would turn each "=" into
  // "=3D".
  if (!cte || upper_ascii(*cte) != "8BIT") return;
  for (auto& line : part.header_lines) {
    if (line.size() >= 26 && upper_ascii(line.substr(0, 26)) == "CONTENT-TRANSFER-ENCODING:") {
      line = "Content-Transfer-Encoding: quoted-printable";
      break;
    }
  }
  part.body = quoted_printable_lines(part.body);
  part.body_boundary_safe = true;
}

}  // namespace vokmar::core::mail
