#pragma once
// Python-compatible text helpers over UTF-8 strings: code points, Unicode white space, case
// mapping, line splitting and repr()-style quoting.
//
// Texts are UTF-8 `std::string`s. Bytes that are not part of a valid UTF-8 sequence are read the
// way a lossless ("surrogateescape") decoder reads them: each such byte is one code point
// U+DC80..U+DCFF, so nothing is ever lost or rejected.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::text {

// One decoding step at `pos`: the code point and the number of bytes it used. For an invalid
// sequence `valid` is false, `cp` is U+DC00 + the first byte and `length` is the length of the
// maximal invalid subpart (at least 1), which a replacing decoder turns into one U+FFFD.
struct Decoded {
  char32_t cp;
  std::size_t length;
  bool valid;
};
Decoded decode_at(std::string_view s, std::size_t pos) noexcept;
// The code point that ends right before `pos` (0 < pos <= s.size()), read the way decode_at reads
// forwards; a byte that ends no valid sequence is one invalid code point of length 1.
Decoded decode_before(std::string_view s, std::size_t pos) noexcept;

// Appends the UTF-8 encoding of `cp` (surrogates U+DC80..U+DCFF are written back as the raw
// byte they stand for; other surrogates are written as U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Code points of the text (invalid bytes count one each).
std::u32string to_code_points(std::string_view s);
std::string from_code_points(std::u32string_view cps);

// Number of code points (Python's len()).
std::size_t length(std::string_view s) noexcept;
// The first `count` code points of the text (Python's s[:count]); never cuts a character.
std::string_view head(std::string_view s, std::size_t count) noexcept;

// True when the text is valid UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view s) noexcept;
// The text with every maximal invalid subsequence replaced by U+FFFD (a decoder's "replace").
std::string to_valid_utf8(std::string_view s);

// Python's str.isspace() for one code point: the 29 white-space code points.
bool is_space(char32_t cp) noexcept;
// Length in bytes of the white-space code point that starts at `pos`, or 0 when none does.
std::size_t space_length_at(std::string_view s, std::size_t pos) noexcept;
// Length in bytes of the white-space code point that ends right before `pos`, or 0.
std::size_t space_length_before(std::string_view s, std::size_t pos) noexcept;
// True when the text is not empty and consists of white space only (str.isspace()).
bool is_space(std::string_view s) noexcept;

// str.strip() / lstrip() / rstrip() without arguments: removes Unicode white space.
std::string_view strip(std::string_view s) noexcept;
std::string_view lstrip(std::string_view s) noexcept;
std::string_view rstrip(std::string_view s) noexcept;

// str.strip(chars): removes the given code points from both ends.
std::string_view strip(std::string_view s, std::u32string_view chars) noexcept;

// str.split() without arguments: runs of white space separate, no empty pieces.
std::vector<std::string> split(std::string_view s);

// str.splitlines() (keepends=False): breaks at \n, \r, \r\n, \v, \f, U+001C..U+001E, U+0085,
// U+2028 and U+2029; a final line break does not add an empty line.
std::vector<std::string> splitlines(std::string_view s);
// The same lines as views into `s`.
std::vector<std::string_view> splitlines_views(std::string_view s);

// str.lower() / str.upper(): full Unicode case mappings (root locale), not case folding.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// lower(s) as far as a search for an ASCII text can tell, appended to `out`: ASCII letters lower-
// cased, U+212A KELVIN SIGN as "k", U+0130 (capital I with dot above) as "i" and one byte 0x80
// for its dot, and every other character (an invalid byte too) as one byte 0x80, since its lower-
// case form holds no ASCII. An ASCII text occurs in lower(s) exactly where it occurs in this.
void append_lower_ascii_view(std::string_view s, std::string& out);

// A word made comparable with word lists: Unicode white space stripped, lower-cased (full
// mapping, root locale), compatibility decomposition (NFKD), then every code point whose
// canonical combining class is not 0 dropped. "Élio" gives "elio", "ﬁ" gives "fi"; letters
// without a decomposition stay ("ß", "ø", "ł"). Invalid bytes are kept as they are.
std::string fold_token(std::string_view s);
// The same into `out` (its contents replaced), for a caller that folds many texts in a row.
void fold_token_into(std::string_view s, std::string& out);

// str.isalpha() / isdigit() / islower() / isupper() for one code point: a letter (general category
// L), a digit (numeric type decimal or digit), the Lowercase and the Uppercase property.
bool is_alpha(char32_t cp) noexcept;
bool is_digit(char32_t cp) noexcept;
bool is_lower(char32_t cp) noexcept;
bool is_upper(char32_t cp) noexcept;
// str.islower(): at least one lower-case character and no upper-case or title-case one.
bool is_lower(std::string_view s) noexcept;

// str.isprintable() for one code point.
bool is_printable(char32_t cp) noexcept;

// str.isalnum() for one code point: a letter (categories Lu, Ll, Lt, Lm, Lo) or a character with a
// numeric value (decimal digits, other digits, numerals). With "_" these are the word characters
// of Python's `\w`.
bool is_alnum(char32_t cp) noexcept;

// str.ljust(width): pads with spaces to `width` code points; a longer text is left whole.
std::string ljust(std::string_view s, std::size_t width);

// Python's repr() of a text: single quotes unless it holds a single quote and no double quote;
// backslash escapes for the quote, the backslash, \t \n \r and non-printable code points
// (\xNN, \uNNNN, \UNNNNNNNN).
std::string py_repr(std::string_view utf8);
// Appends py_repr(utf8) to `out`.
void append_py_repr(std::string& out, std::string_view utf8);

// Python's repr() of a byte string: b'...' with printable ASCII kept and \xNN for the rest.
std::string py_bytes_repr(std::string_view bytes);

// Python's repr() of a float: the shortest text that reads back ("1.0", "2.5", "1e-05",
// "1e+16", "inf", "nan").
std::string py_float_repr(double value);

// Lower-case hexadecimal digits of each byte.
std::string hex(std::string_view bytes);

// Python's int(text) in base 10: white space around, an optional sign, decimal digits of any
// script (Unicode category Nd) with single underscores between digits. Anything else is no
// number. Values beyond the 64-bit range saturate at its ends.
std::optional<std::int64_t> parse_py_int(std::string_view s);
// As parse_py_int, but a value beyond the 64-bit range is no number either.
std::optional<std::int64_t> parse_py_int_in_range(std::string_view s);

// Python's float(text): white space around, an optional sign, then decimal digits of any script
// with single underscores between digits, an optional fraction and exponent, or "inf",
// "infinity" or "nan" in any case. Overflow gives an infinity, as Python does.
std::optional<double> parse_py_float(std::string_view s);

}  // namespace vokmar::core::text
