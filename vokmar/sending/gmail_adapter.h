#pragma once
// The Gmail mailbox adapter: the Gmail transport wired to this system. It builds a mailbox's
// OAuth credentials from its encrypted tokens and the client settings, stores an access token the
// client renewed, turns a failure into a result with one of the sender contract's codes, and gives
// the connection test the configured OAuth client.
//
// The ports find their functions when they are called, through a table that can be replaced
// (gmail_adapter_functions): a replacement reaches senders built before it.
//
// A renewed access token is kept: after an operation that renewed it, the token is written
// through `_persist_refreshed_token` onto a fresh read of the mailbox row, in a short unit of work
// of its own on the worker pool. A failure there is logged ("gmail.token_persist_failed") and
// never fails the operation.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "vokmar/core/mail/base.h"
#include "vokmar/mail/gmail_transport.h"
#include "vokmar/mail/mail_driver.h"
#include "vokmar/models/users.h"

namespace vokmar::sending {

using mail::_extract_email;
using mail::_parse_internal_date;
using mail::GMAIL_SCOPES;
using mail::GMAIL_TOKEN_URI;
using models::SenderAccount;

// Credentials of the mailbox: both tokens decrypted with the active key (none when not stored),
// GMAIL_TOKEN_URI, the client id and secret of the settings, GMAIL_SCOPES; no expiry. Throws the
// keystore's error (security::KeystoreError) for a locked keystore or a token that does not open.
mail::OAuthCredentials _build_credentials(const SenderAccount& account);

// Stores the credentials' access token on the row in memory (commits nothing): nothing when it
// equals the stored one; otherwise its ciphertext and key id from one encryption, and the expiry
// made UTC. Throws security::KeystoreError when the keystore is locked at the encryption.
void _persist_refreshed_token(SenderAccount& account, const mail::OAuthCredentials& credentials);

// A failed operation as a result: a keystore error is AUTH_FAILED "Ricollega Gmail"; otherwise,
// on "{Kind}: {text}", in this order: "refresherror"/"invalid_grant" (any case) TOKEN_EXPIRED;
// "401"/"403" or "unauthorized" (any case) AUTH_FAILED; "503"/"500"/"502" or "timeout" (any case)
// CONNECT_FAILED; anything else UNKNOWN.
core::mail::TestConnectionResult _classify_gmail_error(const std::exception_ptr& error);

inline constexpr const char* GMAIL_RECONNECT_MESSAGE = "Ricollega Gmail";

// The functions the ports call, looked up at each call.
struct GmailAdapterFunctions {
  std::function<mail::OAuthCredentials(const SenderAccount&)> build_credentials = _build_credentials;
  std::function<void(SenderAccount&, const mail::OAuthCredentials&)> persist_refreshed_token =
      _persist_refreshed_token;
  std::function<core::mail::TestConnectionResult(const std::exception_ptr&)> classify_error =
      _classify_gmail_error;
};

// The current table (a copy) and its replacement. set_... with a default-made table restores
// the module's own functions.
GmailAdapterFunctions gmail_adapter_functions();
void set_gmail_adapter_functions(GmailAdapterFunctions functions);

// The Gmail addresses of this process: Google's, or in a developer build the local fakes named by
// the environment variables VOKMAR_TEST_GMAIL_API_URL and VOKMAR_TEST_GMAIL_TOKEN_URL.
mail::GmailHttp gmail_http_for_this_process();
// The rule itself: the given addresses count only in a developer build and when not empty.
mail::GmailHttp gmail_http_from(bool dev_build, const char* api_url, const char* token_url);

// The fields of the row the transport reads.
core::mail::AccountView account_view(const SenderAccount& account);

class GmailSender : public mail::GmailSender {
 public:
  explicit GmailSender(SenderAccount account, bool mock = false);
  // With the addresses and time-outs given (tests, and callers with their own).
  GmailSender(SenderAccount account, bool mock, mail::GmailHttp http);

  // The mailbox row as this sender holds it (with a renewed token once it has been stored).
  SenderAccount row() const;

 private:
  struct Shared;
  GmailSender(std::shared_ptr<Shared> shared, bool mock, mail::GmailHttp http);
  std::shared_ptr<Shared> shared_;
};

// The mail client's driver of a Gmail mailbox row, with this adapter's credential services and
// its write-back of a renewed token (after each reading operation, on a fresh read of the row).
std::unique_ptr<mail::MailDriver> make_gmail_driver(SenderAccount account);
std::unique_ptr<mail::MailDriver> make_gmail_driver(SenderAccount account, mail::GmailHttp http);

}  // namespace vokmar::sending
