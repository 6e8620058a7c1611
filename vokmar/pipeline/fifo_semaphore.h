#pragma once
// A counting semaphore for coroutines of one event loop: slots go to waiters in the order they
// asked. Used only from the loop's thread, so it needs no lock.

#include <cstdint>
#include <deque>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>

#include "vokmar/runtime/coro.h"

namespace vokmar::pipeline {

class FifoSemaphore {
 public:
  explicit FifoSemaphore(std::int64_t slots) : available_(slots) {}

  // Waits for a slot; the caller then owns it until release().
  boost::asio::awaitable<void> acquire() {
    if (available_ > 0 && waiters_.empty()) {
      --available_;
      co_return;
    }
    auto waiter = std::make_shared<Waiter>(co_await boost::asio::this_coro::executor);
    waiter->timer.expires_at(boost::asio::steady_timer::time_point::max());
    waiters_.push_back(waiter);
    co_await waiter->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!waiter->granted) {
      // Cancelled (shutdown) while waiting: leave the queue and pass on the cancellation.
      std::erase(waiters_, waiter);
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }

  // Hands the slot to the longest waiter, or frees it.
  void release() {
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    auto next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
    next->timer.cancel();
  }

  std::int64_t available() const noexcept { return available_; }

 private:
  struct Waiter {
    explicit Waiter(const boost::asio::any_io_executor& ex) : timer(ex) {}
    boost::asio::steady_timer timer;
    bool granted = false;
  };
  std::int64_t available_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace vokmar::pipeline
