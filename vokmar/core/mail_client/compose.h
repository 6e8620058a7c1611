#pragma once
// The rules of a mail an operator writes in the mail client: the subject of a reply, the thread
// headers taken from the answered message, the owner's signature and the signed body. Pure: the
// caller reads the answered message and the signature.

#include <optional>
#include <string>
#include <string_view>

namespace vokmar::core::mail_client {

// The subject that goes out. `typed` is trimmed; a new mail (no answered message) uses it as it
// is. A reply uses it, or when it is empty the answered message's subject unfolded and without
// control characters (the tab kept), and puts
// "Re: " in front unless that base, lower-cased, already begins with "re:".
std::string compose_subject(std::string_view typed, const std::optional<std::string>& answered_subject);

// A header value of a received message as one line: every line break followed by a blank or tab
// is removed (the tab or blank stays); none when a control character other than the tab is left.
std::optional<std::string> unfolded_header_value(std::string_view value);

struct ThreadHeaders {
  std::string in_reply_to;
  std::string references;
};

// The thread headers of a reply to a message with these header values: In-Reply-To its
// Message-ID, References its references trimmed and its Message-ID, joined by one blank (no
// de-duplication). A value that still holds a control character once unfolded counts as empty;
// none when the Message-ID is empty, and the reply goes out unthreaded.
std::optional<ThreadHeaders> thread_headers(std::string_view message_id, std::string_view references);

// The owner's signature: the first non-empty of the two texts, trimmed (a signature_text of
// blanks wins and gives none).
std::string pick_signature(const std::optional<std::string>& signature_text,
                           const std::optional<std::string>& default_signature);

// The body as sent: the body alone without a signature; with one, the signature alone for an
// empty body, else the body, two line feeds and the signature.
std::string signed_body(std::string body, std::string_view signature);

}  // namespace vokmar::core::mail_client
