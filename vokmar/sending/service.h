#pragma once
// The campaign send loop: sends a campaign's approved drafts one by one through the transport of
// its mailbox, paced by the throttle service, and keeps at most one mail per prospect and
// campaign. Every attempt writes its send record before the mail goes to the relay (in doubt
// until the outcome is known); a draft whose prospect has a mail of the campaign that left, or
// whose earlier attempt is still in doubt, is held back and reported, never sent again on its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "vokmar/core/mail/base.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/users.h"
#include "vokmar/runtime/coro.h"
#include "vokmar/sending/stop_event.h"

namespace vokmar::sending {

// The counters of one run.
struct SendStats {
  std::int64_t sent = 0;
  std::int64_t skipped_throttle = 0;
  std::int64_t skipped_opted_out = 0;
  std::int64_t failed = 0;
  std::int64_t total = 0;
  bool operator==(const SendStats&) const = default;
  // The five counters in this order: sent, skipped_throttle, skipped_opted_out, failed, total.
  boost::json::object to_json() const;
};

// Called inline for every report: prospect id, status word, message.
using ProgressCallback = std::function<void(const std::string&, const std::string&, const std::string&)>;

// Texts of the reports.
inline constexpr std::string_view SUPPRESSED_TEXT = "Contatto disiscritto: invio soppresso";
inline constexpr std::string_view PROSPECT_GONE_TEXT = "Contatto non pi\xc3\xb9 presente in archivio";
// A draft the operator took back (dequeued, rejected, edited) while it waited for its turn.
inline constexpr std::string_view NOT_APPROVED_TEXT = "Bozza non pi\xc3\xb9 approvata: non inviata";
// The report word of such a draft: its item reads "skipped", and no counter moves.
inline constexpr std::string_view REPORT_NOT_APPROVED = "not_approved";
// Characters (code points) a failure report is cut to.
inline constexpr std::size_t REPORT_MAX_CHARS = 120;

// Seams of the loop for tests; left empty, the loop uses the factory and does nothing more.
struct SendLoopHooks {
  // Builds the run's transport in place of get_sender_for_account (e.g. with other time-outs).
  std::function<std::unique_ptr<core::mail::BaseSender>(const models::SenderAccount&, bool mock)> make_transport;
  // Runs once the transport's call has returned, before its outcome is recorded.
  std::function<void()> after_call;
  // Runs inside the unit of work that records a success, before it commits.
  std::function<void(db::Session&)> in_success_unit;
};

struct SendOptions {
  bool mock = false;
  ProgressCallback on_progress;
  std::optional<std::int64_t> max_sends;
  std::shared_ptr<StopEvent> stop_event;
  bool override_throttle = false;
  SendLoopHooks hooks;
};

// Sends the campaign's send queue as read at the start, on the caller's event loop; every
// database step is a short unit of work on the worker pool. Returns the counters. A missing
// campaign, mailbox or transport ends the run at once (logged); an error of the set-up, of a
// database step (the write-ahead and success units included), of the assembly or of the
// callback propagates; a cancellation propagates as itself.
boost::asio::awaitable<SendStats> send_approved_drafts(std::string campaign_id, std::string actor_user_id,
                                                       SendOptions options = {});

}  // namespace vokmar::sending
