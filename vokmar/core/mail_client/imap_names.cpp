/*
 * Turns what an IMAP server says about its folders into names and roles. parse_list_line cuts a
 * LIST line into lower-cased flags, delimiter and wire name; decode_modified_utf7 makes the
 * display form of such a name; role_for combines flags, display name and delimiter into a role,
 * which role_rank turns into a sort position. The functions share nothing but constant tables.
 * Inner decoders report bad input as nullopt, and the public functions then copy the text or
 * return no entry.
 */
#include "vokmar/core/mail_client/imap_names.h"

#include <array>
#include <utility>

#include "vokmar/core/mail_client/records.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail_client {

namespace {

// Both "/" and "," give 63, so a section needs no rewriting first. "=" gives -1 like any foreign
// character, which is why the caller handles padding before it asks here.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/' || c == ',') return 63;
  return -1;
}

// Strict base64 of a section ("," already counting as "/"), padded to a multiple of 4 with "=".
std::optional<std::string> decode_section_base64(std::string_view section) {
  std::string padded(section);
  while (padded.size() % 4 != 0) padded += '=';
  std::string out;
  for (std::size_t i = 0; i < padded.size(); i += 4) {
    const bool last = i + 4 == padded.size();
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(padded[i + k]);
      if (c == '=') {
        if (!last) return std::nullopt;
        ++pads;
        v[k] = 0;
        continue;
      }
      if (pads > 0) return std::nullopt;  // data after padding
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Three "=" leave a single character of 6 bits, less than a byte. A section of 5 characters is
    // filled up to 8 and is refused here.
    if (pads > 2) return std::nullopt;
    // "AOk=" has the values 0, 14, 36 and a padding 0, so n is 0x00E900. With one "=" the bytes 00
    // E9 are kept, which is U+00E9 in UTF-16BE.
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out += static_cast<char>((n >> 16) & 0xff);
    if (pads < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pads < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

// One bad unit fails the whole section, so the caller never gets a half-decoded name.
std::optional<std::string> decode_utf16be(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t unit = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      text::append_utf8(out, unit);
    }
  }
  return out;
}

bool is_ascii_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// ASCII decoding with each byte above 127 replaced by U+FFFD.
std::string ascii_replace(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Replacement goes by byte, not by character: a two-byte UTF-8 letter gives two marks.
    if (static_cast<unsigned char>(c) > 127) out += "\xEF\xBF\xBD";
    else out += c;
  }
  return out;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Searches the old string only, so replaced text is not matched again. `from` must not be empty:
// the position would never advance and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos);
  s = std::move(out);
}

struct SpecialUse {
  std::string_view attribute;
  std::string_view role;
};
// Attributes are compared byte for byte with the flags, so they are written in lower case with the
// backslash, as parse_list_line stores them.
constexpr std::array<SpecialUse, 6> kSpecialUseRoles = {{{"\\sent", ROLE_SENT},
                                                         {"\\trash", ROLE_TRASH},
                                                         {"\\junk", ROLE_SPAM},
                                                         {"\\drafts", ROLE_DRAFTS},
                                                         {"\\archive", ROLE_ARCHIVE},
                                                         {"\\all", ROLE_ARCHIVE}}};

struct NameHint {
  std::string_view name;
  std::string_view role;
};
// Names must be lower case and trimmed to match the key in role_for. The array size has to follow
// the entries: one too many does not compile, too few leave empty entries at the end.
constexpr std::array<NameHint, 29> kNameRoleHints = {{
    {"sent", ROLE_SENT}, {"sent items", ROLE_SENT}, {"sent mail", ROLE_SENT}, {"sent messages", ROLE_SENT},
    {"inviata", ROLE_SENT}, {"inviati", ROLE_SENT}, {"posta inviata", ROLE_SENT},
    {"trash", ROLE_TRASH}, {"deleted", ROLE_TRASH}, {"deleted items", ROLE_TRASH}, {"deleted messages", ROLE_TRASH},
    {"bin", ROLE_TRASH}, {"cestino", ROLE_TRASH}, {"eliminati", ROLE_TRASH}, {"posta eliminata", ROLE_TRASH},
    {"drafts", ROLE_DRAFTS}, {"draft", ROLE_DRAFTS}, {"bozze", ROLE_DRAFTS},
    {"spam", ROLE_SPAM}, {"junk", ROLE_SPAM}, {"junk mail", ROLE_SPAM}, {"junk e-mail", ROLE_SPAM},
    {"bulk mail", ROLE_SPAM}, {"posta indesiderata", ROLE_SPAM},
    {"archive", ROLE_ARCHIVE}, {"archived", ROLE_ARCHIVE}, {"archives", ROLE_ARCHIVE}, {"all mail", ROLE_ARCHIVE},
    {"archivio", ROLE_ARCHIVE},
}};

}  // namespace

std::string decode_modified_utf7(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    if (name[i] != '&') {
      out += name[i++];
      continue;
    }
    const std::size_t dash = name.find('-', i + 1);
    if (dash == std::string_view::npos) {
      out.append(name.substr(i));
      break;
    }
    const std::string_view section = name.substr(i + 1, dash - i - 1);
    if (section.empty()) {
      out += '&';
    } else {
      std::optional<std::string> decoded;
      if (const auto bytes = decode_section_base64(section)) decoded = decode_utf16be(*bytes);
      if (decoded) out += *decoded;
      else out.append(name.substr(i, dash - i + 1));
    }
    // Goes on behind the "-" even after a failed section, so in "&AO*-&AOk-" the first is copied
    // and the second still decoded.
    i = dash + 1;
  }
  return out;
}

std::optional<ListEntry> parse_list_line(std::string_view line) {
  while (!line.empty() && is_ascii_space(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  while (!line.empty() && is_ascii_space(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  if (line.empty() || line.front() != '(') return std::nullopt;
  const std::size_t close = line.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view flags = line.substr(1, close - 1);
  std::size_t i = close + 1;
  const auto skip_space = [&] {
    const std::size_t start = i;
    while (i < line.size() && is_ascii_space(static_cast<unsigned char>(line[i]))) ++i;
    return i > start;
  };
  if (!skip_space()) return std::nullopt;
  ListEntry entry;
  if (i < line.size() && line[i] == '"') {
    const std::size_t end = line.find('"', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    entry.delimiter = ascii_replace(line.substr(i + 1, end - i - 1));
    i = end + 1;
  } else if (line.substr(i, 3) == "NIL") {
    // Matched in capitals only. The delimiter stays empty, which role_for takes as a name without
    // levels.
    i += 3;
  } else {
    return std::nullopt;
  }
  if (!skip_space()) return std::nullopt;
  // The name is the whole rest of the line, so an unquoted name may contain spaces.
  const std::string_view raw_name = line.substr(i);
  // "." matches no line feed; the line was trimmed, so a line feed anywhere fails the match.
  if (raw_name.empty() || raw_name.find('\n') != std::string_view::npos) return std::nullopt;
  std::size_t f = 0;
  while (f < flags.size()) {
    while (f < flags.size() && is_ascii_space(static_cast<unsigned char>(flags[f]))) ++f;
    std::size_t e = f;
    while (e < flags.size() && !is_ascii_space(static_cast<unsigned char>(flags[e]))) ++e;
    if (e > f) entry.flags.insert(lower_ascii(ascii_replace(flags.substr(f, e - f))));
    f = e;
  }
  std::string name(text::strip(ascii_replace(raw_name)));
  // The size check keeps a name that is a single quote character from counting as both opening and
  // closing quote.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
    replace_all(name, "\\\"", "\"");
    // Four backslashes become two, since replace_all does not read its own output again.
    replace_all(name, "\\\\", "\\");
  }
  entry.name = std::move(name);
  return entry;
}

std::string role_for(const std::set<std::string>& flags, std::string_view display_name, std::string_view delimiter) {
  if (text::upper(display_name) == "INBOX") return std::string(ROLE_INBOX);
  // Flags come in the sorted order of the set, so of several special-use attributes the first in
  // byte order decides: "\\all" before "\\sent" gives the archive role.
  for (const std::string& flag : flags)
    for (const SpecialUse& s : kSpecialUseRoles)
      if (flag == s.attribute) return std::string(s.role);
  std::string_view segment = display_name;
  // An empty delimiter would be found at the very end of the name and leave an empty segment, so
  // the whole name is used instead.
  if (!delimiter.empty()) {
    const std::size_t at = display_name.rfind(delimiter);
    if (at != std::string_view::npos) segment = display_name.substr(at + delimiter.size());
  }
  const std::string key = text::lower(text::strip(segment));
  for (const NameHint& h : kNameRoleHints)
    if (key == h.name) return std::string(h.role);
  return {};
}

int role_rank(std::string_view role) {
  constexpr std::array<std::string_view, 6> order = {ROLE_INBOX, ROLE_SENT, ROLE_DRAFTS, ROLE_ARCHIVE, ROLE_SPAM, ROLE_TRASH};
  for (std::size_t i = 0; i < order.size(); ++i)
    if (role == order[i]) return static_cast<int>(i);
  // Equals the size of `order` and must grow with it, so that unknown and empty roles sort after
  // trash, which has rank 5.
  return 6;
}

}  // namespace vokmar::core::mail_client
