#pragma once
// Sending a mail written in the mail client: the answered message is read through the mailbox's
// driver, the mail composed (compose.h) and delivered through the mailbox's own transport: over
// SMTP, then a copy filed in the mailbox's Sent folder over IMAP (best effort, at most
// SENT_COPY_BUDGET), or through the Gmail API, which files its own copy. After every delivery the
// mailbox's cached lists are dropped and `mail.send.done` is logged, whatever became of the copy
// (a cancellation of the waiting request during the copy included; it then goes on to the caller).
//
// Blind copies travel only in the SMTP envelope, in the copy filed in Sent and in the message
// handed to the Gmail API (which delivers to them and removes the header); never in the data an
// SMTP server receives.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/mail/smtp_client.h"
#include "vokmar/models/users.h"

namespace vokmar::mail_client {

// A send that cannot start: the mailbox lacks its SMTP data or its Gmail authorisation. The text
// is ready to show.
VOKMAR_DECLARE_ERROR(MailSendError, core::Error);
inline constexpr const char* MSG_SMTP_NOT_CONFIGURED =
    "La casella non \xc3\xa8 configurata per l'invio: completa i dati SMTP da Impostazioni.";
inline constexpr const char* MSG_GMAIL_NOT_AUTHORISED =
    "Questo account Gmail non \xc3\xa8 autorizzato all'invio: completa l'autorizzazione da Impostazioni.";

// A login that would carry the password in clear to another machine, refused before AUTH.
VOKMAR_DECLARE_ERROR(SmtpPlaintextAuthRefused, mail::SmtpError);

// The most time the Sent copy may add to a send.
inline constexpr std::chrono::milliseconds SENT_COPY_BUDGET{10000};

// The answered message: its folder and its uid there.
struct ReplyRef {
  std::string folder;
  std::string uid;
};

// Sends one mail. `to` has at least one entry; the lists are trimmed, without empty entries.
// Throws MailSendError for the two cases above; every other failure of reading the answered
// message, composing or delivering propagates unchanged (then nothing is invalidated or logged).
boost::asio::awaitable<void> send_mail(models::SenderAccount account, std::vector<std::string> to,
                                       std::vector<std::string> cc, std::vector<std::string> bcc,
                                       std::string subject, std::string body_text,
                                       std::optional<ReplyRef> reply_ref = std::nullopt);

namespace send_internal {

// One SMTP connection for this message: the mailbox's fields, TLS as stored over the shipped trust,
// 30 seconds per step, AUTH only over TLS or to a loopback peer, the envelope recipients in order.
// A refusal of some recipients is logged (`mail.send.partial_refusal`) and is not an error.
boost::asio::awaitable<void> deliver_smtp(const models::SenderAccount& account,
                                          const core::mail::BuiltMessage& msg,
                                          const std::vector<std::string>& recipients);
// `messages.send` with the message, a Bcc header appended to it first when there are blind copies.
boost::asio::awaitable<void> deliver_gmail(const models::SenderAccount& account,
                                           core::mail::BuiltMessage& msg,
                                           const std::vector<std::string>& bcc);
// The bytes filed in Sent: the message, with a Bcc header after its own when there are blind
// copies (on a copy: `msg` is left as it is).
std::string sent_copy_bytes(const core::mail::BuiltMessage& msg, const std::vector<std::string>& bcc);
// Files the copy in Sent over IMAP within `budget`; lets no error out but a cancellation.
boost::asio::awaitable<void> copy_to_sent(const models::SenderAccount& account,
                                          const core::mail::BuiltMessage& msg,
                                          const std::vector<std::string>& bcc,
                                          std::chrono::milliseconds budget = SENT_COPY_BUDGET);

}  // namespace send_internal

}  // namespace vokmar::mail_client
