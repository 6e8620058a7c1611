#pragma once
// Decoding of unstructured header values (Subject and the like) as received: RFC 2047 encoded
// words, folding, and raw 8-bit bytes.

#include <optional>
#include <string>
#include <string_view>

namespace vokmar::core::text::rfc2047 {

// The text of an unstructured header value as it stands in a message (after the colon; folded
// lines and raw bytes included):
//   - line breaks (CR, LF) are dropped, the white space after them kept;
//   - encoded words "=?charset[*lang]?Q|B?text?=" are decoded, also where no white space
//     separates them from the text around them; the blanks and tabs between two adjacent
//     encoded words are dropped, all other white space is kept;
//   - an encoded word in an unknown charset gives its bytes read as UTF-8; a malformed one is
//     kept as text;
//   - bytes that are not valid UTF-8 (raw 8-bit text) become U+FFFD, one per maximal invalid
//     subsequence.
// Leading and trailing white space is kept (callers trim).
std::string decode_header_value(std::string_view raw);

// One encoded word, "=?charset?Q?text?=" or "=?charset?B?text?=" exactly (charset may carry
// "*language"): its decoded UTF-8 text, or nullopt when the word is malformed (not five
// "?"-separated fields, an encoding other than Q or B).
std::optional<std::string> decode_encoded_word(std::string_view word);

}  // namespace vokmar::core::text::rfc2047
