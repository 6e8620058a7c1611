#include "vokmar/core/scout/page_text.h"

#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {

const std::set<std::string, std::less<>> NAME_STOPWORDS = {
    "chi", "codice", "cookie", "corso", "legali", "note", "partita", "piazza",
    "policy", "privacy", "sede", "siamo", "strada", "via", "viale"};

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length of the JSON-escape residue at the start: whole groups of "u00" and two hex digits.
std::size_t escape_residue_length(std::string_view s) {
  std::size_t n = 0;
  while (s.size() >= n + 5 && s[n] == 'u' && s[n + 1] == '0' && s[n + 2] == '0' && is_hex_digit(s[n + 3]) &&
         is_hex_digit(s[n + 4]))
    n += 5;
  return n;
}

}  // namespace

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t code_points_back(std::string_view s, std::size_t pos, std::size_t count) {
  while (count > 0 && pos > 0) {
    --pos;
    while (pos > 0 && continuation(s[pos])) --pos;
    --count;
  }
  return pos;
}

std::size_t code_points_forward(std::string_view s, std::size_t pos, std::size_t count) {
  while (count > 0 && pos < s.size()) {
    ++pos;
    while (pos < s.size() && continuation(s[pos])) ++pos;
    --count;
  }
  return pos;
}

bool is_name_stopword(std::string_view word) { return NAME_STOPWORDS.contains(text::lower(word)); }

std::string strip_tags(std::string_view html) {
  // One pass: a tag (from "<" to the next ">") counts as a space, and every run of white space
  // becomes one space, none at either end. Once a "<" has no ">" after it, no later one has
  // either: the rest is text.
  std::string out;
  out.reserve(html.size());
  bool pending_space = false;
  bool tags_possible = true;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const auto c = static_cast<unsigned char>(html[pos]);
    if (c == '<' && tags_possible) {
      const std::size_t close = html.find('>', pos + 1);
      if (close != std::string_view::npos) {
        pending_space = true;
        pos = close + 1;
        continue;
      }
      tags_possible = false;
    }
    if (c < 0x80 && !((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20))) {
      // A run of plain ASCII characters, copied at once.
      std::size_t end = pos + 1;
      while (end < html.size()) {
        const auto d = static_cast<unsigned char>(html[end]);
        if (d >= 0x80 || d <= 0x20 || d == '<') break;
        ++end;
      }
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      out.append(html, pos, end - pos);
      pos = end;
      continue;
    }
    if (std::size_t space = text::space_length_at(html, pos)) {
      pending_space = true;
      pos += space;
      continue;
    }
    if (pending_space && !out.empty()) out += ' ';
    pending_space = false;
    const std::size_t next = pos + text::decode_at(html, pos).length;
    out.append(html, pos, next - pos);
    pos = next;
  }
  return out;
}

std::string _normalize_email(std::string_view raw) {
  std::string_view s = text::strip(raw);
  static constexpr std::string_view kScheme = "mailto:";
  if (s.size() >= kScheme.size()) {
    bool scheme = true;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
      char c = s[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      scheme = scheme && c == kScheme[i];
    }
    if (scheme) s.remove_prefix(kScheme.size());
  }
  s = s.substr(0, s.find('?'));
  s = s.substr(0, s.find('#'));
  s.remove_prefix(escape_residue_length(s));
  s = text::strip(s);
  s = text::strip(s, U".");
  return text::lower(s);
}

}  // namespace vokmar::core::scout
