#pragma once
// The reply poller: a background loop that reads the operators' mailboxes for answers to the
// mail the system sent, ties each answer to its send record (by In-Reply-To, by the failed
// recipient of a delivery report, or by the sender of an unsubscribe mail), records one tracking
// event per (tracking id, event type), and moves the participation to "bounced" or "opted_out"
// with an audit row. Between cycles it keeps, per mailbox, where its last completed check ended
// (reply_marks.h), so that answers that came while the application was closed are read at its
// next start; the stored events keep an answer read twice from being recorded twice.
//
// Mailboxes are read through their transports (worker threads inside them); every database step
// runs on the worker pool: the look-ups in short read units, each answer's event, status and
// audit row in one unit. Log lines name mailboxes by account id, never by address.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/mail/base.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/sending.h"
#include "vokmar/models/users.h"
#include "vokmar/runtime/coro.h"

namespace vokmar::tracking {

using core::mail::ReplyDetected;

// Code points of the subject and of the preview an event's metadata keeps.
inline constexpr std::size_t REPLY_SUBJECT_METADATA_CHARS = 300;
inline constexpr std::size_t REPLY_PREVIEW_METADATA_CHARS = 1200;
// Code points of the subject an audit row's diff keeps.
inline constexpr std::size_t REPLY_AUDIT_SUBJECT_CHARS = 80;

// Events created per polled account id, in the order the accounts were polled.
using CycleCounts = std::vector<std::pair<std::string, std::int64_t>>;

// The background task of the start-up sequence: reads `tracking_imap_poll_interval_seconds`
// once, runs a cycle at once and each later one that many seconds after the previous ended. A
// cycle waits for its checks at most that long; one cut short so is followed at once, its checks
// still running left to go on (their mailboxes are not checked again meanwhile).
boost::asio::awaitable<void> reply_poller_background();

// The loop itself, with the wait between cycles given (a timer in the process). A failure of a
// cycle is logged ("reply_poller.cycle_error") and the loop goes on; a cancellation ends it once
// every check still running has been cancelled and has ended.
using CycleWait = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;
boost::asio::awaitable<void> run_reply_poller(std::int64_t interval_seconds, CycleWait wait);

// How far back the first check of a mailbox (no mark yet) looks for the mail it sent.
inline constexpr std::chrono::days REPLY_FIRST_CHECK_SPAN{30};

// How long a message that fails in every check is read again before it is passed over.
inline constexpr std::chrono::seconds REPLY_PASS_OVER_AFTER{3600};

// One cycle over every mailbox that can be polled. Each check goes on from the mailbox's stored
// mark; without one (or one the mailbox no longer honours) it starts at the oldest send of the
// mailbox within REPLY_FIRST_CHECK_SPAN, else at `since` (none: 24 hours back). The mailboxes
// are read each on its own; a mailbox whose check of an earlier cycle still runs is not checked
// again. The cycle waits for its checks up to `wait_limit` (none: until all have ended) and
// counts those that ended; the others go on by themselves. Each completed check's mark is stored
// as it ends, in the one marks file, the other mailboxes' marks left as they are there. A
// cancelled cycle cancels every running check and waits for them to end.
boost::asio::awaitable<CycleCounts> poll_all_accounts(
    std::optional<core::Instant> since = std::nullopt,
    std::optional<std::chrono::steady_clock::duration> wait_limit = std::nullopt);

// The instant of the oldest send of the mailbox within REPLY_FIRST_CHECK_SPAN that may have left
// it; none when there is none. Blocking.
std::optional<core::Instant> oldest_recent_send(const std::string& account_id);

// What one mailbox's check gave: the events created, whether the check completed with every
// answer processed, and then where the next check starts.
struct MailboxPoll {
  std::int64_t events = 0;
  bool completed = false;
  core::mail::ReplyCheckMark mark;
};
boost::asio::awaitable<MailboxPoll> poll_mailbox(const models::SenderAccount& account,
                                                 core::mail::ReplyCheckStart start);

// Whether the mailbox holds the credential polling needs: a refresh token for "gmail", an IMAP
// host for "smtp" (the provider lower-cased, not trimmed); no other provider is polled.
bool _account_can_poll(const models::SenderAccount& account);

// One mailbox without a mark: its answers since `since` (none: the last 24 hours), each
// processed; returns the events created. A transport that cannot be built or fetch that fails counts 0; an answer whose
// processing fails is logged ("reply_poller.process_error") and rolled back, and the next
// answers go on (the next cycle retries it: the events already stored make that safe).
boost::asio::awaitable<std::int64_t> poll_account(const models::SenderAccount& account,
                                                  std::optional<core::Instant> since = std::nullopt);

// The latest send to the prospect stored with this address (trimmed, lower-cased) that may have
// left the mailbox: any record whose error code does not prove it never did. Blocking.
std::optional<models::SendRecord> _find_last_send_record_to(std::string_view email);

// The message ids an In-Reply-To value holds ("<...>" each, in order, without repeats; comments
// and other text skipped); the trimmed value itself when it holds none.
std::vector<std::string> _referenced_ids(std::string_view in_reply_to);

// One answer: 1 when it created an event, 0 otherwise. `account` is the polled mailbox.
boost::asio::awaitable<std::int64_t> _process_reply(ReplyDetected reply, models::SenderAccount account);

// The event metadata of an answer: {"reply_subject", "body_preview", "from_email", "received_at"}
// with ", " and ": " between members and non-ASCII text written as it is.
std::string reply_event_metadata(const ReplyDetected& reply);

// What recording an answer on its send record did, in the caller's unit of work: none when an
// event of its type was already stored, else the classification.
std::optional<std::string> record_reply(db::Session& s, const models::SendRecord& record, const ReplyDetected& reply);

// The transports the poller builds (default: the transport factory with mock off); tests give
// their own. An empty function restores the default.
using ReplyTransportFactory = std::function<std::unique_ptr<core::mail::BaseSender>(const models::SenderAccount&)>;
void set_reply_transport_factory(ReplyTransportFactory factory);

}  // namespace vokmar::tracking
