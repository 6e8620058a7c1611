#pragma once
// The wire loop shared by the run-event streams: each record becomes one server-sent event, a
// "ping" follows every quiet interval, a keep-alive comment line goes out on its own schedule,
// and the stream ends after a "done" or "error" record. Lines end with CR LF.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "vokmar/http/broadcaster.h"
#include "vokmar/http/response.h"

namespace vokmar::http {

inline constexpr std::chrono::seconds SSE_PING_INTERVAL{25};
inline constexpr std::string_view SSE_PING = "event: ping\r\ndata: \r\n\r\n";
// A comment line, which carries no event and which clients ignore, sent every interval whatever
// else the stream sends, so that the connection never stays silent.
inline constexpr std::chrono::seconds SSE_COMMENT_INTERVAL{15};
inline constexpr std::string_view SSE_COMMENT = ": keep-alive\r\n";

// The ping and comment intervals of the run-event streams; tests shorten them through
// VOKMAR_STREAM_PING_SECONDS and VOKMAR_STREAM_COMMENT_SECONDS (seconds, above 0, below 3600).
std::chrono::steady_clock::duration stream_ping_interval();
std::chrono::steady_clock::duration stream_comment_interval();

// Keeps a subscription registered for exactly as long as it lives.
class Subscription {
 public:
  Subscription(EventBroadcaster& b, std::string channel)
      : b_(b), channel_(std::move(channel)), q_(b_.subscribe(channel_)) {}
  ~Subscription() { b_.unsubscribe(channel_, q_); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  SubscriberQueue& queue() { return *q_; }

 private:
  EventBroadcaster& b_;
  std::string channel_;
  SubscriberQueuePtr q_;
};

// Pumps the subscription's records to the client until a final record was sent or the client
// went away, with a ping after each `ping_interval` without a record and a comment line every
// `comment_interval`. Cancelling the coroutine (for example when the client disconnects) ends it
// at once.
boost::asio::awaitable<void> pump_run_events(
    Subscription& sub, const StreamWriter& write,
    std::chrono::steady_clock::duration ping_interval = SSE_PING_INTERVAL,
    std::chrono::steady_clock::duration comment_interval = SSE_COMMENT_INTERVAL);

// The answer of a run-event stream endpoint. Subscribes at once (call it on the event loop when
// the request arrives), so every record published from now on waits in the client's queue; the
// stream then sends what `replay` writes (a run's current state, for a client that joins late),
// then the records, a ping after each quiet `ping_interval`, a comment line every
// `comment_interval`, and ends after "done" or "error". The subscription ends on every way out,
// the client going away included.
Response event_stream_response(EventBroadcaster& b, const std::string& channel, StreamProducer replay = {},
                               std::chrono::steady_clock::duration ping_interval = SSE_PING_INTERVAL,
                               std::chrono::steady_clock::duration comment_interval = SSE_COMMENT_INTERVAL);

}  // namespace vokmar::http
