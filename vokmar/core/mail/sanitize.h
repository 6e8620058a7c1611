#pragma once
// Cleaning of HTML written by an operator (signatures, rich mail bodies) before it is stored or
// put into a mail: a strict allow-list over a real HTML parser.
//
// - Tags kept: a, b, br, div, em, i, img, p, s, span, strong, u; every other element is
//   removed and its content stays in its place, except script and style, which go with their
//   content. Comments go.
// - Attributes kept: href and title on a; src, alt, width and height on img; no others.
// - href and src survive only with the scheme http, https, mailto or cid, or none (a relative
//   address); the scheme is judged as a browser reads it (character references decoded, leading
//   blanks and controls dropped, tabs and line breaks removed).
// - Every kept link carries rel="noopener noreferrer".
// - Text and attribute values are written escaped again, so the result holds only the markup
//   written here.
//
// Deeply nested input is flattened before parsing: beyond a bound on the elements left open,
// further start tags are dropped (their text stays), which keeps time and memory linear.
// Formatting elements left open have a bound of their own.

#include <cstddef>
#include <string>
#include <string_view>

namespace vokmar::core::mail {

// The allowed markup of `raw`; "" for an empty or white-space-only input. White space at the
// ends of a non-blank input reaches the parser.
std::string sanitize_signature_html(std::string_view raw);

// Elements a cleaned fragment may leave open in the parser at once (see above).
inline constexpr std::size_t SANITIZER_MAX_OPEN_ELEMENTS = 256;
// Of those, formatting elements (a, b, i, font, ...) not yet ended: the parser opens these again
// in every later container, so each one can multiply the tree.
inline constexpr std::size_t SANITIZER_MAX_OPEN_FORMATTING = 12;

}  // namespace vokmar::core::mail
