/*
 * Copies a subscription's records to a stream client in queue order until a final record or a
 * failed write.
 */
#include "vokmar/api/event_stream.h"

namespace vokmar::api {

boost::asio::awaitable<void> pump_run_events(Subscription& sub, const StreamWriter& write,
                                             std::chrono::steady_clock::duration ping_interval) {
  for (;;) {
    auto record = co_await sub.queue().next(ping_interval);
    // The wait starts anew after each write, so a ping marks a full interval of silence.
    if (!record) {
      if (!co_await write(SSE_PING)) co_return;
      continue;
    }
    if (!co_await write((*record)->wire)) co_return;
    // Checked after the write, so the client still receives the final record.
    if ((*record)->ends_stream()) co_return;
  }
}

}  // namespace vokmar::api
