#pragma once
// The reply check of an SMTP mailbox over IMAP: opens the INBOX read-only, looks at the messages
// that arrived after the last one the previous check examined (or, without a mark the mailbox
// honours, on or after a day), oldest first, and reports those answering an earlier message (an
// In-Reply-To header), asking to unsubscribe or holding a delivery report, each with a short
// preview. Blocking: runs on the IMAP pool. Failures of the mailbox, the network or the server
// end in a log event and a check not completed. A message whose reading fails is never reported
// half-read: when the pipelined reading fails it, it is read again by itself (in a new session
// when the server ended the last), and when that fails too it goes into the mark's retry list,
// read first by the next checks; the mark moves past it at once.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/mail/base.h"
#include "vokmar/net/imap_client.h"

namespace vokmar::mail {

// The oldest hits of the search examined by one check; the next check goes on from there.
inline constexpr std::size_t IMAP_HITS_EXAMINED = 5000;
// New sessions one check may open after the server ended the one before; the messages still to
// read then wait for the next check.
inline constexpr std::size_t IMAP_NEW_SESSIONS = 10;
// How much of a message that may hold a delivery report past its first window is read again.
inline constexpr std::size_t IMAP_REPORT_FETCH_MAX_BYTES = 4 * 1024 * 1024;

struct ImapReplyCheckOptions {
  std::chrono::milliseconds timeout = net::IMAP_STEP_TIMEOUT;  // each network step
  std::shared_ptr<const net::MailTrust> trust;                 // none: default_mail_trust()
};

// "SINCE dd-Mon-YYYY" for the calendar date of `since` (English month abbreviation).
std::string imap_since_criterion(core::Instant since);

// The search criteria of a check: "UID <last+1>:*" when the mark is one of this UIDVALIDITY,
// else (or with none announced) the SINCE criterion of the day before `start.since` (servers
// compare dates in their own zone).
std::string imap_reply_criteria(const core::mail::ReplyCheckStart& start, std::optional<std::int64_t> uid_validity);

// The UIDVALIDITY and UIDNEXT an EXAMINE answer announced (none when absent).
struct ImapMailboxIds {
  std::optional<std::int64_t> uid_validity;
  std::optional<std::int64_t> uid_next;
};
ImapMailboxIds imap_mailbox_ids(const net::ImapResponse& examined);

// The number after "UID " in the FETCH answer of message `number` (at most 12 digits read); none
// when absent. Answers about other messages are not looked at.
std::optional<std::int64_t> imap_fetched_uid(const net::ImapResponse& fetched, std::string_view number);

// The mailbox name a mark keeps: the digest of the server, its port and the login.
std::string imap_mailbox_digest(std::string_view host, std::int64_t port, std::string_view login);

// The blocking check. `password` gives the mailbox password: core::ValueError (none stored) and
// core::mail::CredentialUnavailableError end the check, not completed, with a warning; any other
// failure of it reaches the caller.
core::mail::ReplyCheck check_replies_sync(const core::mail::AccountView& account,
                                          const std::function<std::string()>& password,
                                          const core::mail::ReplyCheckStart& start,
                                          const ImapReplyCheckOptions& options);

}  // namespace vokmar::mail
