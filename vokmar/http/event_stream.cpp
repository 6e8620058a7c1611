/*
 * Turns a subscription's record queue into a server-sent event response. event_stream_response
 * subscribes before it returns, and the producer it hands over runs the replay, then
 * pump_run_events, on the same writer. The pump is one loop with two deadlines, ping and comment,
 * and waits on the queue no longer than the nearer one. A write that reports false ends the pump.
 */
#include "vokmar/http/event_stream.h"

#include <cstdlib>

namespace vokmar::http {

namespace {

std::chrono::steady_clock::duration interval_from_env(const char* name,
                                                      std::chrono::steady_clock::duration fallback) {
  if (const char* v = std::getenv(name)) {
    char* end = nullptr;
    const double s = std::strtod(v, &end);
    // Text without a leading number, zero, negatives, nan and inf all fall back; "0.5" gives half
    // a second.
    if (end != v && s > 0 && s < 3600)
      return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
  }
  return fallback;
}

}  // namespace

std::chrono::steady_clock::duration stream_ping_interval() {
  return interval_from_env("VOKMAR_STREAM_PING_SECONDS", SSE_PING_INTERVAL);
}

std::chrono::steady_clock::duration stream_comment_interval() {
  return interval_from_env("VOKMAR_STREAM_COMMENT_SECONDS", SSE_COMMENT_INTERVAL);
}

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
    // With 25 s pings and 15 s comments, a quiet stream waits 15, 10, then 5 s: comment at 15,
    // ping at 25, comment at 30.
    auto record = co_await sub.queue().next(std::min(next_comment, next_ping) - now);
    if (!record) continue;
    if (!co_await write((*record)->wire)) co_return;
    if ((*record)->ends_stream()) co_return;
    // A record moves only the ping deadline, and the clock is read afresh because the wait and the
    // write took time.
    next_ping = Clock::now() + ping_interval;
  }
}

Response event_stream_response(EventBroadcaster& b, const std::string& channel, StreamProducer replay,
                               std::chrono::steady_clock::duration ping_interval,
                               std::chrono::steady_clock::duration comment_interval) {
  // Subscription cannot be copied, so the closure shares it by pointer. Captures live in the
  // closure, not in the coroutine frame, so the closure must outlive the running coroutine.
  auto sub = std::make_shared<Subscription>(b, channel);
  return Response::streaming("text/event-stream",
                             [sub, replay = std::move(replay), ping_interval,
                              comment_interval](const StreamWriter& write) -> boost::asio::awaitable<void> {
                               if (replay) co_await replay(write);
                               co_await pump_run_events(*sub, write, ping_interval, comment_interval);
                             });
}

}  // namespace vokmar::http
