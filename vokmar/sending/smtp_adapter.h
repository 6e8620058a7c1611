#pragma once
// The SMTP mailbox adapter: the SMTP transport with its decrypt port wired to the keystore. The
// port opens the stored password anew at each use and keeps no plaintext, so a transport built
// while the keystore is locked works once it is unlocked, and one built while it is unlocked
// fails softly ("Riconnetti la mailbox") once it is locked again. Building one touches neither
// the keystore nor the network.

#include <functional>
#include <string>

#include "vokmar/mail/smtp_sender.h"
#include "vokmar/models/users.h"

namespace vokmar::sending {

// The keystore call behind the port: stored text in, plaintext out.
using KeystoreDecrypt = std::function<std::string(const std::string& ciphertext)>;

// `keystore_decrypt(ciphertext)`; any security::KeystoreError (locked keystore, unknown key,
// text that does not open) becomes core::mail::CredentialUnavailableError with the same message
// and the keystore error nested as its cause. Every other error passes through unchanged.
std::string decrypt_or_credential_error(const KeystoreDecrypt& keystore_decrypt, const std::string& ciphertext);

// The port itself: decrypt_or_credential_error over security::decrypt_secret with the active key.
std::string _decrypt_or_credential_error(const std::string& ciphertext);

class SmtpSender : public mail::SmtpSender {
 public:
  explicit SmtpSender(const models::SenderAccount& account, bool mock = false);
  // With the transport's options given (tests: the CA to trust, time-outs).
  SmtpSender(const models::SenderAccount& account, bool mock, mail::SmtpSenderOptions options);
};

}  // namespace vokmar::sending
