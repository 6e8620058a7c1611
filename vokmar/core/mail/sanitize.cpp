#include "vokmar/core/mail/sanitize.h"

#include <cctype>

#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {
namespace {

bool ascii_ieq_prefix(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
  return true;
}

// Position just after the '>' that closes the tag opened at `at` (quotes in attribute values
// are skipped); npos when the tag never closes.
std::size_t tag_end(std::string_view s, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Name of the tag opened at `at` ("<name ..."), lower-cased ASCII; "" for a closing tag or none.
std::string open_tag_name(std::string_view s, std::size_t at) {
  std::string name;
  for (std::size_t i = at + 1; i < s.size() && std::isalnum(static_cast<unsigned char>(s[i])); ++i)
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return name;
}

// Position after the element whose raw content starts at `from` and ends at "</name ...>";
// the end of the text when it never closes.
std::size_t skip_raw_element(std::string_view s, std::size_t from, std::string_view name) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/' && ascii_ieq_prefix(s, i + 2, name)) {
      const std::size_t after = i + 2 + name.size();
      if (after == s.size() || !std::isalnum(static_cast<unsigned char>(s[after]))) {
        const std::size_t end = tag_end(s, i);
        return end == std::string_view::npos ? s.size() : end;
      }
    }
  }
  return s.size();
}

}  // namespace

std::string sanitize_signature_html(std::string_view raw) {
  if (text::strip(raw).empty()) return "";
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '>') {
      out += "&gt;";
      ++i;
      continue;
    }
    if (c != '<') {
      out += c;
      ++i;
      continue;
    }
    const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
    if (raw.substr(i, 4) == "<!--") {
      const std::size_t end = raw.find("-->", i + 4);
      i = end == std::string_view::npos ? raw.size() : end + 3;
    } else if (std::isalpha(static_cast<unsigned char>(next)) || next == '/' || next == '!' || next == '?') {
      const std::size_t end = tag_end(raw, i);
      if (end == std::string_view::npos) break;  // an unclosed tag drops the rest
      const std::string name = open_tag_name(raw, i);
      i = (name == "script" || name == "style") ? skip_raw_element(raw, end, name) : end;
    } else {
      out += "&lt;";
      ++i;
    }
  }
  if (text::strip(out).empty()) return "";
  return out;
}

}  // namespace vokmar::core::mail
