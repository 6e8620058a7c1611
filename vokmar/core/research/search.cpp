/*
 * Spends a wait on a timer without blocking the executor, and turns fractional seconds into whole
 * milliseconds.
 */
#include "vokmar/core/research/search.h"

#include <cmath>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vokmar::core::research {

boost::asio::awaitable<void> sleep_on_timer_for(std::chrono::milliseconds wait) {
  if (wait.count() <= 0) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::chrono::milliseconds seconds_to_millis(double seconds) {
  // The negated comparison also catches NaN, which would fail `seconds <= 0` and go on to the
  // rounding.
  if (!(seconds > 0)) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
}

}  // namespace vokmar::core::research
