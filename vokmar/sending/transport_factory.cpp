/*
 * Chooses the mail transport of a sender account from its normalised provider name, and throws for
 * an unknown name instead of falling back.
 */
#include "vokmar/sending/transport_factory.h"

#include "vokmar/core/text/text.h"

namespace vokmar::sending {

std::string normalised_provider(std::string_view provider) {
  return std::string(core::text::strip(core::text::lower(provider)));
}

std::unique_ptr<BaseSender> get_sender_for_account(const models::SenderAccount& account, bool mock) {
  // Both comparisons and the refusal use this normalised copy, so " SMTPX " is reported as
  // 'smtpx'.
  const std::string provider = normalised_provider(account.provider);
  if (provider == "smtp") return std::make_unique<SmtpSender>(account, mock);
  if (provider == "gmail") return std::make_unique<GmailSender>(account, mock);
  throw UnknownProviderError("Provider sconosciuto: '" + provider + "'. Supportati: smtp, gmail.");
}

}  // namespace vokmar::sending
