/*
 * Reads simple mail header blocks and address fields straight from their bytes and refuses
 * whatever does not fit the narrow form. read_plain_header_fields walks the block line by line,
 * collects the requested fields in a local list and hands them over once the whole block has
 * passed. plain_mailbox_address works on a single field value: it strips blanks and a display
 * name, then lets plain_addr_spec judge the address. No state is kept between calls.
 */
#include "vokmar/core/mail/plain_headers.h"

#include <algorithm>
#include <vector>

namespace vokmar::core::mail {

namespace {

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool blank(char c) { return c == ' ' || c == '\t'; }

// Folds case in `a` alone, so `lower` must already be lower case: a requested "Subject" would not
// match even "Subject".
bool same_name(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool is_plain_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!ascii_alnum(c) && c != '-') return false;
  return true;
}

bool read_plain_header_fields(std::string_view raw, std::span<const std::string_view> names,
                              std::span<std::optional<std::string>> values, std::size_t* body_start,
                              bool* repeated) {
  std::vector<std::optional<std::string>> out(names.size());
  std::optional<std::string>* current = nullptr;  // the field being read, when it is one asked for
  bool in_field = false;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t eol = raw.find('\n', pos);
    // A line without its LF refuses the block, the last line included.
    if (eol == std::string_view::npos) return false;
    std::string_view line = raw.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    // Bytes from 0x80 up fail on either kind of char: signed they are negative and so below 0x20,
    // unsigned they exceed 0x7e.
    for (char c : line)
      if ((c < 0x20 && c != '\t') || c > 0x7e) return false;
    if (line[0] == ' ' || line[0] == '\t') {
      if (!in_field) return false;
      // The fold's leading blank stays: " Hello" followed by " world" gives " Hello world".
      if (current) (*current)->append(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    if (!is_plain_field_name(name)) return false;
    in_field = true;
    current = nullptr;
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (!same_name(name, names[k])) continue;
      // The first field wins. `current` stays null for a repeat, so its folded lines are skipped
      // too and do not end up in the first value.
      if (out[k]) {
        if (repeated) *repeated = true;
        break;
      }
      current = &out[k];
      current->emplace(line.substr(colon + 1));
      break;
    }
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (out[k]) {
      std::string& value = *out[k];
      const std::size_t lead = value.find_first_not_of(" \t");
      // A value of blanks alone becomes an empty string, which still differs from the nullopt of
      // an absent field.
      value.erase(0, lead == std::string::npos ? value.size() : lead);
    }
    values[k] = std::move(out[k]);
  }
  if (body_start) *body_start = pos;
  return true;
}

namespace {

// local "@" domain, as plain_mailbox_address takes them.
bool plain_addr_spec(std::string_view a) {
  const std::size_t at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= a.size()) return false;
  const std::string_view local = a.substr(0, at), domain = a.substr(at + 1);
  // Starting as if after a dot lets the test for a double dot refuse a leading one too.
  char previous = '.';
  for (char c : local) {
    if (c == '.') {
      if (previous == '.') return false;
    } else if (!ascii_alnum(c) && c != '_' && c != '+' && c != '-') {
      return false;
    }
    previous = c;
  }
  if (previous == '.') return false;
  previous = '.';
  for (char c : domain) {
    if (c == '.') {
      if (previous == '.' || previous == '-') return false;
    } else if (c == '-') {
      if (previous == '.') return false;
    } else if (!ascii_alnum(c)) {
      return false;
    }
    previous = c;
  }
  if (previous == '.' || previous == '-') return false;
  // The library turns labels in their ASCII form of international names ("xn--") into Unicode.
  for (std::size_t start = 0; start < domain.size();) {
    // The last label has no dot after it; min turns npos into the end of the domain.
    const std::size_t end = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, end - start);
    if (label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
        label[2] == '-' && label[3] == '-')
      return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> plain_mailbox_address(std::string_view value) {
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (value.back() != '>') {
    if (!plain_addr_spec(value)) return std::nullopt;
    return value;
  }
  const std::size_t open = value.find('<');
  if (open == std::string_view::npos) return std::nullopt;
  for (char c : value.substr(0, open))
    if (!ascii_alnum(c) && !blank(c) && c != '-' && c != '_' && c != '\'') return std::nullopt;
  const std::string_view address = value.substr(open + 1, value.size() - open - 2);
  if (!plain_addr_spec(address)) return std::nullopt;
  return address;
}

}  // namespace vokmar::core::mail
