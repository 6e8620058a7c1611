#pragma once
// The one JSON writer of the system: writes a boost::json::value as Python's json.dumps does
// (without indentation and without sorting keys: object members keep their insertion order).
//
// - Doubles are written as Python's float repr ("0.0", "0.5", "1e-05", "1e+16", "-0.0");
//   NaN and the infinities as NaN, Infinity and -Infinity when allowed, otherwise refused.
// - Integers (signed and unsigned 64-bit) in decimal digits; true, false, null.
// - Strings: '"' and '\' escaped with a backslash, \n \r \t \b \f by name, other control
//   characters as \u00XX (lower-case hex). With `ensure_ascii` every code point from U+007F up
//   is written as \uXXXX (a surrogate pair above U+FFFF); without it UTF-8 is written as is.
// - Bytes of a string that are not valid UTF-8 are never copied through: each maximal invalid
//   subsequence becomes one U+FFFD (the replacement a UTF-8 decoder makes), written as \ufffd
//   or as its UTF-8 bytes. The output is therefore always valid UTF-8 and valid JSON text.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace vokmar::core::text::json {

enum class Separators {
  spaced,   // ", " between items, ": " after a key (json.dumps's default)
  compact,  // "," and ":"
};

struct Options {
  // Write every code point from U+007F up as a \u escape (json.dumps's default).
  bool ensure_ascii = true;
  Separators separators = Separators::spaced;
  // Write NaN, Infinity and -Infinity; when false such a value throws ValueError.
  bool allow_nan = true;
  // Also write '<', '>' and '&' as \u003c, \u003e and \u0026, so that the text can be embedded
  // in an HTML script element without ending it.
  bool escape_html = false;
};

// Deepest nesting of arrays and objects written; a deeper value throws ValueError.
inline constexpr int kMaxDepth = 1000;

// The JSON text of `value`. Throws ValueError for a NaN or infinity when `allow_nan` is false
// and for nesting deeper than kMaxDepth.
std::string dumps(const boost::json::value& value, const Options& options = {});
// Appends the JSON text of `value` to `out` (same errors as dumps; on error `out` may hold a
// partial text after its original content).
void append(std::string& out, const boost::json::value& value, const Options& options = {});

// Appends `text` as one JSON string (quotes and escapes as above), for code that writes a known
// shape straight to text instead of building a value first.
void append_string(std::string& out, std::string_view text, const Options& options = {});

// HTTP answers: "," and ":", UTF-8 written as is, NaN and infinities refused.
std::string dumps_compact_utf8(const boost::json::value& value);
// json.dumps with its defaults: ", " and ": ", non-ASCII escaped, NaN and infinities written.
std::string dumps_python_default(const boost::json::value& value);
// Stored JSON columns: ", " and ": ", UTF-8 written as is, NaN and infinities refused (the
// system's own reader could not read them back).
std::string dumps_spaced_utf8(const boost::json::value& value);

}  // namespace vokmar::core::text::json
