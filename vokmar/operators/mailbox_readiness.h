#pragma once
// Whether a sending mailbox holds the credential its provider needs for sending, and whether an
// operator has at least one such mailbox. Only the presence of the stored ciphertext counts:
// nothing is decrypted, so a locked keystore changes nothing.

#include <string>

#include "vokmar/models/users.h"

namespace vokmar::operators {

// Provider lower-cased (not trimmed): "gmail" needs a non-empty stored refresh token, "smtp" a
// non-empty stored password; any other provider is never ready.
bool account_ready(const models::SenderAccount& account);

// True when one of the mailboxes whose owner is `user_id` is ready.
bool user_has_authorized_mailbox(const std::string& user_id);

}  // namespace vokmar::operators
