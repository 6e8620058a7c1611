#pragma once
// The credentials of a Gmail mailbox row, shared by campaign sending and the mail client: the
// mailbox's OAuth credentials from its encrypted tokens and the client settings, the storing of an
// access token the client renewed, the turning of a failure into a result with one of the sender
// contract's codes, and the ports that wire all of it, with the configured OAuth client, to the
// Gmail transport and the mail client's Gmail driver.
//
// The ports find their functions when they are called, through a table that can be replaced
// (gmail_adapter_functions): a replacement reaches senders and drivers built before it.
//
// A renewed access token is kept: after an operation that renewed it, the token is written
// through `_persist_refreshed_token` onto a fresh read of the mailbox row, in a short unit of work
// of its own on the worker pool. A failure there is logged ("gmail.token_persist_failed") and
// never fails the operation.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "vokmar/core/mail/base.h"
#include "vokmar/mail/gmail_transport.h"
#include "vokmar/models/users.h"

namespace vokmar::mail {

using models::SenderAccount;

// Credentials of the mailbox: both tokens decrypted with the active key (none when not stored),
// GMAIL_TOKEN_URI, the client id and secret of the settings, GMAIL_SCOPES; no expiry. Throws the
// keystore's error (security::KeystoreError) for a locked keystore or a token that does not open.
OAuthCredentials _build_credentials(const SenderAccount& account);

// Stores the credentials' access token on the row in memory (commits nothing): nothing when it
// equals the stored one; otherwise its ciphertext and key id from one encryption, and the expiry
// made UTC. Throws security::KeystoreError when the keystore is locked at the encryption.
void _persist_refreshed_token(SenderAccount& account, const OAuthCredentials& credentials);

// A failed operation as a result: a keystore error is AUTH_FAILED "Ricollega Gmail"; otherwise,
// on "{Kind}: {text}", in this order: "refresherror"/"invalid_grant" (any case) TOKEN_EXPIRED;
// "401"/"403" or "unauthorized" (any case) AUTH_FAILED; "503"/"500"/"502" or "timeout" (any case)
// CONNECT_FAILED; anything else UNKNOWN.
core::mail::TestConnectionResult _classify_gmail_error(const std::exception_ptr& error);

inline constexpr const char* GMAIL_RECONNECT_MESSAGE = "Ricollega Gmail";

// The functions the ports call, looked up at each call.
struct GmailAdapterFunctions {
  std::function<OAuthCredentials(const SenderAccount&)> build_credentials = _build_credentials;
  std::function<void(SenderAccount&, const OAuthCredentials&)> persist_refreshed_token =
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
GmailHttp gmail_http_for_this_process();
// The rule itself: the given addresses count only in a developer build and when not empty.
GmailHttp gmail_http_from(bool dev_build, const char* api_url, const char* token_url);

// The fields of the row the transport reads.
core::mail::AccountView account_view(const SenderAccount& account);

// The ports of one mailbox row held at `row` under `mu` (kept alive by `keep`): credentials built
// from a snapshot of the row, a renewed token stored on the row in memory, the error classifier,
// the configured OAuth client, and `keep_renewed_token`, which writes a renewed token onto a fresh
// read of the row in a short unit of work of its own and then onto the row in memory.
GmailPorts gmail_ports(std::shared_ptr<void> keep, SenderAccount* row, std::mutex* mu);

}  // namespace vokmar::mail
