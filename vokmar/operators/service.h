#pragma once
// The operator records (table "user"): the lookup of the operator behind the logged-in account,
// the sync that keeps that operator in step with the account identity, and plain creation,
// reading, listing, updating and deletion. Every operation works in its own unit of work; the
// records returned are plain copies, readable after it.

#include <optional>
#include <string>
#include <vector>

#include "vokmar/core/errors.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/users.h"

namespace vokmar::operators {

using models::User;

// create_user hit the unique e-mail; the message is the colliding address, the database's
// error is nested.
VOKMAR_DECLARE_ERROR(DuplicateUserError, core::Error);

inline constexpr const char* DEFAULT_ROLE = "member";

// The record linked to the account (`zarn_account_id`, trimmed), or failing that the record
// with the address (trimmed, compared exactly) that is not linked to another account. Never writes.
std::optional<User> find_operator_by_cloud_identity(const std::string& zarn_account_id,
                                                    const std::optional<std::string>& email = std::nullopt);

// The same lookup inside the caller's unit of work, giving only the record's id.
std::optional<std::string> find_operator_id(db::Session& session, const std::string& zarn_account_id,
                                            const std::optional<std::string>& email);

// Links or creates the operator of the account and realigns its role and e-mail; none for an
// empty account id, or when the address belongs to an operator linked to another account. A new
// record gets its default writing rules after the commit.
std::optional<User> sync_operator_from_cloud(const std::string& zarn_account_id,
                                             const std::optional<std::string>& email,
                                             const std::optional<std::string>& role = std::nullopt);

// Stores the fields as given, then seeds the default writing rules. DuplicateUserError when the
// address is taken (nothing stored, nothing seeded).
User create_user(const std::string& full_name, const std::string& email, const std::string& role = DEFAULT_ROLE,
                 const std::optional<std::string>& default_signature = std::nullopt);

std::optional<User> get_user(const std::string& user_id);
// The first record whose e-mail equals the argument exactly.
std::optional<User> get_user_by_email(const std::string& email);
std::vector<User> list_users();

// Fields left none stay as they are; an empty text is stored. None when no record has the id;
// DuplicateUserError when the new e-mail belongs to another record (nothing is changed).
struct UserChanges {
  std::optional<std::string> full_name;
  std::optional<std::string> email;
  std::optional<std::string> role;
  std::optional<std::string> default_signature;
  std::optional<std::string> default_sender_account_id;
};
std::optional<User> update_user(const std::string& user_id, const UserChanges& changes);

// True when a record was deleted. The operator's mailboxes stay.
bool delete_user(const std::string& user_id);

}  // namespace vokmar::operators
