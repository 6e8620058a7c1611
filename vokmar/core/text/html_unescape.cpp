#include "vokmar/core/text/html_unescape.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vokmar/core/text/text.h"

namespace vokmar::core::text::html {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Characters that end a reference name: tab, line feed, form feed, blank, "<", "&", "#", ";".
bool ends_name(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';';
}

constexpr char32_t kBeyond = 0x110000;  // any number above U+10FFFF reads as this

void append_number(std::string& out, char32_t number) {
  const NumericReplacement* end = kNumericReplacements + kNumericReplacementCount;
  const NumericReplacement* it =
      std::lower_bound(kNumericReplacements, end, number,
                       [](const NumericReplacement& r, char32_t n) { return r.number < n; });
  if (it != end && it->number == number) {
    out += it->value;
    return;
  }
  if ((number >= 0xD800 && number <= 0xDFFF) || number > 0x10FFFF) {
    out += "\xEF\xBF\xBD";
    return;
  }
  if (std::binary_search(kDroppedCodePoints, kDroppedCodePoints + kDroppedCodePointCount, number)) return;
  text::append_utf8(out, number);
}

// A numeric reference starting at `pos` (just after "&#"); returns the bytes used after "&#",
// or 0 when there is none.
std::size_t numeric_reference(std::string_view s, std::size_t pos, std::string& out) {
  std::size_t i = pos;
  char32_t number = 0;
  if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    ++i;
    const std::size_t digits = i;
    while (i < s.size() && is_hex(s[i])) {
      if (number < kBeyond) number = number * 16 + static_cast<char32_t>(hex_value(s[i]));
      ++i;
    }
    if (i == digits) return 0;
  } else {
    const std::size_t digits = i;
    while (i < s.size() && is_digit(s[i])) {
      if (number < kBeyond) number = number * 10 + static_cast<char32_t>(s[i] - '0');
      ++i;
    }
    if (i == digits) return 0;
  }
  if (number > kBeyond) number = kBeyond;
  if (i < s.size() && s[i] == ';') ++i;
  append_number(out, number);
  return i - pos;
}

// A named reference starting at `pos` (just after "&"): up to 32 code points that do not end a
// name, then an optional ";". Returns the bytes used after "&", or 0 when no name starts there.
std::size_t named(std::string_view s, std::size_t pos, std::string& out) {
  std::size_t i = pos;
  std::size_t count = 0;
  // Byte ends of each prefix of 1, 2, ... code points.
  std::size_t ends[33];
  while (i < s.size() && count < 32 && !ends_name(s[i])) {
    i += text::decode_at(s, i).length;
    ends[++count] = i;
  }
  if (count == 0) return 0;
  const bool semicolon = i < s.size() && s[i] == ';';
  const std::size_t whole_end = semicolon ? i + 1 : i;
  const std::string_view whole = s.substr(pos, whole_end - pos);
  if (const char* value = named_reference(whole)) {
    out += value;
    return whole_end - pos;
  }
  // The longest known prefix of at least two code points, shorter than the whole.
  const std::size_t whole_count = count + (semicolon ? 1 : 0);
  for (std::size_t x = whole_count - 1; x >= 2; --x) {
    if (const char* value = named_reference(s.substr(pos, ends[x] - pos))) {
      out += value;
      out.append(s.substr(ends[x], whole_end - ends[x]));
      return whole_end - pos;
    }
  }
  out += '&';
  out.append(whole);
  return whole_end - pos;
}

// The table's names by hash, filled once: open addressing over a power of two well above twice
// the number of names, so a look-up probes a slot or two.
constexpr std::uint32_t kNameSlots = 8192;

std::uint32_t name_hash(std::string_view name) noexcept {
  std::uint32_t h = 2166136261u;  // FNV-1a, its bits then mixed down: the slot is the low bits
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return h;
}

struct NameIndex {
  std::vector<std::uint16_t> slot;    // 1 + the name's place in the table, 0 for an empty slot
  std::vector<std::size_t> length;  // of each name
};

const NameIndex& name_index() {
  static const NameIndex index = [] {
    NameIndex built;
    built.slot.assign(kNameSlots, 0);
    built.length.resize(kNamedReferenceCount);
    for (std::size_t k = 0; k < kNamedReferenceCount; ++k) {
      const std::string_view name = kNamedReferences[k].name;
      built.length[k] = name.size();
      std::uint32_t slot = name_hash(name) & (kNameSlots - 1);
      while (built.slot[slot] != 0) slot = (slot + 1) & (kNameSlots - 1);
      built.slot[slot] = static_cast<std::uint16_t>(k + 1);
    }
    return built;
  }();
  return index;
}

}  // namespace

const char* named_reference(std::string_view name) noexcept {
  const NameIndex& index = name_index();
  for (std::uint32_t slot = name_hash(name) & (kNameSlots - 1);; slot = (slot + 1) & (kNameSlots - 1)) {
    const std::uint16_t k = index.slot[slot];
    if (k == 0) return nullptr;
    const NamedReference& r = kNamedReferences[k - 1];
    if (index.length[k - 1] == name.size() && std::memcmp(r.name, name.data(), name.size()) == 0) return r.value;
  }
}

std::string unescape(std::string_view s) {
  std::size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t last = 0;
  while (amp != std::string_view::npos) {
    out.append(s.substr(last, amp - last));
    std::size_t used = 0;
    if (amp + 1 < s.size() && s[amp + 1] == '#') {
      used = numeric_reference(s, amp + 2, out);
      if (used > 0) used += 1;  // the "#"
    } else {
      used = named(s, amp + 1, out);
    }
    if (used == 0) {
      out += '&';
      last = amp + 1;
    } else {
      last = amp + 1 + used;
    }
    amp = s.find('&', last);
  }
  out.append(s.substr(last));
  return out;
}

}  // namespace vokmar::core::text::html
