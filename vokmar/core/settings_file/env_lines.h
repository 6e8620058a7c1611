#pragma once
// The KEY=value line format of the editable settings file as the settings editor reads and
// rewrites it. The text is split at every line boundary Python's str.splitlines knows; each line
// is judged on its trimmed form: blank, comment ("#..."), other text (no "="), or an entry whose
// key is the trimmed text before the first "=" and whose value is the trimmed rest. No quoting,
// escaping or "export" is recognised. Keys compare exactly.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vokmar::core::settings_file {

// Four BULLET characters: every masked value holds them.
inline constexpr std::string_view MASK_PREFIX = "\u2022\u2022\u2022\u2022";

// Ordered key -> value pairs to write, in the caller's order.
using Updates = std::vector<std::pair<std::string, std::string>>;

struct Entry {
  std::string key;
  std::string value;
};

// The entry a line holds, or none for a blank, comment or other-text line.
std::optional<Entry> read_entry(std::string_view line);

// Every entry of the text; a key's last entry wins. `text` must be valid UTF-8.
std::map<std::string, std::string> read_entries(std::string_view text);

// Whether `value` holds a line boundary (LF, CR, VT, FF, 0x1C-0x1E, U+0085, U+2028, U+2029).
bool has_line_boundary(std::string_view value);

// The text an entry carries for `value`: the value itself, or, when it holds a quote, a "#", a
// backslash, a "$" or white space at either end, the value between single quotes with each
// backslash and each single quote preceded by a backslash, which the settings loader reads back
// as the value. A value ending in a backslash has no such form that every reader of the file
// agrees on (see ends_unquotable).
std::string quote_value(std::string_view value);

// Whether the quoted form of `value` would end in an escaped backslash before its closing quote,
// which some readers of the format take for an escaped quote.
bool ends_unquotable(std::string_view value);

// The value an entry's text stands for: the text of quote_value's quoted form decoded, any other
// text as it is.
std::string unquote_value(std::string_view text);

// The new text of the file: entries of updated keys replaced in place by "KEY=value", keys not
// yet there appended in order, every other line kept as it was; lines joined with "\n" and one
// "\n" at the end. No text (a file that does not exist) gives the appended entries alone.
std::string merge(std::optional<std::string_view> text, const Updates& updates);

// What a sensitive value reads as: "" for "", twelve bullets for 1 to 8 code points, else the
// first 4 code points and twelve bullets.
std::string mask(std::string_view value);

}  // namespace vokmar::core::settings_file
