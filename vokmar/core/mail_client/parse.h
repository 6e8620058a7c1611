#pragma once
// Received messages as the mail client shows them: the MIME tree walked into leaf parts numbered
// as IMAP numbers body sections (RFC 3501), the plain-text and HTML bodies, the downloadable
// attachments, and the records of a list row and of the reading pane. Tolerant: a strange message
// never makes them fail; at worst a field comes out empty.
//
// Nesting: the walk stops at MAX_PART_DEPTH levels (deeper parts become leaves with no body and no
// attachment); a message nested far deeper than that is parsed on a thread with a large stack.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/mail_client/records.h"

namespace vokmar::core::mail_client {

inline constexpr int MAX_PART_DEPTH = 64;

// One leaf of the tree with the facts the mail client reads of it.
struct LeafPart {
  std::string section;                  // "1", "1.2", "2.1.3"
  std::string content_type;             // lower-case type/subtype
  std::optional<std::string> charset;   // lower case; none when not declared
  std::optional<std::string> disposition;  // lower case; none when no Content-Disposition
  std::optional<std::string> filename;     // trimmed; none when neither parameter exists
  // Body with the transfer encoding undone; none for a part whose content is a whole message
  // (message/rfc822) or that lies beyond the depth limit.
  std::optional<std::string> body;
  // message/rfc822 leaves: the enclosed message serialised with the message's line breaks (CRLF
  // or LF), the part's own header fields left out.
  std::optional<std::string> serialised;
  // A message/rfc822 part by its own Content-Type (not by a digest's default): an attachment.
  bool forwarded = false;
  // The size of an attachment's body (or serialised form) when the reading kept neither.
  std::optional<std::size_t> dropped_size;
  bool too_deep = false;
};

// The leaves of a whole message in walk order (depth first, message order). Containers are
// multiparts with parts and enclosing message types other than message/rfc822.
std::vector<LeafPart> iter_parts_with_sections(std::string_view raw);

// The text of a leaf's body: its charset (UTF-8 when none is declared), then UTF-8, then Latin-1,
// each strictly; empty when it has no body.
std::string decode_part_text(const LeafPart& part);
// Disposition "attachment", or a non-empty file name with a disposition other than "inline".
bool _is_attachment(const LeafPart& part);

struct Bodies {
  std::string text;
  std::string html;
};
Bodies extract_bodies(const std::vector<LeafPart>& leaves);
std::vector<MailAttachmentInfo> list_attachments(const std::vector<LeafPart>& leaves);

// A list row from a header block (or a whole message): sender, recipients, subject, date.
MailMessageSummary summary_from_headers(std::string_view header_bytes, std::string uid, std::string folder,
                                        bool is_read = false, bool is_flagged = false,
                                        bool has_attachments = false, std::string snippet = {});

// The fields of summary_from_headers (sender, recipients, subject, date) with the block always
// read by the MIME parser: what the quick reading of plain blocks must give (tests and a fuzz
// harness compare the two).
MailMessageSummary summary_from_headers_parsed(std::string_view header_bytes);

// One body part fetched on its own (its MIME header and its body, as IMAP sends them), read as
// one entity: header, CRLF, body.
struct FetchedPart {
  std::string content;    // the body with its transfer encoding undone; a container's as fetched
  std::string filename;   // decoded; "allegato-" + part id when it has none
  std::string mime_type;  // lower-case type/subtype; "text/plain" when absent or malformed
};
FetchedPart decode_fetched_part(std::string_view mime_header, std::string_view body, const std::string& part_id);

// A uuencoded body as the common mail readers decode it (from the "begin" line to "end"); none
// when it has no "begin" line or a line cannot be read.
std::optional<std::string> decode_uuencode(std::string_view encoded);

// The reading pane's record of a whole message.
MailMessageDetail parse_message(std::string_view raw, std::string uid, std::string folder);

// A message too large to fetch whole, read part by part. A leaf from its MIME header alone (as
// IMAP sends BODY[n.MIME]): type, charset, disposition, file name and forwarded as the reading
// of the whole message gives them, no body; `in_digest` when its parent is a multipart/digest.
LeafPart leaf_from_mime_header(std::string_view mime_header, std::string section, bool in_digest);
// The reading pane's record from the message's header block and its leaves (the text bodies
// fetched each on its own, the attachments' sizes in dropped_size).
MailMessageDetail detail_from_leaves(std::string_view header_block, std::vector<LeafPart> leaves, std::string uid,
                                     std::string folder);

}  // namespace vokmar::core::mail_client
