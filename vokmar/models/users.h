/*
 * Plain structs for three kinds of stored record, with the table name and column lists of each
 * kept beside its fields as compile-time constants. The describe macro after a struct lists its
 * data members, so that generic code can walk them by reflection. Default initialisers give a new
 * object its id and creation time, and records point to one another by string id, not by pointer.
 * Apart from one readiness check on the mailbox there is no behaviour here.
 */
#pragma once
// Operators, their style samples and their sending mailboxes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "vokmar/models/record.h"

namespace vokmar::models {

// Provider words of a sending mailbox, in this order.
inline constexpr std::array<std::string_view, 2> PROVIDERS{"smtp", "gmail"};

struct User {
  static constexpr std::string_view table_name = "user";
  // The column names are plain text with no tie to the members, so renaming a member means
  // changing it here as well.
  static constexpr auto indexed = columns("email", "zarn_account_id", "default_sender_account_id");
  static constexpr auto unique = columns("email");
  static constexpr auto legacy_nullable = columns("signature_html", "signature_text", "writing_style_summary");

  std::string id = new_uuid();
  Required<std::string> full_name;
  Required<std::string> email;
  std::string role = "member";
  std::optional<std::string> zarn_account_id;
  std::optional<std::string> default_sender_account_id;
  std::optional<std::string> default_signature;
  // This field and the next two start as present but empty text, while default_signature above
  // starts with no value. The type still allows null, so readers must handle both.
  std::optional<std::string> signature_html = std::string();
  std::optional<std::string> signature_text = std::string();
  std::optional<std::string> writing_style_summary = std::string();
  DateTime created_at = now();
};
// A member added to the struct but left out of this list stays invisible to reflection.
BOOST_DESCRIBE_STRUCT(User, (),
  (id, full_name, email, role, zarn_account_id, default_sender_account_id, default_signature, signature_html,
   signature_text, writing_style_summary, created_at))

struct StyleSample {
  static constexpr std::string_view table_name = "style_sample";
  static constexpr auto indexed = columns("user_id");

  std::string id = new_uuid();
  Required<std::string> user_id;
  std::string subject;
  Required<std::string> body;
  DateTime created_at = now();
};
BOOST_DESCRIBE_STRUCT(StyleSample, (), (id, user_id, subject, body, created_at))

struct SenderAccount {
  static constexpr std::string_view table_name = "sender_account";
  static constexpr auto indexed = columns("owner_user_id", "mailbox_email");
  static constexpr auto unique = columns("mailbox_email");
  static constexpr auto legacy_nullable = columns("smtp_use_tls", "smtp_use_ssl");

  std::string id = new_uuid();
  Required<std::string> owner_user_id;
  Required<std::string> mailbox_email;
  std::string provider = "smtp";
  Required<std::string> display_name;
  // Having no value differs from holding 0, so test for presence and not for truth.
  std::optional<std::int64_t> daily_cap_override;
  DateTime created_at = now();
  std::optional<std::string> smtp_host;
  std::optional<std::int64_t> smtp_port;
  std::optional<bool> smtp_use_tls = true;
  std::optional<bool> smtp_use_ssl = false;
  std::optional<std::string> smtp_username;
  std::optional<std::string> smtp_password_encrypted;
  std::optional<std::string> imap_host;
  std::optional<std::int64_t> imap_port;
  std::optional<std::string> gmail_access_token_encrypted;
  std::optional<std::string> gmail_refresh_token_encrypted;
  std::optional<DateTime> gmail_token_expires_at;
  std::optional<std::string> smtp_password_key_id;
  std::optional<std::string> gmail_access_token_key_id;
  std::optional<std::string> gmail_refresh_token_key_id;
  std::optional<DateTime> last_test_at;
  std::optional<bool> last_test_success;
  std::optional<std::string> last_test_error;

  // Holds the credential of its provider: the refresh token for "gmail", the password otherwise.
  bool ready_to_send() const {
    // Any word other than exactly "gmail" selects the password. Both choices are members of the
    // same type, so the reference binds without a copy.
    const auto& secret = provider == "gmail" ? gmail_refresh_token_encrypted : smtp_password_encrypted;
    // A missing secret and an empty one both give false: a "gmail" account with just a password
    // stored is not ready.
    return secret.has_value() && !secret->empty();
  }
};
BOOST_DESCRIBE_STRUCT(SenderAccount, (),
  (id, owner_user_id, mailbox_email, provider, display_name, daily_cap_override, created_at, smtp_host, smtp_port,
   smtp_use_tls, smtp_use_ssl, smtp_username, smtp_password_encrypted, imap_host, imap_port,
   gmail_access_token_encrypted, gmail_refresh_token_encrypted, gmail_token_expires_at, smtp_password_key_id,
   gmail_access_token_key_id, gmail_refresh_token_key_id, last_test_at, last_test_success, last_test_error))

}  // namespace vokmar::models
