#include "vokmar/http/event_stream.h"

namespace vokmar::http {

boost::asio::awaitable<void> pump_run_events(Subscription& sub, const StreamWriter& write,
                                             std::chrono::steady_clock::duration ping_interval,
                                             std::chrono::steady_clock::duration comment_interval) {
  using Clock = std::chrono::steady_clock;
  auto next_comment = Clock::now() + comment_interval;
  auto next_ping = Clock::now() + ping_interval;
  for (;;) {
    // The comment is due whatever the queue holds; the ping only after a quiet interval.
    const auto now = Clock::now();
    if (now >= next_comment) {
      if (!co_await write(SSE_COMMENT)) co_return;
      next_comment = now + comment_interval;
    }
    if (now >= next_ping) {
      if (!co_await write(SSE_PING)) co_return;
      next_ping = now + ping_interval;
    }
    auto record = co_await sub.queue().next(std::min(next_comment, next_ping) - now);
    if (!record) continue;
    if (!co_await write((*record)->wire)) co_return;
    if ((*record)->ends_stream()) co_return;
    next_ping = Clock::now() + ping_interval;
  }
}

Response event_stream_response(EventBroadcaster& b, const std::string& channel, StreamProducer replay,
                               std::chrono::steady_clock::duration ping_interval,
                               std::chrono::steady_clock::duration comment_interval) {
  auto sub = std::make_shared<Subscription>(b, channel);
  return Response::streaming("text/event-stream",
                             [sub, replay = std::move(replay), ping_interval,
                              comment_interval](const StreamWriter& write) -> boost::asio::awaitable<void> {
                               if (replay) co_await replay(write);
                               co_await pump_run_events(*sub, write, ping_interval, comment_interval);
                             });
}

}  // namespace vokmar::http
