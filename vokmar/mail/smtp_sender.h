#pragma once
// The SMTP transport of the sender contract: tests a mailbox's settings and sends one message
// per connection. It reads the mailbox only through the account view and gets the password only
// through the decrypt port; failures of the exchange come back as results, never as exceptions
// (a failed message build and a cancellation propagate).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "vokmar/core/mail/base.h"
#include "vokmar/mail/smtp_client.h"
#include "vokmar/net/imap_client.h"
#include "vokmar/net/mail_connection.h"

namespace vokmar::mail {

// From the stored ciphertext to the password. Raises core::mail::CredentialUnavailableError
// when the secret cannot be obtained.
using DecryptPort = std::function<std::string(const std::string& ciphertext)>;

inline constexpr std::chrono::milliseconds SMTP_TEST_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds SMTP_SEND_TIMEOUT{30000};
inline constexpr std::int64_t SMTP_MOCK_LATENCY_MS = 10;
// The most one IMAP reply check may take, its wait for its turn on the IMAP pool included.
inline constexpr std::chrono::milliseconds IMAP_REPLY_CHECK_BUDGET{10 * 60 * 1000};
inline constexpr std::string_view SMTP_MISSING_FIELDS_PREFIX = "Campi SMTP mancanti: ";
inline constexpr std::string_view SMTP_CREDENTIAL_UNAVAILABLE = "Riconnetti la mailbox";

struct SmtpSenderOptions {
  std::chrono::milliseconds test_timeout = SMTP_TEST_TIMEOUT;
  std::chrono::milliseconds send_timeout = SMTP_SEND_TIMEOUT;
  // The CA bundle to trust; none: default_mail_trust(), read when a TLS connection starts.
  std::shared_ptr<const net::MailTrust> trust;
  // Each network step of the IMAP reply check.
  std::chrono::milliseconds imap_timeout = net::IMAP_STEP_TIMEOUT;
};

// The SMTP fields a mailbox lacks (none, empty or zero), in this order: smtp_host, smtp_port,
// smtp_username, smtp_password_encrypted.
std::vector<std::string> missing_smtp_fields(const core::mail::AccountView& account);
// The client settings of a mailbox: host, port and both TLS flags as stored, the time-out, and
// `trust` when either flag asks for TLS. SmtpSettingsError for a port outside 1..65535.
SmtpSettings smtp_client_settings(const core::mail::AccountView& account, std::chrono::milliseconds timeout,
                                  std::shared_ptr<const net::MailTrust> trust);
// True when a login on this connection would carry the password in clear to another machine.
bool plaintext_auth_off_loopback(const SmtpClient& client);

class SmtpSender : public core::mail::BaseSender {
 public:
  SmtpSender(core::mail::AccountView account, bool mock, DecryptPort decrypt, SmtpSenderOptions options = {});

  // None when host, port, user name and password are present, else the missing-fields message.
  std::optional<std::string> check_smtp_fields() const;
  // The decrypted password. Throws core::ValueError for an empty ciphertext; the port's errors
  // pass through.
  std::string password() const;
  // A new TLS client context over this transport's trust.
  std::unique_ptr<boost::asio::ssl::context> ssl_context() const;

  boost::asio::awaitable<core::mail::TestConnectionResult> test_connection() override;
  boost::asio::awaitable<core::mail::SendResult> send(core::mail::SendRequest request) override;
  // The IMAP reply check (imap_reply_check.h), on the IMAP pool: the replies, unsubscribe
  // requests and delivery reports that reached the INBOX after the mark (or since the calendar
  // date of `start.since`).
  boost::asio::awaitable<core::mail::ReplyCheck> check_replies(core::mail::ReplyCheckStart start) override;

 private:
  std::shared_ptr<const net::MailTrust> trust() const;
  std::shared_ptr<const net::MailTrust> tls_trust() const;

  DecryptPort decrypt_;
  SmtpSenderOptions options_;
};

}  // namespace vokmar::mail
