/*
 * Builds the SMTP transport for a stored sender account and gives it, as its decrypt port, a
 * function that turns keystore errors into the mail layer's credential error.
 */
#include "vokmar/sending/smtp_adapter.h"

#include <exception>
#include <utility>

#include "vokmar/core/mail/base.h"
#include "vokmar/sending/gmail_adapter.h"
#include "vokmar/security/errors.h"
#include "vokmar/security/secrets.h"

namespace vokmar::sending {

std::string decrypt_or_credential_error(const KeystoreDecrypt& keystore_decrypt, const std::string& ciphertext) {
  try {
    return keystore_decrypt(ciphertext);
  } catch (const security::KeystoreError& e) {
    // Has to run inside the handler: throw_with_nested takes the exception in flight, here the
    // KeystoreError, as the nested cause.
    std::throw_with_nested(core::mail::CredentialUnavailableError(e.what()));
  }
}

std::string _decrypt_or_credential_error(const std::string& ciphertext) {
  // Built at the first call and reused; it holds no key and no text.
  static const KeystoreDecrypt keystore = [](const std::string& text) { return security::decrypt_secret(text); };
  return decrypt_or_credential_error(keystore, ciphertext);
}

SmtpSender::SmtpSender(const models::SenderAccount& account, bool mock)
    : SmtpSender(account, mock, mail::SmtpSenderOptions{}) {}

SmtpSender::SmtpSender(const models::SenderAccount& account, bool mock, mail::SmtpSenderOptions options)
    : mail::SmtpSender(mail::account_view(account), mock, _decrypt_or_credential_error, std::move(options)) {}

}  // namespace vokmar::sending
