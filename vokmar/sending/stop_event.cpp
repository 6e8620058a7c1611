/*
 * Parks one timer per wait in a list, which set() cancels after raising the flag, so a resumed
 * wait can tell a stop from a time-out.
 */
#include "vokmar/sending/stop_event.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace vokmar::sending {

void StopEvent::set() {
  if (set_) return;
  set_ = true;
  for (auto& timer : waiters_) timer->cancel();
  waiters_.clear();
}

boost::asio::awaitable<bool> StopEvent::wait(std::chrono::steady_clock::duration timeout) {
  if (set_) co_return true;
  auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor);
  timer->expires_after(timeout);
  waiters_.push_back(timer);
  auto [ec] = co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  // Finds nothing after set(), which has emptied the list; needed after a time-out or a
  // cancellation.
  std::erase(waiters_, timer);
  // Tested before ec, because a timer cancelled by set() ends with operation_aborted too.
  if (set_) co_return true;
  // Ended neither by the time-out nor by set(): the waiting coroutine was cancelled.
  if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
  co_return false;
}

}  // namespace vokmar::sending
