#include "vokmar/core/settings_file/env_lines.h"

#include <algorithm>
#include <set>

#include "vokmar/core/text/text.h"

namespace vokmar::core::settings_file {

namespace text = core::text;

std::optional<Entry> read_entry(std::string_view line) {
  const std::string_view trimmed = text::strip(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  const std::size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Entry{std::string(text::strip(trimmed.substr(0, eq))), std::string(text::strip(trimmed.substr(eq + 1)))};
}

std::map<std::string, std::string> read_entries(std::string_view file_text) {
  std::map<std::string, std::string> entries;
  for (const std::string& line : text::splitlines(file_text))
    if (auto entry = read_entry(line)) entries[entry->key] = std::move(entry->value);
  return entries;
}

bool has_line_boundary(std::string_view value) {
  for (std::size_t i = 0; i < value.size();) {
    const text::Decoded d = text::decode_at(value, i);
    switch (d.cp) {
      case U'\n': case U'\r': case U'\v': case U'\f': case 0x1C: case 0x1D: case 0x1E:
      case 0x85: case 0x2028: case 0x2029:
        return true;
      default:
        break;
    }
    i += d.length ? d.length : 1;
  }
  return false;
}

std::string quote_value(std::string_view value) {
  const bool plain = value.find_first_of("'\"#\\$") == std::string_view::npos && text::strip(value) == value;
  if (plain) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

bool ends_unquotable(std::string_view value) { return !value.empty() && value.back() == '\\'; }

std::string unquote_value(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '\'' || quoted.back() != '\'') return std::string(quoted);
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\'') return std::string(quoted);  // an unescaped quote: not that form
    if (inner[i] == '\\') {
      if (i + 1 == inner.size() || (inner[i + 1] != '\\' && inner[i + 1] != '\'')) return std::string(quoted);
      ++i;
    }
    out += inner[i];
  }
  return out;
}

std::string merge(std::optional<std::string_view> file_text, const Updates& updates) {
  std::vector<std::string> lines;
  std::set<std::string> written;
  if (file_text) {
    for (std::string& line : text::splitlines(*file_text)) {
      const std::optional<Entry> entry = read_entry(line);
      const Updates::const_iterator update =
          entry ? std::find_if(updates.begin(), updates.end(), [&](const auto& u) { return u.first == entry->key; })
                : updates.end();
      if (update == updates.end()) {
        lines.push_back(std::move(line));
        continue;
      }
      lines.push_back(update->first + "=" + update->second);
      written.insert(update->first);
    }
  }
  for (const auto& [key, value] : updates)
    if (!written.contains(key)) {
      lines.push_back(key + "=" + value);
      written.insert(key);
    }
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string mask(std::string_view value) {
  if (value.empty()) return "";
  std::string bullets;
  for (int i = 0; i < 3; ++i) bullets += MASK_PREFIX;
  if (text::length(value) <= 8) return bullets;
  return std::string(text::head(value, 4)) + bullets;
}

}  // namespace vokmar::core::settings_file
