/*
 * Scans the document line by line, remembering the current table, and keeps the value whose table
 * and key match. Each line goes through the same checks whether or not it is the one wanted, so a
 * malformed line after the match still makes the result empty. Values come back as text, with
 * quotes removed and escapes resolved.
 */
#include "vokmar/core/text/toml_lite.h"

#include <cctype>

namespace vokmar::core::text {
namespace {

// Carriage returns count as blanks because lines are split at '\n' alone; this lets CRLF documents
// read the same.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Used for table names as well as keys, so dotted or quoted names such as [a.b] make the document
// invalid.
bool bare_key(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// Parses a value and the optional comment after it; none when malformed.
std::optional<std::string> parse_value(std::string_view v) {
  if (v.empty()) return std::nullopt;
  std::string out;
  std::string_view rest;
  if (v.front() == '"' || v.front() == '\'') {
    char q = v.front();
    std::size_t i = 1;
    for (; i < v.size() && v[i] != q; ++i) {
      // Escapes exist only in double quotes. Taking the next character here keeps \" from ending
      // the string.
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) {
        char n = v[++i];
        switch (n) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          default: return std::nullopt;
        }
        continue;
      }
      out += v[i];
    }
    // The loop ran out without meeting the closing quote.
    if (i >= v.size()) return std::nullopt;
    rest = trim(v.substr(i + 1));
  } else {
    std::size_t hash = v.find('#');
    std::string_view word = trim(v.substr(0, hash));
    if (word.empty()) return std::nullopt;
    // Only the characters are checked, so true and 1.5 are returned as written, while an inner
    // space is refused.
    for (char c : word)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '+' || c == '-'))
        return std::nullopt;
    out = std::string(word);
    rest = hash == std::string_view::npos ? std::string_view{} : v.substr(hash);
  }
  if (!rest.empty() && rest.front() != '#') return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> toml_lite_get(std::string_view doc, std::string_view table, std::string_view key) {
  std::string current;
  std::optional<std::string> found;
  std::size_t pos = 0;
  // pos may equal the size, which gives one last empty line; size + 1 marks the end.
  while (pos <= doc.size()) {
    std::size_t nl = doc.find('\n', pos);
    std::string_view line =
        trim(doc.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? doc.size() + 1 : nl + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      // For [[a]] the first ] leaves another one behind, so arrays of tables are refused.
      std::string_view after = trim(line.substr(close + 1));
      if (!after.empty() && after.front() != '#') return std::nullopt;
      std::string_view name = trim(line.substr(1, close - 1));
      if (!bare_key(name)) return std::nullopt;
      current = std::string(name);
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view k = trim(line.substr(0, eq));
    if (!bare_key(k)) return std::nullopt;
    auto v = parse_value(trim(line.substr(eq + 1)));
    if (!v) return std::nullopt;
    // Keys before the first header belong to the empty table name. A repeated key keeps its last
    // value.
    if (current == table && k == key) found = v;
  }
  return found;
}

}  // namespace vokmar::core::text
