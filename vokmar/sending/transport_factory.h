#pragma once
// The one door to the transport of a sender mailbox: the SMTP adapter for provider "smtp", the
// Gmail adapter for "gmail". Callers work with the sender contract only. Also the names the
// rest of the system imports every sending matter by.

#include <memory>
#include <string>
#include <string_view>

#include "vokmar/core/errors.h"
#include "vokmar/core/mail/base.h"
#include "vokmar/models/users.h"
#include "vokmar/sending/gmail_adapter.h"
#include "vokmar/sending/smtp_adapter.h"

namespace vokmar::sending {

using core::mail::BaseSender;
using core::mail::ReplyDetected;
using core::mail::SendResult;
using core::mail::TestConnectionResult;
// GmailSender and SmtpSender: the adapters of gmail_adapter.h and smtp_adapter.h.

// A provider the factory has no transport for; the message is the refusal shown to the operator.
VOKMAR_DECLARE_ERROR(UnknownProviderError, core::ValueError);

// The provider as the factory compares it: lower-cased, then trimmed of white space.
std::string normalised_provider(std::string_view provider);

// A new transport for the mailbox, owned by the caller: reads only `account.provider` and hands
// `account` and `mock` to the adapter. Any provider other than "smtp" and "gmail" (after
// normalisation) throws UnknownProviderError "Provider sconosciuto: '<normalised>'. Supportati:
// smtp, gmail."; there is no fallback. Nothing is logged, nothing decrypted, nothing contacted.
std::unique_ptr<BaseSender> get_sender_for_account(const models::SenderAccount& account, bool mock = false);

}  // namespace vokmar::sending
