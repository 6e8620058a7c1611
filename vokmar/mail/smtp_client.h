#pragma once
// A small SMTP client over one mail connection: greeting, EHLO (HELO when EHLO is refused),
// STARTTLS, AUTH PLAIN or LOGIN, one message per exchange (MAIL FROM, RCPT TO, DATA), QUIT.
// Failures are typed (below) so that a transport can classify them; their texts quote the
// server's replies, never our commands (an AUTH exchange holds the password).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/core/mail/smtp_protocol.h"
#include "vokmar/net/mail_connection.h"

namespace vokmar::mail {

VOKMAR_DECLARE_ERROR(SmtpError, core::Error);
// The greeting is not a ready reply (220).
VOKMAR_DECLARE_ERROR(SmtpConnectError, SmtpError);
// Both implicit TLS and STARTTLS asked for: refused before connecting.
VOKMAR_DECLARE_ERROR(SmtpSettingsError, SmtpError);
// An extension the exchange needs (STARTTLS, AUTH, a usable AUTH method) is not offered.
VOKMAR_DECLARE_ERROR(SmtpNotSupportedError, SmtpError);
// Both EHLO and HELO refused.
VOKMAR_DECLARE_ERROR(SmtpHeloError, SmtpError);
// The server rejected the credentials; the text is its reply ("535 5.7.8 ...").
VOKMAR_DECLARE_ERROR(SmtpAuthenticationError, SmtpError);
// MAIL FROM refused.
VOKMAR_DECLARE_ERROR(SmtpSenderRefused, SmtpError);
// Every recipient refused; the text lists each as "address: code text", joined with "; ".
VOKMAR_DECLARE_ERROR(SmtpRecipientsRefused, SmtpError);
// DATA or the message refused.
VOKMAR_DECLARE_ERROR(SmtpDataError, SmtpError);
// Any other reply that was not expected (STARTTLS refused, ...).
VOKMAR_DECLARE_ERROR(SmtpResponseError, SmtpError);

struct SmtpSettings {
  std::string host;
  std::uint16_t port = 0;
  bool use_ssl = false;  // implicit TLS
  bool use_tls = false;  // STARTTLS, required
  std::chrono::milliseconds timeout{30000};
  std::shared_ptr<const net::MailTrust> trust;
};

// What the server made of one message.
struct SmtpDelivery {
  // Refused recipients in the order they were refused: address and the server's reply.
  std::vector<std::pair<std::string, core::mail::SmtpReply>> refused;
  std::string final_text;  // the text of the reply accepting the data, without its code
};

class SmtpClient {
 public:
  // Throws SmtpSettingsError when both use_ssl and use_tls are set.
  explicit SmtpClient(SmtpSettings settings);
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  // TCP, implicit TLS when set, the greeting; with STARTTLS: EHLO, STARTTLS, EHLO over TLS
  // (what the server said before TLS is forgotten).
  boost::asio::awaitable<void> connect();
  // EHLO (HELO on refusal) on the connection as it stands, unless already answered there.
  boost::asio::awaitable<void> ensure_hello();
  // EHLO keywords of the current hello, upper case, once each, in order; empty after HELO.
  std::vector<std::string> capabilities() const;
  // AUTH with the first offered of PLAIN and LOGIN; on a refusal the next one is tried, and the
  // last refusal is raised as SmtpAuthenticationError.
  boost::asio::awaitable<void> login(const std::string& user, const std::string& password);
  // MAIL FROM, RCPT TO for each recipient, DATA. Addresses must come from envelope_address();
  // one needing SMTPUTF8 that the server does not offer fails before MAIL FROM. Parts sent
  // 8bit go as BODY=8BITMIME when offered, else re-encoded as quoted-printable.
  boost::asio::awaitable<SmtpDelivery> send_message(const core::mail::EnvelopeAddress& from,
                                                    const std::vector<core::mail::EnvelopeAddress>& recipients,
                                                    const core::mail::BuiltMessage& message);
  // QUIT and close; a failure of either is ignored. A cancellation still propagates.
  boost::asio::awaitable<void> quit();
  // Closes the connection at once.
  void close() noexcept;

  // True once the final "." of a message was written and no reply to it has been read.
  bool delivery_unknown() const noexcept { return awaiting_verdict_; }
  bool connected() const noexcept { return connection_ && connection_->is_open(); }
  bool is_tls() const noexcept { return connection_ && connection_->is_tls(); }
  bool peer_is_loopback() const noexcept { return connection_ && connection_->peer_is_loopback(); }

  static constexpr std::size_t kMaxReplyLine = 8192;
  static constexpr std::size_t kMaxReplyLines = 1000;

 private:
  boost::asio::awaitable<core::mail::SmtpReply> read_reply();
  boost::asio::awaitable<core::mail::SmtpReply> command(std::string_view line);
  boost::asio::awaitable<void> hello();
  bool offers(std::string_view keyword) const;

  SmtpSettings settings_;
  std::unique_ptr<net::MailConnection> connection_;
  bool hello_done_ = false;
  bool esmtp_ = false;
  std::string ehlo_text_;
  bool awaiting_verdict_ = false;
};

}  // namespace vokmar::mail
