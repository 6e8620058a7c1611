#pragma once
// Reading a received reply for the reply check of SMTP mailboxes: its header fields, its date,
// and a short plain-text preview holding the new text of the reply rather than the quoted one
// (attachments and attached messages skipped, quoted blocks of HTML-only replies removed, block
// boundaries kept as line breaks).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/errors.h"
#include "vokmar/core/time.h"

namespace vokmar::core::mail {

// Bytes of the whole message (header section included) fetched for a preview.
inline constexpr std::size_t _IMAP_BODY_FETCH_MAX_BYTES = 65536;
// No further text part is gathered once the gathered texts hold this many characters.
inline constexpr std::size_t REPLY_GATHER_MAX_CHARS = 8000;
// Most passes of the quoted-block removal.
inline constexpr int HTML_QUOTE_REMOVAL_PASSES = 32;
// MIME nesting at which the walk gives up.
inline constexpr int REPLY_MAX_MIME_DEPTH = 64;

// The message could not be read for a preview (nesting deeper than REPLY_MAX_MIME_DEPTH, bytes
// the parser refuses).
VOKMAR_DECLARE_ERROR(ReplyBodyError, Error);

// The header fields the reply check reads.
struct ReplyHeaders {
  std::string message_id;                  // empty when absent
  std::optional<std::string> in_reply_to;  // the first In-Reply-To, trimmed; none when absent or blank
  std::string from_email;                  // the one address of From, else empty
  std::string subject;                     // decoded by _decode_mime_header; empty when absent
  std::optional<std::string> date;         // the Date header's text
  std::string content_type;                // the Content-Type value as it stands; empty when absent
  bool auto_submitted = false;             // marks_auto_reply of its headers

  bool operator==(const ReplyHeaders&) const = default;
};

// Parses a header section (or a whole message) and reads the fields above.
ReplyHeaders parse_reply_headers(std::string_view header_bytes);
// The same, read by the MIME library whatever the block (parse_reply_headers reads plain blocks
// without it): what the quick reading must agree with.
ReplyHeaders parse_reply_headers_parsed(std::string_view header_bytes);

// RFC 2047 encoded words decoded and joined with the text between them (white space between
// adjacent words dropped); the raw value on any failure (a malformed word, an unknown charset).
std::string _decode_mime_header(std::string_view value);

// The preview of a message (possibly cut short): plain parts win when they hold more than white
// space, else the HTML parts through _html_to_text; at most REPLY_BODY_PREVIEW_MAX_CHARS
// characters. Throws ReplyBodyError for nesting too deep, regex::RegexLimitError when the HTML
// conversion gives up.
std::string _extract_text_body(std::string_view message_bytes);
// The same, read by the MIME library whatever the message (_extract_text_body reads a message
// that is one plain text part without it): what the quick reading must agree with.
std::string _extract_text_body_parsed(std::string_view message_bytes);

// HTML to plain lines: quoted blocks removed, style and script dropped, block ends as line
// breaks, tags as blanks, character references decoded, blank runs collapsed, empty lines gone.
std::string _html_to_text(std::string_view raw);
// Its first max_chars characters (when the HTML is valid UTF-8; all of it otherwise), without
// working out the rest of the last steps.
std::string _html_to_text_head(std::string_view raw, std::size_t max_chars);

// The Date header read leniently (two-digit years, zone names, no weekday). A zone written keeps
// its offset; no zone, an unreadable one or -0000 gives UTC; absent or unreadable: now, UTC.
DateTime _parse_imap_date(std::optional<std::string_view> date_str);
// The same without the fallback: none when the text cannot be read.
std::optional<DateTime> parse_rfc5322_date(std::string_view text);

}  // namespace vokmar::core::mail
