#pragma once
// What the API shows of a mailbox: its settings and test results, MASK in place of a stored
// password, whether a Gmail mailbox is authorised. Never a secret, a token or a key id; nothing
// is decrypted.

#include <boost/json/object.hpp>

#include "vokmar/models/users.h"

namespace vokmar::mailboxes {

boost::json::object mailbox_view(const models::SenderAccount& row);

}  // namespace vokmar::mailboxes
