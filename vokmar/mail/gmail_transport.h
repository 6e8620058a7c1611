#pragma once
// The Gmail transport: connection test, sending and reply check of a Gmail mailbox through the
// Gmail API v1 with OAuth 2.0 credentials. It never reads the settings, the keystore or the
// database: the platform reaches it through ports given at construction. The ports run on the
// worker pool; the API requests are awaited without holding a thread.
//
// Per operation (not in mock mode, early checks passed): the credentials are built
// (`build_credentials`), the client made, `persist_refreshed_token` called with them; when the
// operation ends holding an access token other than the one it was built with (the client renewed
// it), `keep_renewed_token` is called with the credentials so the renewal is not lost.

#include <cstdint>
#include <exception>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "vokmar/core/mail/base.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/mail/gmail_client.h"

namespace vokmar::mail {

using core::mail::AccountView;
using core::mail::ReplyDetected;
using core::mail::SendRequest;
using core::mail::SendResult;
using core::mail::TestConnectionResult;

// The ports the sending service supplies. All are required (mock mode calls none).
struct GmailPorts {
  // Credentials of the mailbox (both tokens decrypted, client id and secret, scopes).
  std::function<OAuthCredentials()> build_credentials;
  // Called right after the client is built, before the first request.
  std::function<void(const OAuthCredentials&)> persist_refreshed_token;
  // A failure of a connection test or a send -> result with success false.
  std::function<TestConnectionResult(const std::exception_ptr&)> classify_error;
  // The configured OAuth client (id, secret); the connection test's pre-check.
  std::function<std::pair<std::string, std::string>()> oauth_config;
  // After an operation whose credentials ended with a renewed access token. Must not throw.
  std::function<void(const OAuthCredentials&)> keep_renewed_token;
};

inline constexpr std::string_view GMAIL_NOT_AUTHORISED_TEST =
    "Mailbox Gmail non autorizzata: refresh_token mancante. "
    "Completa l'autorizzazione OAuth della mailbox in Impostazioni.";
inline constexpr std::string_view GMAIL_NOT_AUTHORISED_SEND =
    "Gmail non autorizzato. Autorizza la mailbox in Impostazioni prima di inviare.";
inline constexpr std::string_view GMAIL_CLIENT_NOT_CONFIGURED =
    "GMAIL_CLIENT_ID / GMAIL_CLIENT_SECRET non configurati in Impostazioni. "
    "Crea OAuth Client su Google Cloud Console.";

class GmailSender : public core::mail::BaseSender {
 public:
  GmailSender(AccountView account, bool mock, GmailPorts ports, GmailHttp http = {});

  boost::asio::awaitable<TestConnectionResult> test_connection() override;
  boost::asio::awaitable<SendResult> send(SendRequest request) override;
  // The messages of the retry list by themselves, then those the inbox gained since the mark's
  // history id (users.history, every page); without a usable one (none, an older mark, or one
  // Gmail no longer keeps) the profile's history id is taken first and the answers listed by
  // gmail_reply_query are read, every page. No internalDate serves as a cursor. A message that
  // could not be read goes into the retry list.
  boost::asio::awaitable<core::mail::ReplyCheck> check_replies(core::mail::ReplyCheckStart start) override;

 private:
  struct Operation;
  boost::asio::awaitable<void> open(Operation& op);
  boost::asio::awaitable<void> close(Operation& op);

  GmailPorts ports_;
  GmailHttp http_;
};

// The request body {"raw": ...} of `messages.send` for these message bytes: URL-safe base64
// (RFC 4648 section 5) without "=" padding.
std::string send_body_for(std::string_view message_bytes);
// URL-safe base64 without padding, appended to `out`.
void append_urlsafe_base64_unpadded(std::string_view bytes, std::string& out);

// The address of a From header as the common readers take it: comments dropped, the first
// angle-bracketed address, else the leading address (blanks inside it dropped); "" when none.
std::string _extract_email(std::string_view from_header);
// What a message payload ("full" format) says as a delivery report: a message/delivery-status
// part among its parts, or one level down inside a message/rfc822 part; the Message-ID of the
// returned message/rfc822 or text/rfc822-headers part beside it.
core::mail::DeliveryReport _read_payload_report(const boost::json::object& payload);
// The plain text of a message payload for a reply preview.
std::string _extract_plain_text(const boost::json::object& payload);
// The search of a reply check without a usable history id: "in:inbox after:<seconds>" of the
// instant `start.since`.
std::string gmail_reply_query(const core::mail::ReplyCheckStart& start);
// The mailbox name a mark keeps: the digest of the mailbox's address.
std::string gmail_mailbox_digest(std::string_view mailbox_email);
// An internalDate (text or integer) in milliseconds; none when absent or not an integer.
std::optional<std::int64_t> _internal_date_millis(const boost::json::value* internal_date);
// Gmail's internalDate (milliseconds since the epoch, text or number) as an instant; the current
// instant when absent, empty or not an integer.
core::Instant _parse_internal_date(const boost::json::value* internal_date);

}  // namespace vokmar::mail
