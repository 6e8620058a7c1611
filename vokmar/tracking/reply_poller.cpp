#include "vokmar/tracking/reply_poller.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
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

std::mutex g_factory_mu;
ReplyTransportFactory g_factory;

std::unique_ptr<core::mail::BaseSender> build_transport(const SenderAccount& account) {
  ReplyTransportFactory factory;
  {
    std::lock_guard lock(g_factory_mu);
    factory = g_factory;
  }
  if (factory) return factory(account);
  return sending::get_sender_for_account(account, false);
}

asio::awaitable<void> timer_wait(std::chrono::seconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(delay);
  co_await timer.async_wait(asio::use_awaitable);
}

std::optional<SendRecord> send_by_message_id(const std::string& message_id) {
  return db::read_scope([&](db::Session& s) {
    return s.first<SendRecord>("WHERE message_id = ? ORDER BY rowid LIMIT 1", message_id);
  });
}

}  // namespace

void set_reply_transport_factory(ReplyTransportFactory factory) {
  std::lock_guard lock(g_factory_mu);
  g_factory = std::move(factory);
}

bool _account_can_poll(const SenderAccount& account) {
  const std::string provider = text::lower(account.provider);
  if (provider == "gmail") return account.gmail_refresh_token_encrypted && !account.gmail_refresh_token_encrypted->empty();
  if (provider == "smtp") return account.imap_host && !account.imap_host->empty();
  return false;
}

std::optional<SendRecord> _find_last_send_record_to(std::string_view email) {
  const std::string address = text::lower(text::strip(email));
  if (address.empty()) return std::nullopt;
  return db::read_scope([&](db::Session& s) -> std::optional<SendRecord> {
    const auto prospect_id = s.scalar<std::string>("SELECT id FROM prospect WHERE email = ? LIMIT 1", address);
    if (!prospect_id) return std::nullopt;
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
  received.clock = date::local_time<core::Micros>((reply.received_at + offset).time_since_epoch());
  received.offset = offset;
  boost::json::object metadata;
  metadata["reply_subject"] = text::head(reply.subject, REPLY_SUBJECT_METADATA_CHARS);
  metadata["body_preview"] = text::head(reply.body_preview, REPLY_PREVIEW_METADATA_CHARS);
  metadata["from_email"] = reply.from_email;
  metadata["received_at"] = core::isoformat(received);
  return text::json::dumps_spaced_utf8(metadata);
}

std::optional<std::string> record_reply(db::Session& s, const SendRecord& record, const ReplyDetected& reply) {
  std::optional<models::Draft> draft = s.get<models::Draft>(*record.draft_id);
  std::optional<std::string> campaign_id;
  if (draft && draft->campaign_id && !draft->campaign_id->empty()) campaign_id = draft->campaign_id;
  std::optional<std::string> known_footer;
  if (campaign_id)
    if (auto campaign = s.get<models::Campaign>(*campaign_id)) known_footer = *campaign->opt_out_text;

  const ReplySignals signals{reply.delivery_status, reply.report_recipients, reply.auto_submitted};
  const std::optional<std::string_view> outcome =
      classify_reply(reply.subject, reply.body_preview, reply.from_email, known_footer, signals);
  if (!outcome) return std::nullopt;  // a delay warning: the mail may still arrive
  const std::string classification(*outcome);
  const std::string event_type = classification == REPLY_OPTED_OUT ? "opt_out" : classification;
  if (event_since(s, record.tracking_id, event_type, std::nullopt)) return std::nullopt;

  models::TrackingEvent event;
  event.tracking_id = record.tracking_id;
  event.prospect_id = *record.prospect_id;
  event.event_type = event_type;
  event.event_metadata = reply_event_metadata(reply);
  s.insert(event);

  if (!campaign_id || (classification != REPLY_OPTED_OUT && classification != REPLY_BOUNCED)) return classification;
  const auto link = campaigns::get_link(s, *campaign_id, *record.prospect_id);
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
  for (std::size_t open = value.find('<'); open != std::string_view::npos; open = value.find('<', open + 1)) {
    const std::size_t close = value.find('>', open + 1);
    if (close == std::string_view::npos) break;
    std::string id(value.substr(open, close - open + 1));
    if (id.size() > 2 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    open = close;
  }
  if (ids.empty() && !value.empty()) ids.emplace_back(value);
  return ids;
}

asio::awaitable<std::int64_t> _process_reply(ReplyDetected reply, SenderAccount account) {
  std::optional<SendRecord> record;
  // Each unit is named before its co_await: g++ 12 may destroy a temporary of a co_await
  // expression twice.
  if (reply.in_reply_to) {
    auto by_reference = [ids = _referenced_ids(*reply.in_reply_to)] {
      std::optional<SendRecord> found;
      for (const std::string& id : ids)
        if ((found = send_by_message_id(id))) break;
      return found;
    };
    record = co_await runtime::run_blocking(std::move(by_reference));
  }

  bool matched_by_recipient = false;
  if (!record && (_is_bounce_sender(reply.from_email) || reply.delivery_status)) {
    // The returned message names its send record; else the report's recipients, else its text.
    std::vector<std::string> recipients;
    for (const core::mail::ReportRecipient& r : reply.report_recipients)
      if (r.address.find('@') != std::string::npos) recipients.push_back(r.address);
    for (std::string& address : _bounced_recipient_candidates(reply.body_preview, *account.mailbox_email))
      if (std::find(recipients.begin(), recipients.end(), address) == recipients.end())
        recipients.push_back(std::move(address));
    auto by_report = [returned = reply.returned_message_id, recipients = std::move(recipients),
                      &matched_by_recipient] {
      std::optional<SendRecord> found;
      if (returned && !returned->empty()) found = send_by_message_id(std::string(text::strip(*returned)));
      for (std::size_t k = 0; !found && k < recipients.size(); ++k) {
        found = _find_last_send_record_to(recipients[k]);
        matched_by_recipient = found.has_value();
      }
      return found;
    };
    record = co_await runtime::run_blocking(std::move(by_report));
  }

  if (!record && core::mail::is_unsubscribe_subject(reply.subject)) {
    auto by_sender = [address = reply.from_email] { return _find_last_send_record_to(address); };
    record = co_await runtime::run_blocking(std::move(by_sender));
    if (record) log::info("reply_poller.unsubscribe_matched_by_sender", {{"prospect_id", *record->prospect_id}});
  }

  if (!record) co_return 0;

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
    const auto record = s.first<SendRecord>(
        "WHERE sender_account_id = ? AND sent_at >= ? AND (error_code IS NULL OR error_code NOT IN (?, ?, ?)) "
        "ORDER BY sent_at LIMIT 1",
        account_id, floor, never[0], never[1], never[2]);
    if (!record || !record->sent_at) return std::nullopt;
    return record->sent_at->instant();
  });
}

asio::awaitable<MailboxPoll> poll_mailbox(const SenderAccount& account, core::mail::ReplyCheckStart start) {
  MailboxPoll poll;
  std::unique_ptr<core::mail::BaseSender> transport;
  try {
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
    if (core::is_cancellation(fetch_error)) std::rethrow_exception(fetch_error);
    log::error("reply_poller.fetch_error", {{"account", account.id},
                                            {"provider", account.provider},
                                            {"error", core::mail::failure_text(fetch_error)}});
    co_return poll;
  }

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
    all_processed = false;
    log::error("reply_poller.process_error",
               {{"account", account.id}, {"error", log::describe_exception(failure).type_name}});
  }
  // An answer that could not be recorded is read again by the next check: the mark stays.
  poll.completed = check.completed && all_processed;
  if (poll.completed) poll.mark = check.mark;
  co_return poll;
}

asio::awaitable<std::int64_t> poll_account(const SenderAccount& account, std::optional<core::Instant> since) {
  core::mail::ReplyCheckStart start{.since = since.value_or(core::now_utc() - std::chrono::hours(24)), .mark = {}};
  auto polling = poll_mailbox(account, start);
  const MailboxPoll poll = co_await std::move(polling);
  co_return poll.events;
}

namespace {

// The marks of one cycle. Mailboxes are read side by side on the cycle's executor, so the map is
// only touched between their steps; its writes, made on the worker pool, go one at a time, and a
// copy older than one already written is dropped.
struct CycleMarks {
  ReplyMarks marks;
  std::uint64_t copies = 0;
  std::mutex write_mu;
  std::uint64_t written = 0;
};

asio::awaitable<void> store_mark(std::shared_ptr<CycleMarks> cycle, const std::string& account_id,
                                 core::mail::ReplyCheckMark mark) {
  cycle->marks[account_id] = std::move(mark);
  auto store = [cycle, copy = cycle->marks, number = ++cycle->copies] {
    const std::lock_guard lock(cycle->write_mu);
    if (number < cycle->written) return;
    write_reply_marks(reply_marks_path(), copy);
    cycle->written = number;
  };
  std::exception_ptr write_error;
  try {
    co_await runtime::run_blocking(std::move(store));
  } catch (...) {
    write_error = std::current_exception();
  }
  if (!write_error) co_return;
  if (core::is_cancellation(write_error)) std::rethrow_exception(write_error);
  log::error("reply_poller.marks_write_error",
             {{"account", account_id}, {"error", log::describe_exception(write_error).type_name}});
}

asio::awaitable<std::int64_t> poll_and_mark(const SenderAccount& account, core::Instant fallback,
                                            std::shared_ptr<CycleMarks> cycle) {
  auto first_send = [id = account.id] { return oldest_recent_send(id); };
  const std::optional<core::Instant> oldest = co_await runtime::run_blocking(std::move(first_send));
  core::mail::ReplyCheckStart start{.since = oldest.value_or(fallback), .mark = {}};
  if (auto it = cycle->marks.find(account.id); it != cycle->marks.end()) start.mark = it->second;
  auto polling = poll_mailbox(account, start);
  const MailboxPoll poll = co_await std::move(polling);
  if (poll.completed && poll.mark != start.mark) {
    auto storing = store_mark(cycle, account.id, poll.mark);
    co_await std::move(storing);
  }
  co_return poll.events;
}

}  // namespace

asio::awaitable<CycleCounts> poll_all_accounts(std::optional<core::Instant> since) {
  auto load = [] {
    return std::make_pair(db::read_scope([](db::Session& s) { return s.select<SenderAccount>(); }),
                          read_reply_marks(reply_marks_path()));
  };
  auto loaded = co_await runtime::run_blocking(std::move(load));
  std::vector<SenderAccount> accounts = std::move(loaded.first);
  std::erase_if(accounts, [](const SenderAccount& account) { return !_account_can_poll(account); });
  auto cycle = std::make_shared<CycleMarks>();
  cycle->marks = std::move(loaded.second);
  const core::Instant fallback = since.value_or(core::now_utc() - std::chrono::hours(24));

  // Every mailbox is read at once: one whose server does not answer holds up only itself.
  const auto executor = co_await asio::this_coro::executor;
  using Poll = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<std::int64_t>>(), asio::deferred));
  std::vector<Poll> polls;
  polls.reserve(accounts.size());
  for (const SenderAccount& account : accounts)
    polls.push_back(asio::co_spawn(executor, poll_and_mark(account, fallback, cycle), asio::deferred));
  CycleCounts counts;
  if (polls.empty()) co_return counts;
  auto all = asio::experimental::make_parallel_group(std::move(polls))
                 .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  auto [order, errors, events] = co_await std::move(all);
  std::exception_ptr failure;
  for (const std::exception_ptr& e : errors)
    if (e && (!failure || core::is_cancellation(e))) failure = e;
  if (failure) std::rethrow_exception(failure);
  for (std::size_t i = 0; i < accounts.size(); ++i) counts.emplace_back(accounts[i].id, events[i]);
  co_return counts;
}

asio::awaitable<void> run_reply_poller(std::int64_t interval_seconds, CycleWait wait) {
  log::info("reply_poller.started", {{"interval_seconds", interval_seconds}});
  for (;;) {
    std::exception_ptr failure;
    try {
      const core::Instant since = core::now_utc() - std::chrono::seconds(2 * interval_seconds);
      auto cycle = poll_all_accounts(since);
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
    auto pause = wait(std::chrono::seconds(interval_seconds));
    co_await std::move(pause);
  }
}

asio::awaitable<void> reply_poller_background() {
  const std::int64_t interval = get_settings().tracking_imap_poll_interval_seconds;
  auto loop = run_reply_poller(interval, timer_wait);
  co_await std::move(loop);
}

}  // namespace vokmar::tracking
