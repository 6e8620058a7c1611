#pragma once
// Cleaning of HTML by an allow-list over a real HTML parser. One walk serves every kind of HTML
// the system cleans; a policy says which elements and attributes stay. Common to every policy:
//
// - Elements the policy does not keep are removed and their content stays in its place, unless
//   the policy drops them with their content. Comments, processing instructions and document
//   types go.
// - Attributes with a namespace (xlink:href, xml:lang, ...) go; the policy judges the others on
//   their value as the parser decoded it (character references resolved).
// - Every kept link carries rel="noopener noreferrer" in place of any the input had.
// - Text and attribute values are written escaped again, so the result holds only the markup
//   written here, and it is valid UTF-8 whatever came in.
//
// Deeply nested input is flattened before parsing: beyond a bound on the elements left open,
// further start tags are dropped (their text stays), which keeps time and memory linear.
// Formatting elements left open have a bound of their own.
//
// The policy for HTML written by an operator (signatures, rich mail bodies, before they are
// stored or put into a mail), `sanitize_signature_html`:
// - Tags kept: a, b, br, div, em, i, img, p, s, span, strong, u; script and style go with their
//   content.
// - Attributes kept: href and title on a; src, alt, width and height on img; no others.
// - href and src survive only with the scheme http, https, mailto or cid, or none (a relative
//   address), the scheme judged as `read_url` reads it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::mail {

// What a cleaning keeps. Element names are the parser's, in lower case; "" for elements it does
// not know.
struct HtmlPolicy {
  // An element written out with its tags.
  bool (*keeps_element)(std::string_view name);
  // An element that goes with everything inside it (checked before `keeps_element`).
  bool (*drops_with_content)(std::string_view name);
  // Whether SVG and MathML elements go with everything inside them, whatever their names.
  bool drops_foreign_content;
  // The value an attribute of a kept element is written with; nothing leaves it out.
  std::optional<std::string> (*attribute)(std::string_view element, std::string_view name,
                                          std::string_view value);
};

// The markup of `raw` that `policy` allows; "" for an empty or white-space-only input. White
// space at the ends of a non-blank input reaches the parser.
std::string sanitize_html(std::string_view raw, const HtmlPolicy& policy);

// The allowed markup of operator HTML (the policy described above).
std::string sanitize_signature_html(std::string_view raw);

// The href of every link (`a` element) of `html` parsed as a fragment, in document order, with
// its character references decoded as a browser reads them; links without one are left out.
std::vector<std::string> link_hrefs(std::string_view html);

// An attribute value (character references already decoded) as a browser's URL parser reads it:
// C0 controls and spaces at both ends dropped, tabs and line breaks anywhere removed, the scheme
// found without regard to ASCII case.
struct UrlReading {
  std::string scheme;  // lower case; "" for a relative address
  std::string rest;    // what follows the scheme's colon (the whole address when relative)
};
UrlReading read_url(std::string_view value);

// Elements a cleaned fragment may leave open in the parser at once (see above).
inline constexpr std::size_t SANITIZER_MAX_OPEN_ELEMENTS = 256;
// Of those, formatting elements (a, b, i, font, ...) not yet ended: the parser opens these again
// in every later container, so each one can multiply the tree.
inline constexpr std::size_t SANITIZER_MAX_OPEN_FORMATTING = 12;
// Attributes of one start tag the parser is given, and the cleaner writes: the parser compares
// each attribute with every earlier one of its tag, so their count squared is its work.
inline constexpr std::size_t SANITIZER_MAX_ATTRIBUTES = 256;

// The markup as the parser gets it, in one linear pass: start tags that would leave too many
// elements open removed, the attributes of a start tag beyond the first SANITIZER_MAX_ATTRIBUTES
// dropped, and, when `drop_noscript`, every noscript element removed with its content up to its
// end tag (as a browser that runs scripts reads it: text, never markup).
std::string bound_for_parser(std::string_view raw, bool drop_noscript);

}  // namespace vokmar::core::mail
