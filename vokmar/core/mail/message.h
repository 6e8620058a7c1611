#pragma once
// The outgoing MIME message: plain and HTML alternatives, inline images of the signature,
// downloadable attachments, and the headers the rest of the system relies on (Message-ID in the
// mailbox's domain, Reply-To, List-Unsubscribe of campaign mail, Content-Language). Both
// transports send the one byte string `serialize()` gives, CRLF line endings throughout.
//
// Tree shapes: multipart/alternative (text/plain, text/html); with images the HTML becomes
// multipart/related (text/html, images); with attachments the whole becomes multipart/mixed
// (the former top part with its Content-Language first, then the files).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/mail/records.h"
#include "vokmar/core/time.h"

namespace vokmar::core::mail {

// The subject of the List-Unsubscribe mailto link.
inline constexpr std::string_view UNSUBSCRIBE_SUBJECT = "unsubscribe";
// The text/plain alternative when the caller gives none.
inline constexpr std::string_view PLAIN_FALLBACK =
    "Versione HTML \xe2\x80\x94 apri con un client che la supporti.";

// One node of the tree. Header lines are complete ("Name: value"), encoded and folded; a leaf's
// body is transfer-encoded with CRLF line endings; a multipart node has parts and a boundary.
struct MimePart {
  std::vector<std::string> header_lines;
  std::string body;
  std::vector<MimePart> parts;
  std::string boundary;
  // True when the body cannot hold a boundary of ours (base64 and quoted-printable never write "=_").
  bool body_boundary_safe = false;

  // The unfolded value of the first header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
  // Appends the part as it goes on the wire: header lines, an empty line, the body.
  void serialize_to(std::string& out) const;
  std::size_t serialized_size() const;
};

struct BuiltMessage {
  MimePart message;        // the top level
  std::string message_id;  // the Message-ID that stands in its header
  // The whole message as bytes for SMTP and the Gmail API.
  std::string serialize() const;
};

struct MimeMessageArgs {
  std::string mailbox;       // From, Reply-To, List-Unsubscribe target, Message-ID domain; ASCII
  std::string display_name;  // "" gives a From of the bare address
  std::string to_email;
  std::string subject;
  std::string body_html;
  std::optional<std::string> body_plain;  // none or empty gives PLAIN_FALLBACK
  std::optional<std::string> message_id;  // used unchanged when not empty
  std::vector<InlineImage> inline_images;
  std::vector<Attachment> attachments;
  std::optional<std::string> lang;  // Content-Language when not empty
  bool list_unsubscribe = false;
};

// Builds the message. Throws MessageBuildError for a CR or LF (or another control character
// where no encoding can carry it) in a header input: subject, recipient, display name, mailbox,
// Message-ID, language, an image's Content-ID or subtype, an attachment's type; and for a mailbox
// outside ASCII. A file name holding control characters is sent RFC 2231-encoded; a type half
// that is not a token is sent as application/octet-stream.
BuiltMessage build_mime_message(const MimeMessageArgs& args);

struct PlainMessageArgs {
  std::string from;
  std::string to;
  std::string subject;
  std::string reply_to;  // the header only when not empty
  std::string body_plain;
  std::vector<Attachment> attachments;
};

// A plain-text message with files: From, To, Subject, Reply-To (when given) and MIME-Version, no
// Date and no Message-ID; the text as text/plain in UTF-8, and with files multipart/mixed, the
// text first. Throws MessageBuildError for a CR or LF (or another control character) in a header
// value: it is never folded away or stripped.
BuiltMessage build_plain_message(const PlainMessageArgs& args);

struct ClientMessageArgs {
  std::string mailbox;       // From address, Reply-To, Message-ID domain; ASCII
  std::string display_name;  // "" gives a From of the bare address
  std::vector<std::string> to;
  std::vector<std::string> cc;  // the header only when not empty
  std::string subject;
  std::string in_reply_to;  // each thread header only when not empty
  std::string references;
  std::string body_plain;
};

// A plain-text message written by an operator: From, To, Cc, In-Reply-To, References, Subject,
// Date, Message-ID (a new one in the mailbox's domain), Reply-To (the mailbox), then the text
// part's Content-Type and Content-Transfer-Encoding and MIME-Version. Recipients are joined with
// ", ". Throws MessageBuildError for a CR or LF (or another control character) in a header value
// and for a mailbox outside ASCII.
BuiltMessage build_client_message(const ClientMessageArgs& args);

// Appends "Name: a, b, ..." after every header of the message (its content headers included).
// Throws MessageBuildError for a control character in an address.
void append_address_header(BuiltMessage& message, std::string_view name,
                           const std::vector<std::string>& addresses);

// A new Message-ID for mail from `mailbox`: "<" hundredths of a second since the epoch "."
// process id "." random unsigned 64-bit number "@" domain ">", the domain being what follows the
// first "@" of `mailbox` ("vokmar" when it has none). Time from now_utc(); the random part from
// the cryptographic generator.
std::string make_message_id(std::string_view mailbox);

// RFC 5322 date of `at` in the machine's local zone, English names whatever the locale:
// "Fri, 04 Dec 2026 09:05:07 +0100".
std::string format_date_header(Instant at);

// True when `subject`, stripped and fully case-folded, equals UNSUBSCRIBE_SUBJECT.
bool is_unsubscribe_subject(std::optional<std::string_view> subject);

}  // namespace vokmar::core::mail
