#pragma once
// The reply check of an SMTP mailbox over IMAP: opens the INBOX read-only, looks at the last
// messages that arrived on or after a day, and reports those answering an earlier message (an
// In-Reply-To header) or asking to unsubscribe, each with a short preview. Blocking: runs on the
// IMAP pool. Failures of the mailbox, the network, the server or the messages end in a log event
// and an empty list, a message passed over, or an empty preview.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vokmar/core/mail/base.h"
#include "vokmar/net/imap_client.h"

namespace vokmar::mail {

// Only the last hits of the search are examined.
inline constexpr std::size_t IMAP_HITS_EXAMINED = 100;

struct ImapReplyCheckOptions {
  std::chrono::milliseconds timeout = net::IMAP_STEP_TIMEOUT;  // each network step
  std::shared_ptr<const net::MailTrust> trust;                 // none: default_mail_trust()
};

// "SINCE dd-Mon-YYYY" for the calendar date of `since` (English month abbreviation).
std::string imap_since_criterion(core::Instant since);

// The blocking check. `password` gives the mailbox password: core::ValueError (none stored) and
// core::mail::CredentialUnavailableError end the check with a warning; any other failure of it
// reaches the caller.
std::vector<core::mail::ReplyDetected> check_replies_sync(const core::mail::AccountView& account,
                                                          const std::function<std::string()>& password,
                                                          core::Instant since, const ImapReplyCheckOptions& options);

}  // namespace vokmar::mail
