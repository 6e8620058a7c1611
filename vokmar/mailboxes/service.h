#pragma once
// Sending mailboxes of the operators (table sender_account): reading, listing and registering
// them, changing their settings and password, and removing them. The mailbox password is
// stored only as ciphertext of the keystore's active key, always together with that key's id;
// while the keystore is locked nothing that needs a password is stored (LockedKeystoreError).
//
// Every operation is one unit of work and returns plain copies of the rows, readable after it.
// Operations on one mailbox take the owner scope of the caller: with a scope, a mailbox of
// another owner is treated exactly like a missing one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/errors.h"
#include "vokmar/models/users.h"

namespace vokmar::mailboxes {

using models::SenderAccount;
using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

// Stands for a stored password in what the API shows; a password value holding it anywhere is
// the placeholder sent back by a client, never a new password.
inline constexpr std::string_view MASK = "\u2022\u2022\u2022\u2022";

// A provider outside models::PROVIDERS; the message is the value as received.
VOKMAR_DECLARE_ERROR(InvalidProviderError, core::ValueError);
// The address is registered as another mailbox already; the message is the address, the
// database's error is nested.
VOKMAR_DECLARE_ERROR(DuplicateMailboxError, core::Error);

// True for a text that is a real new password: not empty and without MASK.
bool is_new_password(std::string_view value);

// Passes a value equal to one of models::PROVIDERS (exact: case and blanks count).
void validate_provider(std::string_view provider);

std::optional<SenderAccount> get_sender_account(const std::string& account_id);
// Every mailbox, or only those of `owner_user_id` when it is a non-empty text. No order.
std::vector<SenderAccount> list_sender_accounts(const OptText& owner_user_id = std::nullopt);
// A bare mailbox row: these fields, everything else at its default (no secrets). Validates
// nothing; a registered address fails with the database's integrity error.
SenderAccount create_sender_account(const std::string& owner_user_id, const std::string& mailbox_email,
                                    const std::string& display_name, const std::string& provider = "smtp",
                                    OptInt daily_cap_override = std::nullopt);

struct NewMailbox {
  std::string owner_user_id;
  std::string mailbox_email;
  std::string display_name;
  std::string provider = "smtp";
  OptInt daily_cap_override;
  OptText smtp_host;
  OptInt smtp_port;
  bool smtp_use_tls = true;
  bool smtp_use_ssl = false;
  OptText smtp_username;
  OptText smtp_password;  // stored only when is_new_password
  OptText imap_host;
  OptInt imap_port;
};

// Checks the provider (InvalidProviderError), encrypts a new password (LockedKeystoreError),
// then inserts the row with its ciphertext in one step (DuplicateMailboxError).
SenderAccount register_mailbox(const NewMailbox& mailbox);

// Fields left none keep their stored value; an empty text is stored as it is.
struct MailboxChanges {
  OptText mailbox_email;
  OptText display_name;
  OptText provider;
  OptInt daily_cap_override;
  OptText smtp_host;
  OptInt smtp_port;
  std::optional<bool> smtp_use_tls;
  std::optional<bool> smtp_use_ssl;
  OptText smtp_username;
  OptText smtp_password;  // none or a MASK placeholder: unchanged; empty: cleared; else replaced
  OptText imap_host;
  OptInt imap_port;
};

// True when the changes point the stored password at another server or login: a provider,
// host, port or user name that differs from the stored one.
bool moves_credentials(const SenderAccount& stored, const MailboxChanges& changes);

// Applies the changes in one unit of work: none when no mailbox (within the scope) has the id;
// InvalidProviderError, LockedKeystoreError, DuplicateMailboxError, each leaving everything as
// it was. A change that moves the credentials drops the stored password unless the same
// changes set a new one.
std::optional<SenderAccount> update_mailbox(const std::string& account_id, const MailboxChanges& changes,
                                            const OptText& owner_scope = std::nullopt);

// Replaces the stored password (the caller has checked is_new_password); none when no mailbox
// (within the scope) has the id; LockedKeystoreError stores nothing.
std::optional<SenderAccount> set_mailbox_password(const std::string& account_id, std::string_view password,
                                                  const OptText& owner_scope = std::nullopt);

// Removes the row; false when no mailbox (within the scope) has the id. Rows of other tables
// that name the mailbox keep naming it.
bool delete_mailbox(const std::string& account_id, const OptText& owner_scope = std::nullopt);

// The stored text of a failed connection test: "[" + code + "] " + the first 200 code points
// of the message when the code is not empty, else those code points alone (none counts as
// empty). The code itself is never cut.
std::string test_error_text(const OptText& error_code, const OptText& error_message);

// Writes the outcome of a completed connection test on a fresh read of the row, in a unit of
// work of its own, changing only last_test_at (now), last_test_success and last_test_error
// (none after a success, test_error_text after a failure). False when the mailbox no longer
// exists: nothing is written then.
bool record_test_outcome(const std::string& account_id, bool success, const OptText& error_code,
                         const OptText& error_message);

}  // namespace vokmar::mailboxes
