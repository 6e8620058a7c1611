#pragma once
// Readers of the IMAP answers of a message list: the untagged FETCH answers read whole, message
// by message (items found wherever the server wrote them, literals in place), the UIDs of a
// SEARCH answer and their order, and the snippet made from the first bytes of body section 1.
// Pure and tolerant: no answer makes them fail (but see sort_uids_newest_first).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/mail_client/body_structure.h"

namespace vokmar::core::mail_client {

// One piece of an untagged FETCH answer as the IMAP client read it: answer text up to (and with)
// a literal's size marker and the literal's bytes, or text that no literal follows. `continued`
// is false for the first piece of each untagged answer.
struct FetchPiece {
  std::string_view text;
  const std::string* literal = nullptr;
  bool continued = false;
};

// What one message's FETCH answer holds.
struct FetchedMessage {
  std::string uid;                // empty when the answer names none
  std::set<std::string> flags;    // lower-cased; empty also when there is no FLAGS item
  bool has_attachments = false;   // from the BODYSTRUCTURE item's text, literals in place
  // The part a snippet is taken from, as the BODYSTRUCTURE item names it (see body_structure.h).
  std::optional<TextPartRef> text_part;
  // The BODYSTRUCTURE item's text, literals in place; empty without one.
  std::string bodystructure;
  // The items whose value is a number ("RFC822.SIZE", "BINARY.SIZE[2]"), by upper-cased name.
  std::map<std::string, std::int64_t> numbers;
  // The values of the items that carry data (BODY[...], RFC822...), by upper-cased item name as
  // the server wrote it ("BODY[1]<0>"): a literal's or a quoted string's bytes; NIL gives "".
  std::map<std::string, std::string> sections;
  // With point_at_literals: the items whose value is a literal, pointing at the pieces' bytes
  // (valid while they are), instead of a copy in `sections`.
  std::map<std::string, const std::string*> literal_sections;
};

// Every untagged FETCH answer, in order. An answer that breaks off keeps what came before.
std::vector<FetchedMessage> read_fetch_answers(const std::vector<FetchPiece>& pieces);
std::vector<FetchedMessage> read_fetch_answers(const std::vector<FetchPiece>& pieces, bool point_at_literals);

// The flag set of the first "FLAGS (...)" in `text` (lower-cased, U+FFFD for bytes above 127).
std::set<std::string> extract_flags(std::string_view text);

// "attachment", "name" or "filename" (quoted), any case, anywhere in a body structure's text.
bool attachment_hint(std::string_view bodystructure_text);

// The tokens of the first SEARCH answer's text, split on white space; none when it is empty.
std::vector<std::string> split_uids(std::string_view first_search_text);
// The same tokens as views of the text.
std::vector<std::string_view> split_uid_views(std::string_view first_search_text);

// Newest first: by numeric value, largest first, without limit on the length (leading zeros set
// aside); equal values keep their order. A token that is not decimal digits throws ValueError.
void sort_uids_newest_first(std::vector<std::string>& uids);
void sort_uids_newest_first(std::vector<std::string_view>& uids);

// binascii's quoted-printable decoding: soft line breaks dropped, "==" as "=", hex digits of
// either case; any other "=" kept as it stands.
std::string decode_quoted_printable(std::string_view in);

// The characters of base64 data (nothing else in it) made whole groups: a last group of two or
// three characters padded, a lone last character dropped.
void complete_base64_group(std::string& compact);

// A list row's snippet from the first bytes of body section 1, for a message whose structure
// names no text part to take it from: MIME headers of the section
// skipped, base64 or quoted-printable undone when the text looks like it, HTML reduced to text;
// at most SNIPPET_MAX_LEN characters.
std::string snippet_from_chunk(std::string_view literal);

}  // namespace vokmar::core::mail_client
