/*
 * Turns answers found in mailboxes into tracking events, status changes and audit rows, cycle
 * after cycle. Control runs from run_reply_poller through poll_all_accounts and a spawned
 * poll_and_mark to poll_mailbox, which gives each answer to _process_reply and, once a send record
 * is found, to record_reply. The registry of running checks is shared without a lock and so
 * belongs to the event-loop thread, while blocking work goes to the worker pool. A mailbox's mark
 * is stored only after its check completed with every answer processed, so a failure leads to
 * reading again and not to a lost answer.
 */
#include "vokmar/tracking/reply_poller.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <exception>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include "vokmar/campaigns/participation.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/core/text/text.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/research.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/sending/policy.h"
#include "vokmar/sending/transport_factory.h"
#include "vokmar/tracking/reply_classification.h"
#include "vokmar/tracking/reply_marks.h"
#include "vokmar/tracking/send_lookup.h"

namespace vokmar::tracking {

namespace asio = boost::asio;
namespace log = core::log;
namespace text = core::text;
using models::SenderAccount;
using models::SendRecord;

namespace {

// Guards g_factory, which set_reply_transport_factory may replace while a check is about to build
// its transport.
std::mutex g_factory_mu;
ReplyTransportFactory g_factory;

std::unique_ptr<core::mail::BaseSender> build_transport(const SenderAccount& account) {
  // The factory is copied under the lock and called after it is released: a slow one holds nobody
  // up, and one that itself calls set_reply_transport_factory does not lock the same mutex twice.
  ReplyTransportFactory factory;
  {
    std::lock_guard lock(g_factory_mu);
    factory = g_factory;
  }
  if (factory) return factory(account);
  return sending::get_sender_for_account(account, false);
}

asio::awaitable<void> timer_wait(std::chrono::seconds delay) {
  // The timer lives in the coroutine's frame. When the coroutine is cancelled the wait ends with
  // an error, which use_awaitable throws; run_reply_poller learns of a shutdown during its pause
  // that way.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// Compares the whole id, angle brackets included, so callers pass it trimmed and in the stored
// form. Should several records share an id, the one stored first is taken on every call.
std::optional<SendRecord> send_by_message_id(const std::string& message_id) {
  return db::read_scope([&](db::Session& s) {
    return s.first<SendRecord>("WHERE message_id = ? ORDER BY rowid LIMIT 1", message_id);
  });
}

}  // namespace

// Affects transports built from now on; a check that already holds its transport keeps it.
void set_reply_transport_factory(ReplyTransportFactory factory) {
  std::lock_guard lock(g_factory_mu);
  g_factory = std::move(factory);
}

bool _account_can_poll(const SenderAccount& account) {
  // "Gmail" becomes "gmail" and can be polled, while " smtp" with a leading space matches neither
  // name. For both providers an unset value and an empty one count alike as missing.
  const std::string provider = text::lower(account.provider);
  if (provider == "gmail") return account.gmail_refresh_token_encrypted && !account.gmail_refresh_token_encrypted->empty();
  if (provider == "smtp") return account.imap_host && !account.imap_host->empty();
  return false;
}

std::optional<SendRecord> _find_last_send_record_to(std::string_view email) {
  const std::string address = text::lower(text::strip(email));
  // A blank address stops here, before it could match a prospect stored with an empty email.
  if (address.empty()) return std::nullopt;
  return db::read_scope([&](db::Session& s) -> std::optional<SendRecord> {
    // Only the argument has been normalised; the column is compared as it is stored.
    const auto prospect_id = s.scalar<std::string>("SELECT id FROM prospect WHERE email = ? LIMIT 1", address);
    if (!prospect_id) return std::nullopt;
    // The query has one placeholder for each of the three codes, so a longer list needs another
    // placeholder and argument here and in oldest_recent_send. The separate IS NULL test is needed
    // because NOT IN gives NULL for a null error_code and would drop the record.
    const auto& never = core::mail::ERR_CODES_NEVER_TRANSMITTED;
    // The latest first; records without an instant last; among equals the first stored.
    return s.first<SendRecord>(
        "WHERE prospect_id = ? AND (error_code IS NULL OR error_code NOT IN (?, ?, ?)) "
        "ORDER BY sent_at IS NULL, sent_at DESC, rowid LIMIT 1",
        *prospect_id, never[0], never[1], never[2]);
  });
}

std::string reply_event_metadata(const ReplyDetected& reply) {
  const auto offset = std::chrono::minutes(reply.received_offset_minutes);
  core::DateTime received;
  // Shifts the instant into the sender's clock time and keeps the offset beside it. An answer
  // received at 09:20:30 UTC with an offset of 60 minutes gets the clock 10:20:30 and is written
  // as 2025-03-05T10:20:30+01:00.
  received.clock = date::local_time<core::Micros>((reply.received_at + offset).time_since_epoch());
  received.offset = offset;
  // Boost.JSON objects keep insertion order, so the order of these assignments is the order of the
  // members in the stored text.
  boost::json::object metadata;
  metadata["reply_subject"] = text::head(reply.subject, REPLY_SUBJECT_METADATA_CHARS);
  metadata["body_preview"] = text::head(reply.body_preview, REPLY_PREVIEW_METADATA_CHARS);
  metadata["from_email"] = reply.from_email;
  metadata["received_at"] = core::isoformat(received);
  return text::json::dumps_spaced_utf8(metadata);
}

// Classifies, looks for an earlier event, inserts the event and only then touches the
// participation, so a repeated answer stops before anything is written. The record must have its
// draft_id and prospect_id set, as both are dereferenced.
std::optional<std::string> record_reply(db::Session& s, const SendRecord& record, const ReplyDetected& reply) {
  std::optional<models::Draft> draft = s.get<models::Draft>(*record.draft_id);
  std::optional<std::string> campaign_id;
  // Without a draft, or with an empty campaign id, campaign_id stays unset: the event is still
  // stored, but no status change or audit row follows.
  if (draft && draft->campaign_id && !draft->campaign_id->empty()) campaign_id = draft->campaign_id;
  std::optional<std::string> known_footer;
  // The campaign's opt-out text goes to the classifier as the known footer, since an answer may
  // quote it. Anna's answer in the peers test quotes one containing OPT-OUT and is still recorded
  // as replied.
  if (campaign_id)
    if (auto campaign = s.get<models::Campaign>(*campaign_id)) known_footer = *campaign->opt_out_text;

  const ReplySignals signals{reply.delivery_status, reply.report_recipients, reply.auto_submitted};
  const std::optional<std::string_view> outcome =
      classify_reply(reply.subject, reply.body_preview, reply.from_email, known_footer, signals);
  if (!outcome) return std::nullopt;  // a delay warning: the mail may still arrive
  const std::string classification(*outcome);
  // Two spellings are in use: the event is stored as "opt_out", while the participation status,
  // the audit action and the returned value keep the classification's own word.
  const std::string event_type = classification == REPLY_OPTED_OUT ? "opt_out" : classification;
  // The key is tracking id plus type, with no time limit. An out-of-office answer followed by a
  // real one gives two events, auto_replied and replied; a second replied for the same mail ends
  // here.
  if (event_since(s, record.tracking_id, event_type, std::nullopt)) return std::nullopt;

  models::TrackingEvent event;
  event.tracking_id = record.tracking_id;
  event.prospect_id = *record.prospect_id;
  event.event_type = event_type;
  event.event_metadata = reply_event_metadata(reply);
  s.insert(event);

  // Plain and automatic answers leave the participation as it is; only an opt-out or a bounce goes
  // further.
  if (!campaign_id || (classification != REPLY_OPTED_OUT && classification != REPLY_BOUNCED)) return classification;
  const auto link = campaigns::get_link(s, *campaign_id, *record.prospect_id);
  // When there is no link, or its present status may not be overwritten, the event inserted above
  // stays and the classification is still returned, so the caller counts it.
  if (!link || !sending::may_overwrite_status(link->status, classification)) return classification;
  campaigns::set_status(s, campaign_id, *record.prospect_id, classification);
  models::AuditLog audit;
  audit.actor_user_id = std::string("system");
  audit.action = classification;
  audit.entity_type = std::string("prospect");
  audit.entity_id = *record.prospect_id;
  audit.diff = "subject=" + std::string(text::head(reply.subject, REPLY_AUDIT_SUBJECT_CHARS));
  s.insert(audit);
  return classification;
}

std::vector<std::string> _referenced_ids(std::string_view in_reply_to) {
  std::vector<std::string> ids;
  const std::string_view value = text::strip(in_reply_to);
  // Each round goes on behind the closing bracket of the last id. In "x <a@b> <a@b> <c@d>" the
  // first id spans positions 2 to 6, the next search starts at 7 and finds the repeat, which is
  // dropped, and the result is <a@b>, <c@d>.
  for (std::size_t open = value.find('<'); open != std::string_view::npos; open = value.find('<', open + 1)) {
    const std::size_t close = value.find('>', open + 1);
    // An opening bracket that is never closed ends the scan; the ids found before it are kept.
    if (close == std::string_view::npos) break;
    std::string id(value.substr(open, close - open + 1));
    // A length of 2 is the bare pair "<>", which names nothing.
    if (id.size() > 2 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    open = close;
  }
  // A value without usable brackets, such as a bare a@b, is looked up as it stands; a blank one
  // gives an empty list and so no look-up.
  if (ids.empty() && !value.empty()) ids.emplace_back(value);
  return ids;
}

// Looks for the send record in a fixed order: by reference, then by delivery report, then by the
// sender of an unsubscribe mail. Each later way is tried only while no record has been found. Both
// parameters are taken by value, so the coroutine's frame owns them across every suspension.
asio::awaitable<std::int64_t> _process_reply(ReplyDetected reply, SenderAccount account) {
  std::optional<SendRecord> record;
  // Each unit is named before its co_await: g++ 12 may destroy a temporary of a co_await
  // expression twice.
  if (reply.in_reply_to) {
    auto by_reference = [ids = _referenced_ids(*reply.in_reply_to)] {
      std::optional<SendRecord> found;
      // The ids are tried in header order and the first that names a record wins.
      for (const std::string& id : ids)
        if ((found = send_by_message_id(id))) break;
      return found;
    };
    record = co_await runtime::run_blocking(std::move(by_reference));
  }

  // Written by the worker through a reference into this frame and read only after the awaited unit
  // has returned.
  bool matched_by_recipient = false;
  // Addresses in the message text are considered only for a bounce sender or a delivery status, so
  // an ordinary answer that mentions some address is not tied to that prospect.
  if (!record && (_is_bounce_sender(reply.from_email) || reply.delivery_status)) {
    // The returned message names its send record; else the report's recipients, else its text.
    std::vector<std::string> recipients;
    // Entries without an @ cannot be a prospect's mail address and are left out.
    for (const core::mail::ReportRecipient& r : reply.report_recipients)
      if (r.address.find('@') != std::string::npos) recipients.push_back(r.address);
    // Addresses from the text are put behind those of the report, so the structured ones are tried
    // first and an address found in both is tried once.
    for (std::string& address : _bounced_recipient_candidates(reply.body_preview, *account.mailbox_email))
      if (std::find(recipients.begin(), recipients.end(), address) == recipients.end())
        recipients.push_back(std::move(address));
    auto by_report = [returned = reply.returned_message_id, recipients = std::move(recipients),
                      &matched_by_recipient] {
      std::optional<SendRecord> found;
      // The id of the returned message names the exact mail, whereas an address gives only the
      // latest mail to that prospect; hence it goes first, and matched_by_recipient then stays
      // false.
      if (returned && !returned->empty()) found = send_by_message_id(std::string(text::strip(*returned)));
      for (std::size_t k = 0; !found && k < recipients.size(); ++k) {
        found = _find_last_send_record_to(recipients[k]);
        matched_by_recipient = found.has_value();
      }
      return found;
    };
    record = co_await runtime::run_blocking(std::move(by_report));
  }

  // An unsubscribe mail may carry no reference to the sent mail, so the sender's address is all
  // that is left to go by.
  if (!record && core::mail::is_unsubscribe_subject(reply.subject)) {
    auto by_sender = [address = reply.from_email] { return _find_last_send_record_to(address); };
    record = co_await runtime::run_blocking(std::move(by_sender));
    if (record) log::info("reply_poller.unsubscribe_matched_by_sender", {{"prospect_id", *record->prospect_id}});
  }

  // Mail that belongs to no send is not an error: it counts 0 and does not keep the mailbox's mark
  // from moving on.
  if (!record) co_return 0;

  // One session_scope spans the whole of record_reply, so an exception in it undoes the event, the
  // status and the audit row together.
  auto unit = [&record, &reply] {
    return db::session_scope([&](db::Session& s) { return record_reply(s, *record, reply); });
  };
  const std::optional<std::string> classification = co_await runtime::run_blocking(std::move(unit));
  if (!classification) co_return 0;
  if (matched_by_recipient)
    log::info("reply_poller.bounce_matched_by_recipient", {{"prospect_id", *record->prospect_id}});
  log::info("reply_poller.event_created",
            {{"classification", *classification}, {"prospect_id", *record->prospect_id}, {"provider", account.provider}});
  co_return 1;
}

std::optional<core::Instant> oldest_recent_send(const std::string& account_id) {
  const core::DateTime floor = core::utc_datetime(core::now_utc() - REPLY_FIRST_CHECK_SPAN);
  return db::read_scope([&](db::Session& s) -> std::optional<core::Instant> {
    const auto& never = core::mail::ERR_CODES_NEVER_TRANSMITTED;
    // A null sent_at fails the >= comparison, so undated records do not take part.
    const auto record = s.first<SendRecord>(
        "WHERE sender_account_id = ? AND sent_at >= ? AND (error_code IS NULL OR error_code NOT IN (?, ?, ?)) "
        "ORDER BY sent_at LIMIT 1",
        account_id, floor, never[0], never[1], never[2]);
    if (!record || !record->sent_at) return std::nullopt;
    return record->sent_at->instant();
  });
}

// The account is held by reference and must outlive the coroutine. Each early co_return gives back
// a default MailboxPoll, whose completed is false, so the caller keeps the mailbox's old mark.
asio::awaitable<MailboxPoll> poll_mailbox(const SenderAccount& account, core::mail::ReplyCheckStart start) {
  MailboxPoll poll;
  std::unique_ptr<core::mail::BaseSender> transport;
  try {
    // Only a ValueError is taken as an account that cannot be served; another exception leaves
    // this coroutine and becomes the failure of the cycle.
    transport = build_transport(account);
  } catch (const core::ValueError& e) {
    log::error("reply_poller.invalid_provider",
               {{"account", account.id}, {"provider", account.provider}, {"error", std::string(e.what())}});
    co_return poll;
  }

  core::mail::ReplyCheck check;
  std::exception_ptr fetch_error;
  try {
    auto checking = transport->check_replies(start);
    check = co_await std::move(checking);
  } catch (...) {
    fetch_error = std::current_exception();
  }
  if (fetch_error) {
    // A cancellation has to travel on: logged as a fetch error, it would leave the poller running
    // during shutdown.
    if (core::is_cancellation(fetch_error)) std::rethrow_exception(fetch_error);
    log::error("reply_poller.fetch_error", {{"account", account.id},
                                            {"provider", account.provider},
                                            {"error", core::mail::failure_text(fetch_error)}});
    co_return poll;
  }

  // A skipped message is only reported. It does not clear all_processed, so the mark can still
  // move past it.
  for (const std::string& message : check.skipped)
    log::warning("reply_poller.message_skipped", {{"account", account.id}, {"message", message}});
  bool all_processed = true;
  for (ReplyDetected& reply : check.replies) {
    std::exception_ptr failure;
    try {
      auto processing = _process_reply(std::move(reply), account);
      poll.events += co_await std::move(processing);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    if (core::is_cancellation(failure)) std::rethrow_exception(failure);
    // One failed answer holds the mark of the whole mailbox. The answers already recorded are then
    // read again too and end at the event_since test in record_reply.
    all_processed = false;
    log::error("reply_poller.process_error",
               {{"account", account.id}, {"error", log::describe_exception(failure).type_name}});
  }
  // An answer that could not be recorded is read again by the next check: the mark stays.
  poll.completed = check.completed && all_processed;
  // The mark of an incomplete poll stays at its default value, so completed must be tested before
  // mark is used.
  if (poll.completed) poll.mark = check.mark;
  co_return poll;
}

asio::awaitable<std::int64_t> poll_account(const SenderAccount& account, std::optional<core::Instant> since) {
  // The mark is left empty and the one that comes back is dropped, so a call neither uses nor
  // moves the stored marks.
  core::mail::ReplyCheckStart start{.since = since.value_or(core::now_utc() - std::chrono::hours(24)), .mark = {}};
  auto polling = poll_mailbox(account, start);
  const MailboxPoll poll = co_await std::move(polling);
  co_return poll.events;
}

namespace {

// The checks still running, process-wide (event-loop thread only): a mailbox has one at most. A
// check outlives the cycle that started it when it takes longer than the cycle waits; the
// poller's cancellation cancels every one and waits for them.
struct RunningChecks {
  // Keyed by account id. The signal is shared with the check's completion handler, so it lives as
  // long as the check it can cancel.
  std::map<std::string, std::shared_ptr<asio::cancellation_signal>> checks;
  std::vector<asio::steady_timer*> waiters;  // woken whenever a check ends

  void wake() {
    // Cancelling a timer only ends its present wait. Each waiter then tests its own condition and
    // goes back to waiting if that does not hold yet.
    for (asio::steady_timer* t : waiters) t->cancel();
  }
};

RunningChecks& running_checks() {
  static RunningChecks r;
  return r;
}

// The checks one cycle started: the events of each (none while it runs) and the first failure.
struct CycleChecks {
  // Indexed like the cycle's filtered account list; an entry also stays empty for a check that
  // failed or was not started.
  std::vector<std::optional<std::int64_t>> events;
  // Checks started by this cycle whose completion handler has not run yet.
  std::size_t open = 0;
  std::exception_ptr failure;
};

std::chrono::seconds pass_over_after() {
  if (is_dev_build())
    if (const char* v = std::getenv("VOKMAR_REPLY_PASS_OVER_SECONDS")) {
      char* end = nullptr;
      const long s = std::strtol(v, &end, 10);
      // The whole text has to be a number from 0 to 3600. "90" gives 90 seconds; "90s", an empty
      // value, "-1" and "3601" fall through to the default, as does a number too large for strtol,
      // which is clamped far above the limit.
      if (end != v && *end == '\0' && s >= 0 && s <= 3600) return std::chrono::seconds(s);
    }
  return REPLY_PASS_OVER_AFTER;
}

asio::awaitable<void> store_mark(const std::string& account_id, core::mail::ReplyCheckMark mark) {
  auto store = [account_id, mark = std::move(mark)] { store_reply_mark(reply_marks_path(), account_id, mark); };
  std::exception_ptr write_error;
  try {
    co_await runtime::run_blocking(std::move(store));
  } catch (...) {
    write_error = std::current_exception();
  }
  if (!write_error) co_return;
  if (core::is_cancellation(write_error)) std::rethrow_exception(write_error);
  // A failed write is logged and not thrown: the events are already stored, and the next check
  // starts from the older mark.
  log::error("reply_poller.marks_write_error",
             {{"account", account_id}, {"error", log::describe_exception(write_error).type_name}});
}

// The parameters are copies because the coroutine is spawned and may outlive the cycle that
// started it; the account in this frame is also what poll_mailbox refers to.
asio::awaitable<std::int64_t> poll_and_mark(SenderAccount account, core::Instant fallback,
                                            core::mail::ReplyCheckMark mark) {
  auto first_send = [id = account.id] { return oldest_recent_send(id); };
  const std::optional<core::Instant> oldest = co_await runtime::run_blocking(std::move(first_send));
  core::mail::ReplyCheckStart start{.since = oldest.value_or(fallback), .mark = std::move(mark),
                                    .pass_over_after = pass_over_after()};
  auto polling = poll_mailbox(account, start);
  const MailboxPoll poll = co_await std::move(polling);
  // poll_mailbox received a copy of start, so start.mark is still the old mark here. An unchanged
  // mark needs no write.
  if (poll.completed && poll.mark != start.mark) {
    auto storing = store_mark(account.id, poll.mark);
    co_await std::move(storing);
  }
  co_return poll.events;
}

// Waits until `done` holds, `deadline` passes, or the caller is cancelled (then true).
template <class Done>
asio::awaitable<bool> wait_checks(Done done, asio::steady_timer::time_point deadline) {
  RunningChecks& r = running_checks();
  asio::steady_timer waiter(co_await asio::this_coro::executor);
  // The registry holds a plain pointer into this frame, which is why the entry is erased before
  // the coroutine returns.
  r.waiters.push_back(&waiter);
  bool cancelled = false;
  while (!done() && asio::steady_timer::clock_type::now() < deadline) {
    // The deadline is absolute, so being woken for another check and waiting again does not
    // lengthen the total wait.
    waiter.expires_at(deadline);
    boost::system::error_code ec;
    co_await waiter.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // A wake-up and a cancellation both end the wait with the same error, so only the cancellation
    // state tells them apart. Callers switch off throw_if_cancelled first; a throw here would skip
    // the erase below.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      cancelled = true;
      break;
    }
  }
  std::erase(r.waiters, &waiter);
  co_return cancelled;
}

// Shutdown: every running check is cancelled and waited for, those of earlier cycles too, so
// that none is left on the loop once the poller has ended. The caller's cancellation is reset
// first: the wait itself is not cut short.
asio::awaitable<void> drain_running_checks() {
  co_await asio::this_coro::reset_cancellation_state();
  co_await asio::this_coro::throw_if_cancelled(false);
  RunningChecks& r = running_checks();
  for (const auto& [id, signal] : r.checks) signal->emit(asio::cancellation_type::terminal);
  // An entry leaves the map in its check's completion handler, so an empty map means none is left.
  // There is no deadline: a check slow to react to the signal delays the shutdown until it ends.
  auto draining = wait_checks([&r] { return r.checks.empty(); }, asio::steady_timer::time_point::max());
  co_await std::move(draining);
}

}  // namespace

asio::awaitable<CycleCounts> poll_all_accounts(std::optional<core::Instant> since,
                                               std::optional<std::chrono::steady_clock::duration> wait_limit) {
  // With throwing switched off, a cancellation shows only where the state is read, which lets the
  // code below drain the checks before it throws.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto load = [] {
    return std::make_pair(db::read_scope([](db::Session& s) { return s.select<SenderAccount>(); }),
                          read_reply_marks(reply_marks_path()));
  };
  auto loaded = co_await runtime::run_blocking(std::move(load));
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  std::vector<SenderAccount> accounts = std::move(loaded.first);
  // Accounts are filtered before any index is taken: events, started and the spawned handlers all
  // count positions in this shortened list.
  std::erase_if(accounts, [](const SenderAccount& account) { return !_account_can_poll(account); });
  const ReplyMarks marks = std::move(loaded.second);
  const core::Instant fallback = since.value_or(core::now_utc() - std::chrono::hours(24));

  // Every mailbox is read on its own: one whose server does not answer holds up only itself, and
  // is not checked again while its check runs.
  const auto executor = co_await asio::this_coro::executor;
  RunningChecks& r = running_checks();
  auto cycle = std::make_shared<CycleChecks>();
  cycle->events.resize(accounts.size());
  std::vector<std::size_t> started;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const SenderAccount& account = accounts[i];
    if (r.checks.contains(account.id)) {
      log::info("reply_poller.check_still_running", {{"account", account.id}});
      continue;
    }
    auto signal = std::make_shared<asio::cancellation_signal>();
    // Registered and counted before the spawn, so the handler's erase and decrement find their
    // entries however soon it runs.
    r.checks.emplace(account.id, signal);
    ++cycle->open;
    started.push_back(i);
    const auto it = marks.find(account.id);
    // The handler shares ownership of the cycle, because a check that outlasts the wait limit ends
    // after poll_all_accounts has returned and still writes its result.
    asio::co_spawn(executor, poll_and_mark(account, fallback, it == marks.end() ? core::mail::ReplyCheckMark{} : it->second),
                   asio::bind_cancellation_slot(signal->slot(), [cycle, i, id = account.id, signal](
                                                                    std::exception_ptr error, std::int64_t events) {
                     RunningChecks& checks = running_checks();
                     checks.checks.erase(id);
                     --cycle->open;
                     if (error) {
                       // The first failure is kept, but a cancellation replaces it, so that it
                       // cannot be hidden behind an ordinary error.
                       if (!cycle->failure || core::is_cancellation(error)) cycle->failure = error;
                     } else {
                       cycle->events[i] = events;
                     }
                     checks.wake();
                   }));
  }
  const auto deadline =
      wait_limit ? asio::steady_timer::clock_type::now() + *wait_limit : asio::steady_timer::time_point::max();
  auto waiting = wait_checks([cycle] { return cycle->open == 0; }, deadline);
  if (co_await std::move(waiting)) {
    auto draining = drain_running_checks();
    co_await std::move(draining);
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  // An ordinary failure is raised once all checks of this cycle have ended; if some are still open
  // at the limit, the counts of the ended ones are returned instead. A cancellation is raised in
  // both cases.
  if (cycle->failure && (cycle->open == 0 || core::is_cancellation(cycle->failure)))
    std::rethrow_exception(cycle->failure);
  CycleCounts counts;
  for (std::size_t i : started)
    if (cycle->events[i]) counts.emplace_back(accounts[i].id, *cycle->events[i]);
  co_return counts;
}

asio::awaitable<void> run_reply_poller(std::int64_t interval_seconds, CycleWait wait) {
  log::info("reply_poller.started", {{"interval_seconds", interval_seconds}});
  for (;;) {
    std::exception_ptr failure;
    const auto began = std::chrono::steady_clock::now();
    try {
      // The fallback reaches back two intervals, so neighbouring cycles overlap: with 300 seconds
      // it is 600 seconds ago.
      const core::Instant since = core::now_utc() - std::chrono::seconds(2 * interval_seconds);
      // A check still running when the next cycle is due is left to go on by itself.
      auto cycle = poll_all_accounts(since, std::chrono::seconds(interval_seconds));
      const CycleCounts counts = co_await std::move(cycle);
      std::int64_t total = 0;
      log::Map accounts;
      for (const auto& [id, count] : counts) {
        total += count;
        accounts.emplace_back(id, count);
      }
      if (total > 0) log::info("reply_poller.cycle_done", {{"events", total}, {"accounts", std::move(accounts)}});
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (core::is_cancellation(failure)) std::rethrow_exception(failure);
      log::error("reply_poller.cycle_error", {{"error", log::describe_exception(failure).message}});
    }
    // A cycle that waited its whole interval for a check still running is followed at once: the
    // other mailboxes keep their pace.
    const bool cut_short = std::chrono::steady_clock::now() - began >= std::chrono::seconds(interval_seconds);
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and draining has to await.
    std::exception_ptr stopped;
    try {
      auto pause = wait(std::chrono::seconds(cut_short ? 0 : interval_seconds));
      co_await std::move(pause);
    } catch (...) {
      stopped = std::current_exception();
    }
    if (stopped) {
      // A check of an earlier cycle may still run: it ends with the poller.
      if (core::is_cancellation(stopped)) {
        auto draining = drain_running_checks();
        co_await std::move(draining);
      }
      std::rethrow_exception(stopped);
    }
  }
}

asio::awaitable<void> reply_poller_background() {
  const std::int64_t interval = get_settings().tracking_imap_poll_interval_seconds;
  auto loop = run_reply_poller(interval, timer_wait);
  co_await std::move(loop);
}

}  // namespace vokmar::tracking
