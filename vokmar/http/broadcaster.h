#pragma once
// In-memory publish/subscribe of run events, keyed by channel. Lives on the event-loop thread:
// producers on worker threads use publish_from_any_thread, which hands the call to the loop.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>

namespace vokmar::http {

// One published record. Built once per publish and shared, read-only, by every subscriber; the
// server-sent-event text is encoded once here, not once per client.
struct RunEvent {
  std::optional<std::string> event;  // the event's name; a record may lack it
  boost::json::object data;
  std::string wire;  // "event: <name>\r\ndata: <json>\r\n\r\n"

  bool ends_stream() const { return event && (*event == "done" || *event == "error"); }
};
using RunEventPtr = std::shared_ptr<const RunEvent>;

RunEventPtr make_run_event(std::optional<std::string> event, boost::json::object data);

// The kinds of run that publish; each has its own channel space, so one run's final event never
// ends the stream of another kind of run on the same campaign.
enum class RunKind { pipeline, send, scout };
std::string run_channel(RunKind kind, std::string_view run_id);

// A subscriber's bounded first-in-first-out queue (capacity <= 0: unbounded).
class SubscriberQueue {
 public:
  SubscriberQueue(boost::asio::any_io_executor ex, long capacity);

  // Adds without waiting; false when the queue is full (the record is lost for this subscriber).
  bool try_push(RunEventPtr record);
  // The next record, or none after `timeout` without one. Event-loop thread only.
  boost::asio::awaitable<std::optional<RunEventPtr>> next(std::chrono::steady_clock::duration timeout);
  std::optional<RunEventPtr> try_pop();
  std::size_t size() const { return items_.size(); }

 private:
  std::deque<RunEventPtr> items_;
  long capacity_;
  boost::asio::steady_timer wake_;
};
using SubscriberQueuePtr = std::shared_ptr<SubscriberQueue>;

class EventBroadcaster {
 public:
  explicit EventBroadcaster(boost::asio::any_io_executor loop, long max_queue_size = 1000);

  SubscriberQueuePtr subscribe(const std::string& run_id);
  void unsubscribe(const std::string& run_id, const SubscriberQueuePtr& q);
  // Delivers to the channel's current subscribers; a full queue drops the record for that
  // subscriber only, with a warning. Event-loop thread only.
  void publish_sync(const std::string& run_id, const RunEventPtr& event);
  boost::asio::awaitable<void> publish(const std::string& run_id, RunEventPtr event);
  // For producers on worker threads: posts the publish to the event loop.
  void publish_from_any_thread(std::string run_id, RunEventPtr event);
  std::size_t subscriber_count(const std::string& run_id) const;
  bool has_channel(const std::string& run_id) const { return queues_.count(run_id) != 0; }

 private:
  boost::asio::any_io_executor loop_;
  std::map<std::string, std::vector<SubscriberQueuePtr>, std::less<>> queues_;
  long max_queue_size_;
};

// The process-wide broadcaster; install_broadcaster is called once when the event loop exists.
void install_broadcaster(std::shared_ptr<EventBroadcaster> b);
EventBroadcaster& broadcaster();

}  // namespace vokmar::http
