#pragma once
// A mail an operator writes in the mail client, as one plain-text message: From the mailbox with
// its display name, the recipients as given, a reply's subject and thread headers, and the body
// signed with the global signature of the mailbox's owner. Blind copies are not in it: delivery
// handles them.

#include <string>
#include <vector>

#include "vokmar/core/mail/message.h"
#include "vokmar/mail_client/mail_driver.h"
#include "vokmar/models/users.h"

namespace vokmar::mail_client {

// The plain-text signature of the mailbox's owner, empty when the owner is gone or has none.
// One read of the database (blocking).
std::string owner_signature_text(const models::SenderAccount& account);

// The message to deliver; `original` is the answered message, or null for a new mail. Blocking
// (the signature read). Throws core::mail::MessageBuildError for a line break in the subject or
// the display name, a control character in a recipient, a mailbox outside ASCII.
core::mail::BuiltMessage build_compose_message(const models::SenderAccount& account,
                                               const std::vector<std::string>& to,
                                               const std::vector<std::string>& cc, const std::string& subject,
                                               const std::string& body_text,
                                               const MailMessageDetail* original);

}  // namespace vokmar::mail_client
