#pragma once
// The text part a message list shows a snippet of, read from the message's BODYSTRUCTURE: the
// first text/plain part that is no attachment, else the first such text/html part, with its
// section number as IMAP numbers it, its transfer encoding and its charset; and the snippet of
// the first bytes of that part. Pure and tolerant: an unreadable structure names no part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::mail_client {

struct TextPartRef {
  std::string section;   // "1", "1.2", ...
  std::string subtype;   // lower-cased: "plain" or "html"
  std::string encoding;  // lower-cased: "7bit", "base64", "quoted-printable", ...
  std::string charset;   // lower-cased; empty when the structure names none
};

// The part to take a snippet from; none when the structure names no such part or cannot be read.
// `bodystructure` is the item's value, the parenthesised list, literals in place.
std::optional<TextPartRef> snippet_part(std::string_view bodystructure);

// One leaf of a message's structure, for reading a message part by part: its section, its
// lower-cased type/subtype and transfer encoding, its size in octets as the server counts it
// (the body as it travels, transfer encoding kept), and whether its parent is a
// multipart/digest. A message/rfc822 part is a leaf (its own parts are not listed).
struct StructureLeaf {
  std::string section;
  std::string content_type;
  std::string encoding;
  std::int64_t size = 0;
  bool in_digest = false;
  bool operator==(const StructureLeaf&) const = default;
};

// The leaves in walk order (depth first, message order); none when the structure cannot be read.
std::vector<StructureLeaf> structure_leaves(std::string_view bodystructure);

// A list row's snippet from the first bytes of that part: its transfer encoding undone (a cut
// base64 group or quoted-printable escape at the end left out), read in its charset (then UTF-8,
// then Latin-1), HTML reduced to text; at most SNIPPET_MAX_LEN characters.
std::string snippet_from_part(std::string_view chunk, const TextPartRef& part);

}  // namespace vokmar::core::mail_client
