#pragma once
// The name a reply check's mark keeps of the mailbox it read: a SHA-256 digest (64 lower-case
// hex digits) of the server and the login, so that the marks file holds no address in clear and
// a mark is never taken for another mailbox's.

#include <string>
#include <string_view>

namespace vokmar::mail {

std::string reply_mailbox_digest(std::string_view what);

}  // namespace vokmar::mail
