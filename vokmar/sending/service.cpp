/*
 * Sends a campaign's approved drafts one by one in a coroutine, with database work and message
 * assembly moved to worker threads. Loop::run reads the queue, the account and the shared inputs
 * once, then passes each draft to send_one, which goes through throttle, contact checks, assembly,
 * pacing wait, write-ahead row, transport call and outcome. The row is committed before the call,
 * so an interrupted send still leaves a trace of the attempt. Outcomes go to the progress callback
 * and, except for a draft no longer approved, into the run's counters.
 */
#include "vokmar/sending/service.h"

#include <exception>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "vokmar/campaigns/participation.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/research.h"
#include "vokmar/models/sending.h"
#include "vokmar/review/audit.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/sending/assembly.h"
#include "vokmar/sending/outcome_records.h"
#include "vokmar/sending/policy.h"
#include "vokmar/sending/throttle.h"
#include "vokmar/sending/transport_factory.h"
#include "vokmar/tracking/pixel.h"

namespace vokmar::sending {

namespace log = core::log;
using models::Campaign;
using models::Draft;
using models::Prospect;
using models::SendRecord;
using models::SenderAccount;

boost::json::object SendStats::to_json() const {
  // The same five keys in the same order as SendRunState::progress_stats, so the "done" and
  // "progress" events have one shape.
  return {{"sent", sent},
          {"skipped_throttle", skipped_throttle},
          {"skipped_opted_out", skipped_opted_out},
          {"failed", failed},
          {"total", total}};
}

namespace {

constexpr std::string_view ELLIPSIS = "\xe2\x80\xa6";

// The queue and the campaign as read at the start of the run.
struct Start {
  std::vector<Draft> queue;
  // Empty when the campaign's row does not exist; the run then ends with its counters at zero.
  std::optional<Campaign> campaign;
};

// What a draft's contact looks like now.
struct Contact {
  // Empty when the prospect no longer exists; link_status is likewise empty without a link to the
  // campaign.
  std::optional<Prospect> prospect;
  std::optional<std::string> link_status;
  Hold hold = Hold::none;
};

// The decision of the unit that writes the attempt's row ahead of the call.
enum class Ahead { go, not_approved, suppressed, gone, held };

// How much is filled depends on kind: the contact only once the draft is found approved, the row
// only for Ahead::go. The draft is empty when it no longer exists.
struct WriteAhead {
  Ahead kind = Ahead::go;
  std::optional<Draft> draft;  // as it reads now
  Contact contact;
  SendRecord row;
};

std::string cut(std::string_view text) { return std::string(core::text::head(text, REPORT_MAX_CHARS)); }

// The view points into the given string, which must outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

log::Value optional_value(const std::optional<std::string>& s) {
  return s ? log::Value(*s) : log::Value(nullptr);
}

// Used twice for a draft: before assembly, and again in the session that inserts the attempt's
// row. The caller passes the review time of the draft as it has just read it, since the hold is
// worked out from it.
Contact read_contact(db::Session& s, const std::string& campaign_id, const std::string& prospect_id,
                     const std::optional<core::DateTime>& reviewed_at) {
  Contact c;
  c.prospect = s.get<Prospect>(prospect_id);
  if (auto link = campaigns::get_link(s, campaign_id, prospect_id)) c.link_status = link->status;
  c.hold = send_hold(s, campaign_id, prospect_id, reviewed_at);
  return c;
}

// SQLite keeps the primary code in the low byte of an extended one: SQLITE_BUSY_SNAPSHOT is 517,
// and 517 & 0xff gives 5, SQLITE_BUSY.
bool is_busy(const db::DatabaseError& e) { return (e.code() & 0xff) == SQLITE_BUSY; }

// Runs a writing unit; a commit refused because the database is busy is tried once more.
template <typename F>
void with_one_retry_when_busy(F&& unit) {
  // The unit runs again from its start in a new session, so it must be repeatable. Other errors,
  // and a second busy one, reach the caller.
  try {
    db::session_scope(unit);
  } catch (const db::DatabaseError& e) {
    if (!is_busy(e)) throw;
    log::warning("send_service.success_unit_busy_retry", {{"error", std::string(e.what())}});
    db::session_scope(unit);
  }
}

// One object serves one run. Its coroutines and the closures on worker threads use this, so it
// must outlive them. The closures touch the members while the coroutine is suspended waiting for
// them, which is why there is no lock.
class Loop {
 public:
  Loop(std::string campaign_id, std::string actor_user_id, SendOptions options)
      : campaign_id_(std::move(campaign_id)), actor_(std::move(actor_user_id)), o_(std::move(options)) {}

  boost::asio::awaitable<SendStats> run();

 private:
  void report(const std::string& prospect_id, std::string_view status, std::string_view message) const {
    // Without a callback the run goes on silently; the counters do not depend on it.
    if (o_.on_progress) o_.on_progress(prospect_id, std::string(status), std::string(message));
  }
  bool stop_set() const { return o_.stop_event && o_.stop_event->is_set(); }

  void count_suppressed(const Draft& draft, const std::optional<std::string>& link_status) {
    log::info("send_service.suppressed_skip", {{"draft_id", draft.id},
                                               {"campaign_id", campaign_id_},
                                               {"link_status", optional_value(link_status)}});
    ++stats_.skipped_opted_out;
    report(*draft.prospect_id, "suppressed", SUPPRESSED_TEXT);
  }
  // Counted as failed although nothing is sent and no new row is written. Call it only with a hold
  // other than none, which would be logged as "in_doubt".
  void count_held(const Draft& draft, Hold hold) {
    log::warning("send_service.held", {{"draft_id", draft.id},
                                       {"prospect_id", *draft.prospect_id},
                                       {"reason", hold == Hold::sent ? "sent" : "in_doubt"}});
    ++stats_.failed;
    report(*draft.prospect_id, "failed", hold_text(hold));
  }
  boost::asio::awaitable<void> count_gone(const Draft& draft);
  boost::asio::awaitable<void> send_one(const Draft& queued);
  boost::asio::awaitable<void> record(SendRecord row);

  const std::string campaign_id_;
  const std::string actor_;
  SendOptions o_;
  SendStats stats_;
  ThrottleService throttle_;
  Campaign campaign_;
  SenderAccount account_;
  std::unique_ptr<core::mail::BaseSender> transport_;
  RunInputs inputs_;
  // True until a draft reaches the transport, so drafts skipped before then cost no pacing wait.
  bool first_ = true;
  // Set when a stop arrives during the pacing wait; tells run to leave the queue.
  bool ended_ = false;
};

boost::asio::awaitable<void> Loop::record(SendRecord row) {
  // The row was already inserted by the write-ahead unit, hence false here; count_gone passes true
  // for a row not yet inserted. The closure owns its row.
  auto unit = [row = std::move(row)] { return store_outcome(row, false); };
  co_await runtime::run_blocking(std::move(unit));
}

boost::asio::awaitable<void> Loop::count_gone(const Draft& draft) {
  log::error("send_service.prospect_not_found", {{"draft_id", draft.id}, {"prospect_id", *draft.prospect_id}});
  // No message goes out, so the row gets a new tracking id and an empty message id, and is marked
  // failed before it is first stored.
  SendRecord row = write_ahead_row(draft.id, *draft.prospect_id, account_.id, tracking::new_tracking_id(), "");
  mark_failed(row, std::string(core::mail::ERR_UNKNOWN), PROSPECT_GONE_TEXT);
  auto unit = [row = std::move(row)] { return store_outcome(row, true); };
  co_await runtime::run_blocking(std::move(unit));
  ++stats_.failed;
  report(*draft.prospect_id, "failed", PROSPECT_GONE_TEXT);
}

boost::asio::awaitable<SendStats> Loop::run() {
  auto read_start = [this] {
    // The queue and the campaign are read in one scope on a worker thread.
    return db::read_scope([this](db::Session& s) {
      Start start;
      start.queue = campaigns::sendable_approved_drafts(s, campaign_id_);
      start.campaign = s.get<Campaign>(campaign_id_);
      return start;
    });
  };
  Start start = co_await runtime::run_blocking(std::move(read_start));
  // A missing campaign, a missing account or an invalid provider ends the run by returning the
  // counters, not by throwing. With five drafts queued and no account, the result is total 5 and
  // zeros elsewhere.
  if (!start.campaign) {
    log::error("send_service.campaign_not_found", {{"campaign_id", campaign_id_}});
    co_return stats_;
  }
  campaign_ = std::move(*start.campaign);
  stats_.total = static_cast<std::int64_t>(start.queue.size());

  // The campaign must have a sender account: the id is dereferenced here without a test, and again
  // in the throttle check.
  auto read_account = [id = *campaign_.sender_account_id] {
    return db::read_scope([&id](db::Session& s) { return s.get<SenderAccount>(id); });
  };
  std::optional<SenderAccount> account = co_await runtime::run_blocking(std::move(read_account));
  if (!account) {
    log::error("send_service.account_not_found", {{"campaign_id", campaign_id_}});
    co_return stats_;
  }
  account_ = std::move(*account);
  try {
    // The hook, when set, replaces the real choice of transport. Only a ValueError is turned into
    // an early return; other exceptions leave the run.
    transport_ = o_.hooks.make_transport ? o_.hooks.make_transport(account_, o_.mock)
                                         : get_sender_for_account(account_, o_.mock);
  } catch (const core::ValueError& e) {
    log::error("send_service.provider_invalid", {{"provider", account_.provider}, {"error", std::string(e.what())}});
    co_return stats_;
  }
  // Prepared once and shared by the drafts of the run.
  auto prepare = [this] { return prepare_run_inputs(campaign_, account_); };
  inputs_ = co_await runtime::run_blocking(std::move(prepare));
  first_ = true;

  // The queue is a snapshot: a draft approved later waits for another run, and one withdrawn
  // meanwhile is caught when send_one reads it again.
  for (const Draft& queued : start.queue) {
    if (stop_set()) {
      log::info("send_service.stop_requested", {{"campaign_id", campaign_id_}, {"sent", stats_.sent}});
      break;
    }
    // Only sent drafts count towards the limit: with max_sends 2 and the outcomes sent, failed,
    // sent, the loop stops before the fourth draft. A limit of 0 sends nothing.
    if (o_.max_sends && stats_.sent >= *o_.max_sends) break;
    co_await send_one(queued);
    if (ended_) break;
  }
  co_return stats_;
}

boost::asio::awaitable<void> Loop::send_one(const Draft& queued) {
  // A reference into the queue, which run keeps alive until the loop ends.
  const std::string& prospect_id = *queued.prospect_id;
  // The override skips this check only; the pacing wait further down still applies.
  if (!o_.override_throttle) {
    ThrottleAnswer answer = co_await throttle_.can_send(*campaign_.sender_account_id);
    if (!answer.allowed) {
      log::warning("send_service.throttle_skip", {{"draft_id", queued.id}, {"reason", answer.reason}});
      ++stats_.skipped_throttle;
      report(prospect_id, "skipped", answer.reason);
      // A throttled draft leaves no row, and the loop goes on to the next one.
      co_return;
    }
  }

  auto read = [this, &queued] {
    return db::read_scope(
        [&](db::Session& s) { return read_contact(s, campaign_id_, *queued.prospect_id, queued.reviewed_at); });
  };
  Contact contact = co_await runtime::run_blocking(std::move(read));
  // Suppression is tested before existence, so a deleted prospect whose link is still suppressed
  // counts as opted out, not as failed. The write-ahead unit keeps the same order.
  if (is_suppressed(view(contact.link_status))) {
    count_suppressed(queued, contact.link_status);
    co_return;
  }
  if (!contact.prospect) {
    co_await count_gone(queued);
    co_return;
  }
  if (contact.hold != Hold::none) {
    count_held(queued, contact.hold);
    co_return;
  }

  // Built from the draft as queued; the text is composed again below if it has changed by the time
  // of sending.
  auto assemble = [&] {
    return assemble_message(queued, *contact.prospect, campaign_, account_, inputs_, o_.mock);
  };
  AssembledMessage message = co_await runtime::run_blocking(std::move(assemble));

  if (!first_) {
    // The gap is cut to whole seconds for the message: 42.9 reads as "~42s".
    if (o_.on_progress)
      report(prospect_id, "queued",
             "Pacing anti-spam: prossimo invio tra ~" + std::to_string(static_cast<std::int64_t>(throttle_.next_gap())) +
                 "s");
    // The stop is tested right after the wait, so one requested during the gap ends the run before
    // a row is written or a call made.
    co_await throttle_.wait(o_.stop_event);
    if (stop_set()) {
      log::info("send_service.stop_during_gap", {{"campaign_id", campaign_id_}, {"sent", stats_.sent}});
      // The draft is neither counted nor changed; with a callback, its last report is the "queued"
      // one above.
      ended_ = true;
      co_return;
    }
  }

  // The attempt's row, written before anything leaves; the draft, the contact and the earlier
  // attempts are read again in the same unit, as the operator may have acted during the wait.
  auto write_ahead = [&] {
    // The early returns insert nothing, so only Ahead::go leaves a row.
    return db::session_scope([&](db::Session& s) {
      WriteAhead w;
      w.draft = s.get<Draft>(queued.id);
      if (!w.draft || w.draft->review_status != REVIEW_STATUS_APPROVED) {
        w.kind = Ahead::not_approved;
        return w;
      }
      // Takes the review time just read, not the queued one, so a new approval given during the
      // wait is taken into account.
      w.contact = read_contact(s, campaign_id_, *w.draft->prospect_id, w.draft->reviewed_at);
      if (is_suppressed(view(w.contact.link_status)))
        w.kind = Ahead::suppressed;
      else if (!w.contact.prospect)
        w.kind = Ahead::gone;
      else if (w.contact.hold != Hold::none)
        w.kind = Ahead::held;
      if (w.kind != Ahead::go) return w;
      // The ids come from the assembled message, so the row and what goes out carry the same ones.
      w.row = write_ahead_row(w.draft->id, w.contact.prospect->id, account_.id, message.tracking_id,
                              message.message_id);
      s.insert(w.row);
      return w;
    });
  };
  WriteAhead ahead = co_await runtime::run_blocking(std::move(write_ahead));
  switch (ahead.kind) {
    case Ahead::not_approved:
      log::info("send_service.not_approved_skip",
                {{"draft_id", queued.id},
                 {"review_status", ahead.draft ? log::Value(ahead.draft->review_status) : log::Value(nullptr)}});
      // Reported but not counted, so the counters can add up to less than the total: one such
      // draft among four leaves three.
      report(prospect_id, REPORT_NOT_APPROVED, NOT_APPROVED_TEXT);
      co_return;
    case Ahead::suppressed:
      // In this case and the two after it the draft is set, because a missing one has already
      // given Ahead::not_approved.
      count_suppressed(*ahead.draft, ahead.contact.link_status);
      co_return;
    case Ahead::gone:
      co_await count_gone(*ahead.draft);
      co_return;
    case Ahead::held:
      count_held(*ahead.draft, ahead.contact.hold);
      co_return;
    case Ahead::go:
      break;
  }
  // From here on the fresh draft and prospect are used, not the queued copies. Both refer into
  // ahead, from which only the row is moved.
  const Draft& draft = *ahead.draft;
  const Prospect& prospect = *ahead.contact.prospect;
  // An edit of the subject or either body during the wait must reach the message, which was
  // assembled before it.
  if (draft.subject != queued.subject || draft.body != queued.body || draft.body_html != queued.body_html)
    compose_bodies(message, draft, campaign_, inputs_);
  SendRecord row = std::move(ahead.row);

  // Set before the call, so the next draft waits its gap even when this call fails.
  first_ = false;
  report(prospect.id, "sending", "Invio a " + *prospect.email + std::string(ELLIPSIS));

  core::mail::SendResult result;
  std::exception_ptr error;
  try {
    result = co_await transport_->send(send_request(message, draft, prospect, account_, inputs_));
  } catch (...) {
    // Kept for later, because storing the outcome needs co_await, which a handler cannot contain.
    error = std::current_exception();
    // A cancellation is no failure: the row stays in doubt as written.
    if (core::is_cancellation(error)) throw;
    log::exception("send_service.unexpected_error", {{"draft_id", draft.id}, {"error", core::exception_message(error)}});
  }
  // Runs after a returned result and after an exception alike, before the outcome is stored; a
  // cancellation has left by then.
  if (o_.hooks.after_call) o_.hooks.after_call();

  if (error) {
    const std::string detail = core::mail::failure_text(error);
    bool refused_before_sending = false;
    try {
      // Thrown again only to sort it by type. A MessageBuildError means the message was never
      // sent, so the row is failed; after another exception it may have gone out, so the row is in
      // doubt. Both count as failed.
      std::rethrow_exception(error);
    } catch (const core::mail::MessageBuildError&) {
      refused_before_sending = true;
    } catch (...) {
    }
    if (refused_before_sending)
      mark_failed(row, std::string(core::mail::ERR_UNKNOWN), detail);
    else
      mark_in_doubt(row, detail);
    co_await record(std::move(row));
    ++stats_.failed;
    report(prospect.id, "failed", cut(core::exception_message(error)));
    co_return;
  }

  if (!result.success) {
    log::error("send_service.send_failed", {{"draft_id", draft.id},
                                            {"prospect_id", prospect.id},
                                            {"provider", account_.provider},
                                            {"error_code", optional_value(result.error_code)},
                                            {"error_message", optional_value(result.error_message)}});
    // A missing or empty code becomes ERR_UNKNOWN, and an empty text reads "errore invio" in the
    // report, so it is never a bare code.
    const std::string code = result.error_code && !result.error_code->empty() ? *result.error_code
                                                                              : std::string(core::mail::ERR_UNKNOWN);
    const std::string text = result.error_message.value_or("");
    // The transport could not tell whether the message was delivered, so the row is in doubt
    // rather than failed.
    if (result.delivery_unknown)
      mark_in_doubt(row, text, provider_response_summary(result));
    else
      mark_failed(row, code, text, result.sent_at, provider_response_summary(result));
    // The row is stored before the counter and the report, so a failure shown to the operator is
    // already on record.
    co_await record(std::move(row));
    ++stats_.failed;
    report(prospect.id, "failed", cut("[" + code + "] " + (text.empty() ? std::string("errore invio") : text)));
    co_return;
  }

  mark_sent(row, result);
  boost::json::object diff{{"to", *prospect.email}, {"provider", account_.provider}};
  // The key is present only for an overridden throttle; a normal send has no "forced" entry in its
  // audit.
  if (o_.override_throttle) diff["forced"] = true;
  auto success = [&] {
    // The row, the draft, the contact's status and the audit entry are written in one unit, so
    // they are committed together. An error that remains after the retry leaves send_one and ends
    // the run.
    with_one_retry_when_busy([&](db::Session& s) {
      s.update(row);
      // Read again so that only the status changes and an edit made during the call is kept. A
      // draft deleted meanwhile is passed over.
      if (auto current = s.get<Draft>(draft.id)) {
        current->review_status = std::string(core::SEND_STATUS_SENT);
        s.update(*current);
      }
      campaigns::set_status(s, draft.campaign_id, prospect.id, std::string(core::SEND_STATUS_SENT));
      review::audit(s, actor_, "sent", "draft", draft.id, diff);
      // Inside the unit, so it runs a second time when the unit is retried.
      if (o_.hooks.in_success_unit) o_.hooks.in_success_unit(s);
    });
  };
  co_await runtime::run_blocking(std::move(success));
  // Counted and reported only after the commit, so a "sent" event means the outcome is stored.
  ++stats_.sent;
  log::info("send_service.sent", {{"draft_id", draft.id},
                                  {"prospect_id", prospect.id},
                                  {"provider", account_.provider},
                                  {"mock", o_.mock},
                                  {"forced", o_.override_throttle}});
  report(prospect.id, "sent", "Inviato a " + *prospect.email);
}

}  // namespace

boost::asio::awaitable<SendStats> send_approved_drafts(std::string campaign_id, std::string actor_user_id,
                                                       SendOptions options) {
  // The loop lives in this coroutine's frame, which outlasts the awaited run and keeps the members
  // it uses valid.
  Loop loop(std::move(campaign_id), std::move(actor_user_id), std::move(options));
  SendStats stats = co_await loop.run();
  co_return stats;
}

}  // namespace vokmar::sending
