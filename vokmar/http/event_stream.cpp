#include "vokmar/http/event_stream.h"

namespace vokmar::http {

boost::asio::awaitable<void> pump_run_events(Subscription& sub, const StreamWriter& write,
                                             std::chrono::steady_clock::duration ping_interval) {
  for (;;) {
    auto record = co_await sub.queue().next(ping_interval);
    if (!record) {
      if (!co_await write(SSE_PING)) co_return;
      continue;
    }
    if (!co_await write((*record)->wire)) co_return;
    if ((*record)->ends_stream()) co_return;
  }
}

Response event_stream_response(EventBroadcaster& b, const std::string& channel, StreamProducer replay,
                               std::chrono::steady_clock::duration ping_interval) {
  auto sub = std::make_shared<Subscription>(b, channel);
  return Response::streaming("text/event-stream",
                             [sub, replay = std::move(replay),
                              ping_interval](const StreamWriter& write) -> boost::asio::awaitable<void> {
                               if (replay) co_await replay(write);
                               co_await pump_run_events(*sub, write, ping_interval);
                             });
}

}  // namespace vokmar::http
