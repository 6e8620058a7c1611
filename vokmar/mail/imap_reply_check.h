#pragma once
// The reply check of an SMTP mailbox over IMAP: opens the INBOX read-only, looks at the messages
// that arrived after the last one the previous check examined (or, without a mark the mailbox
// honours, on or after a day), oldest first, and reports those answering an earlier message (an
// In-Reply-To header), asking to unsubscribe or holding a delivery report, each with a short
// preview. Blocking: runs on the IMAP pool. Failures of the mailbox, the network or the server
// end in a log event and a check not completed; those of one message in a log event and a
// message passed over (the mark stops before it), or an empty preview.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vokmar/core/mail/base.h"
#include "vokmar/net/imap_client.h"

namespace vokmar::mail {

// The oldest hits of the search examined by one check; the next check goes on from there.
inline constexpr std::size_t IMAP_HITS_EXAMINED = 5000;
// How far back a check that goes on from a mark still looks (by arrival date).
inline constexpr std::chrono::days IMAP_MARK_FLOOR{30};

struct ImapReplyCheckOptions {
  std::chrono::milliseconds timeout = net::IMAP_STEP_TIMEOUT;  // each network step
  std::shared_ptr<const net::MailTrust> trust;                 // none: default_mail_trust()
};

// "SINCE dd-Mon-YYYY" for the calendar date of `since` (English month abbreviation).
std::string imap_since_criterion(core::Instant since);

// The search criteria of a check: "UID <last+1>:* SINCE <30 days before now>" when the mark is
// one of this UIDVALIDITY, else (or with none announced) the SINCE criterion of `start.since`.
std::string imap_reply_criteria(const core::mail::ReplyCheckStart& start, std::optional<std::int64_t> uid_validity,
                                core::Instant now);

// The UIDVALIDITY and UIDNEXT an EXAMINE answer announced (none when absent).
struct ImapMailboxIds {
  std::optional<std::int64_t> uid_validity;
  std::optional<std::int64_t> uid_next;
};
ImapMailboxIds imap_mailbox_ids(const net::ImapResponse& examined);

// The number after "UID " in a FETCH answer's items (at most 12 digits read); none when absent.
std::optional<std::int64_t> imap_fetched_uid(const net::ImapResponse& fetched);

// The blocking check. `password` gives the mailbox password: core::ValueError (none stored) and
// core::mail::CredentialUnavailableError end the check, not completed, with a warning; any other
// failure of it reaches the caller.
core::mail::ReplyCheck check_replies_sync(const core::mail::AccountView& account,
                                          const std::function<std::string()>& password,
                                          const core::mail::ReplyCheckStart& start,
                                          const ImapReplyCheckOptions& options);

}  // namespace vokmar::mail
