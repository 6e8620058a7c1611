#pragma once
// Decoding of unstructured header values (Subject and the like) as received: RFC 2047 encoded
// words, folding, and raw 8-bit bytes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One piece of a header value split into encoded words and the text between them.
struct HeaderPiece {
  std::string bytes;                    // the word's decoded bytes, or the text as it stands
  std::optional<std::string> charset;   // the word's declared charset in lower case; none for text
};

// The header value split the way RFC 2047 readers of mail libraries split it: every
// "=?charset?Q|B?text?=" (charset without "?", the text up to the next "?=") is one word, Q or B
// decoded; the text between words is kept, except white space alone between two adjacent words.
// The bytes of adjacent words of one charset are joined into one piece before any decoding, so
// that a letter split across two words comes out whole.
// A value without any word is one text piece. None when a word's B text does not decode (a data
// length one past a multiple of four, a padding that does not complete it).
std::optional<std::vector<HeaderPiece>> split_header(std::string_view value);

}  // namespace vokmar::core::text::rfc2047
