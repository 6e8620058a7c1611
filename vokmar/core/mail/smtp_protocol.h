#pragma once
// The pure pieces of an SMTP exchange: reply lines, EHLO keywords, envelope addresses, the DATA
// payload (dot-stuffed, CRLF throughout) and the 7-bit form of a message for a server without
// 8BITMIME. No sockets here: the client in vokmar/mail drives these over a mail connection.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/errors.h"
#include "vokmar/core/mail/message.h"

namespace vokmar::core::mail {

// A reply the server sent that is not SMTP (no three-digit code, a wrong separator, a code that
// changes between the lines of one reply).
VOKMAR_DECLARE_ERROR(SmtpProtocolError, Error);
// An envelope address the exchange cannot carry (a line break, an angle bracket, a blank or
// another control character, a domain that has no ASCII form, a local part outside ASCII for a
// server without SMTPUTF8). The text never holds the address.
VOKMAR_DECLARE_ERROR(EnvelopeAddressError, ValueError);

// One line of a reply: "250-SIZE 100" gives {250, false, "SIZE 100"}; "250 OK" gives last true.
struct SmtpReplyLine {
  int code = 0;
  bool last = true;
  std::string text;
};
// Throws SmtpProtocolError for a line that is not a reply line.
SmtpReplyLine parse_reply_line(std::string_view line);

// A whole reply: the code and the text of every line, joined with "\n".
struct SmtpReply {
  int code = 0;
  std::string text;
  // "code text" as the server sent it, the lines joined with "\n".
  std::string describe() const;
};

// The keywords of an EHLO reply's extension lines (every line but the first), upper-cased,
// without their parameters, each once, in the order of the reply.
std::vector<std::string> ehlo_keywords(std::string_view ehlo_text);
// The parameters of one extension (upper-cased, split on blanks), or none when it is not offered.
std::optional<std::vector<std::string>> ehlo_parameters(std::string_view ehlo_text, std::string_view keyword);

// A domain's ASCII form: the domain itself when it is ASCII, else its A-labels (UTS #46 mapping,
// IDNA 2008, non-transitional); none when it has no such form.
std::optional<std::string> ascii_domain(std::string_view domain);

// An address ready for MAIL FROM or RCPT TO: the local part as given and the domain in its ASCII
// form (A-labels for a Unicode domain).
struct EnvelopeAddress {
  std::string address;
  bool needs_smtputf8 = false;  // the local part holds non-ASCII characters
};
// Throws EnvelopeAddressError when the address holds CR, LF, "<", ">", a blank or another control
// character, has no "@", or its domain has no ASCII form.
EnvelopeAddress envelope_address(std::string_view address);

// The DATA payload of a message: every bare CR and every bare LF becomes CRLF, a line starting
// with "." gets a second one, the text ends with CRLF, and the ".\r\n" terminator follows.
std::string dot_stuff(std::string_view message);

// True when some leaf of the tree is sent "8bit" (or a header line holds a byte above 127).
bool has_8bit(const MimePart& part);
// Rewrites every "8bit" leaf of the tree as quoted-printable, in place.
void downgrade_8bit(MimePart& part);
// Quoted-printable of a text whose lines end with CRLF (RFC 2045: lines at most 76 characters).
std::string quoted_printable_lines(std::string_view crlf_text);

}  // namespace vokmar::core::mail
