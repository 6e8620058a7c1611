#pragma once
// The mailbox routes of the users router (/api/users/sender-accounts/...): list, read, create,
// update, delete and change the password. Plain handlers on the worker pool; every answer is the
// mailbox view, which never carries a secret.
//
// A member lists, reads, changes and changes the password of his own mailboxes only (another's
// answers 404 as a missing one), creates mailboxes only for himself, and may not delete any.
//
// The connection test (POST /sender-accounts/{account_id}/test-connection) runs on the event
// loop, its database work on the pool: the rate limit first (test_rate_limit.h), then the mailbox
// (404, also for a member's look at another's), the transport (400 with the factory's refusal),
// the check, and its outcome stored on the mailbox. A member tests only his own mailboxes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "vokmar/http/router.h"

namespace vokmar::mailboxes {

inline constexpr const char* MAILBOX_NOT_FOUND_DETAIL = "SenderAccount non trovato";
inline constexpr const char* PASSWORD_MISSING_DETAIL = "Password mancante o mascherata";
inline constexpr const char* DUPLICATE_ON_UPDATE_DETAIL =
    "Esiste già una mailbox con questo indirizzo email. Ogni indirizzo può essere registrato una sola volta.";

// "Provider non valido: 'X'. Valori ammessi: ['smtp', 'gmail']"
std::string invalid_provider_detail(std::string_view provider);
// "Esiste già una mailbox registrata con 'X'. Ogni indirizzo può essere registrato una sola volta."
std::string duplicate_on_create_detail(std::string_view address);

struct CreateSenderAccountRequest {
  static constexpr std::string_view optional_fields[] = {"provider", "smtp_use_tls", "smtp_use_ssl"};
  std::string owner_user_id;
  std::string mailbox_email;
  std::string display_name;
  std::string provider = "smtp";
  std::optional<std::int64_t> daily_cap_override;
  std::optional<std::string> smtp_host;
  std::optional<std::int64_t> smtp_port;
  bool smtp_use_tls = true;
  bool smtp_use_ssl = false;
  std::optional<std::string> smtp_username;
  std::optional<std::string> smtp_password;
  std::optional<std::string> imap_host;
  std::optional<std::int64_t> imap_port;
};
BOOST_DESCRIBE_STRUCT(CreateSenderAccountRequest, (),
  (owner_user_id, mailbox_email, display_name, provider, daily_cap_override, smtp_host, smtp_port, smtp_use_tls,
   smtp_use_ssl, smtp_username, smtp_password, imap_host, imap_port))

// Every field optional; absent or null keeps the stored value.
struct UpdateSenderAccountRequest {
  std::optional<std::string> mailbox_email;
  std::optional<std::string> display_name;
  std::optional<std::string> provider;
  std::optional<std::int64_t> daily_cap_override;
  std::optional<std::string> smtp_host;
  std::optional<std::int64_t> smtp_port;
  std::optional<bool> smtp_use_tls;
  std::optional<bool> smtp_use_ssl;
  std::optional<std::string> smtp_username;
  std::optional<std::string> smtp_password;
  std::optional<std::string> imap_host;
  std::optional<std::int64_t> imap_port;
};
BOOST_DESCRIBE_STRUCT(UpdateSenderAccountRequest, (),
  (mailbox_email, display_name, provider, daily_cap_override, smtp_host, smtp_port, smtp_use_tls, smtp_use_ssl,
   smtp_username, smtp_password, imap_host, imap_port))

struct SmtpPasswordRequest {
  std::string smtp_password;
};
BOOST_DESCRIBE_STRUCT(SmtpPasswordRequest, (), (smtp_password))

// The same validation report with every password that the body carried replaced by MASK, so
// that a refused body never sends a password back.
http::RequestValidationError without_passwords(const http::RequestValidationError& error);

// Registers the six mailbox routes and the connection test on the users router, after its
// operator routes.
void add_routes(http::Router& router);

}  // namespace vokmar::mailboxes
