/*
 * Encodes run events once and fans them out to subscriber queues grouped by channel. publish_sync
 * pushes the same shared record into each queue registered for the channel, and a push cancels
 * that queue's timer so that a reader suspended in next resumes and pops it. The map and the
 * queues have no lock, so whatever touches them has to run on the loop's thread; worker threads
 * post their publish there. A channel exists from its first subscriber until its last one leaves,
 * and records published without subscribers are not kept.
 */
#include "vokmar/http/broadcaster.h"

#include "vokmar/core/text/json_text.h"

#include <algorithm>
#include <atomic>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>

#include "vokmar/core/log/log.h"

namespace vokmar::http {

namespace asio = boost::asio;
namespace log = core::log;

RunEventPtr make_run_event(std::optional<std::string> event, boost::json::object data) {
  auto e = std::make_shared<RunEvent>();
  e->event = std::move(event);
  e->data = std::move(data);
  // Event names are ours (no line breaks); the JSON text holds none either. Lines end with CR LF.
  e->wire = "event: " + e->event.value_or("message") +
            "\r\ndata: " + core::text::json::dumps_python_default(e->data) + "\r\n\r\n";
  return e;
}

std::string run_channel(RunKind kind, std::string_view run_id) {
  // The prefix keeps equal ids apart: camp-1 gives "pipeline:camp-1" for one kind and
  // "send:camp-1" for another.
  const char* prefix = kind == RunKind::pipeline ? "pipeline:" : kind == RunKind::send ? "send:" : "scout:";
  return prefix + std::string(run_id);
}

SubscriberQueue::SubscriberQueue(asio::any_io_executor ex, long capacity) : capacity_(capacity), wake_(ex) {}

bool SubscriberQueue::try_push(RunEventPtr record) {
  // A full queue refuses the incoming record and keeps the older ones, so what a slow reader still
  // gets is in order.
  if (capacity_ > 0 && items_.size() >= static_cast<std::size_t>(capacity_)) return false;
  items_.push_back(std::move(record));
  wake_.cancel();  // wakes a reader waiting in next()
  return true;
}

std::optional<RunEventPtr> SubscriberQueue::try_pop() {
  if (items_.empty()) return std::nullopt;
  RunEventPtr r = std::move(items_.front());
  items_.pop_front();
  return r;
}

asio::awaitable<std::optional<RunEventPtr>> SubscriberQueue::next(
    std::chrono::steady_clock::duration timeout) {
  if (auto r = try_pop()) co_return r;
  // Setting a new expiry cancels a wait already pending on this timer, so a queue is meant for one
  // reader at a time.
  wake_.expires_after(timeout);
  boost::system::error_code ec;
  // redirect_error puts the timer's cancellation into `ec` instead of throwing, since a push wakes
  // the reader that way.
  co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // A woken wait and a time-out look alike; a cancellation of the reader must not.
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  // Empty here after a time-out, which the caller sees as no record.
  co_return try_pop();
}

EventBroadcaster::EventBroadcaster(asio::any_io_executor loop, long max_queue_size)
    : loop_(std::move(loop)), max_queue_size_(max_queue_size) {}

SubscriberQueuePtr EventBroadcaster::subscribe(const std::string& run_id) {
  auto q = std::make_shared<SubscriberQueue>(loop_, max_queue_size_);
  auto& list = queues_[run_id];
  list.push_back(q);
  log::debug("sse.subscribe", {{"run_id", run_id}, {"total_subs", list.size()}});
  return q;
}

void EventBroadcaster::unsubscribe(const std::string& run_id, const SubscriberQueuePtr& q) {
  if (auto it = queues_.find(run_id); it != queues_.end()) {
    auto& list = it->second;
    if (auto pos = std::find(list.begin(), list.end(), q); pos != list.end()) {
      list.erase(pos);
      // Dropping the empty list makes has_channel false again and keeps finished runs from piling
      // up in the map.
      if (list.empty()) queues_.erase(it);
    }
  }
  log::debug("sse.unsubscribe", {{"run_id", run_id}});
}

void EventBroadcaster::publish_sync(const std::string& run_id, const RunEventPtr& event) {
  auto it = queues_.find(run_id);
  if (it == queues_.end()) return;
  const std::vector<SubscriberQueuePtr> receivers = it->second;  // the set registered now
  for (const auto& q : receivers) {
    if (q->try_push(event)) continue;
    log::Event ctx{{"run_id", run_id}};
    if (event->event) ctx.emplace_back("event_type", *event->event);
    log::warning("sse.queue_full", std::move(ctx));
  }
}

asio::awaitable<void> EventBroadcaster::publish(const std::string& run_id, RunEventPtr event) {
  publish_sync(run_id, event);
  co_return;
}

void EventBroadcaster::publish_from_any_thread(std::string run_id, RunEventPtr event) {
  // The handler owns the id and the record, so the producer may go on at once, but it holds a bare
  // `this`: the broadcaster must outlive posted handlers.
  asio::post(loop_,
             [this, run_id = std::move(run_id), event = std::move(event)] { publish_sync(run_id, event); });
}

std::size_t EventBroadcaster::subscriber_count(const std::string& run_id) const {
  // Looks up with find, because operator[] would create the channel merely by asking.
  auto it = queues_.find(run_id);
  return it == queues_.end() ? 0 : it->second.size();
}

namespace {
std::atomic<std::shared_ptr<EventBroadcaster>>& slot() {
  static std::atomic<std::shared_ptr<EventBroadcaster>> s;
  return s;
}
}  // namespace

void install_broadcaster(std::shared_ptr<EventBroadcaster> b) { slot().store(std::move(b)); }

EventBroadcaster& broadcaster() {
  // Installed at server start, before any producer or stream runs; the slot owns it until exit.
  return *slot().load();
}

}  // namespace vokmar::http
