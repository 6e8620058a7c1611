#pragma once
// The mail side of the composer, as the route sees it: a port that gives the transport of a
// mailbox, and the transport that sends one personal message. The route does every check and
// gathers the message's ingredients; building the bodies and talking to the mail server belong
// to the port's implementation.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/mail/base.h"
#include "vokmar/models/users.h"

namespace vokmar::composer {

// One personal message, as the operator wrote it.
struct ComposedMail {
  std::string from;            // the mailbox's address
  std::string to_email;        // normalised
  std::string subject;         // trimmed
  std::string body_html;       // as received: the rich body when it holds more than white space
  std::string body_plain;      // as received: the text part, and the HTML body when body_html is blank
  std::string signature_html;  // as stored for the chosen user; empty for none
  std::string signature_text;
  std::string lang;  // trimmed; a language tag or empty
  // The link of the attribution footer while the footer is switched on; none while it is off.
  std::optional<std::string> footer_link;
};

// The outcome of one send. A failure the transport recognises comes back here with `success`
// false; any other failure is thrown.
struct SendResult {
  bool success = false;
  std::optional<std::string> message_id;  // set on success: the Message-ID the transport made
  std::optional<std::string> error_code;  // "AUTH_FAILED", "CONNECT_FAILED", "RECIPIENT_REJECTED", ...
  std::optional<std::string> error_message;
};

class MailTransport {
 public:
  virtual ~MailTransport() = default;
  virtual boost::asio::awaitable<SendResult> send(ComposedMail mail) = 0;
};

class SenderPort {
 public:
  virtual ~SenderPort() = default;
  // The transport of the mailbox's provider. Throws when there is none for it; nothing has been
  // sent then.
  virtual std::unique_ptr<MailTransport> sender_for(const models::SenderAccount& mailbox) = 0;
};

// The port the application sends through: the real transport of the mailbox's provider from the
// transport factory (an unknown provider throws sending::UnknownProviderError before anything
// is sent). Its transport builds the composer's HTML and text bodies (the signature as stored,
// both attribution footers when footer_link is set; no opt-out, no pixel) and sends them with the
// language, without List-Unsubscribe or attachments, under the Message-ID the transport makes.
SenderPort& sender_port();

// The transport's view of one composed mail: the request for BaseSender::send.
core::mail::SendRequest send_request_for(const ComposedMail& mail);

}  // namespace vokmar::composer
