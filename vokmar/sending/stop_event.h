#pragma once
// The stop request of one send run, an event of the event loop: the operator's stop or pause sets
// it, the send loop tests it at the top of every draft and waits on it during the paced gap, which
// it cuts short. Set, tested and waited on from the loop's thread only, so it needs no lock.

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "vokmar/runtime/coro.h"

namespace vokmar::sending {

class StopEvent {
 public:
  StopEvent() = default;
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  // Sets the event and ends every wait on it at once. Setting it again changes nothing.
  void set();
  bool is_set() const noexcept { return set_; }

  // Waits until the event is set or `timeout` has passed on the loop's timer; true when the event
  // is set. Returns at once when it is set already. The cancellation of the waiting coroutine
  // passes through as an error.
  boost::asio::awaitable<bool> wait(std::chrono::steady_clock::duration timeout);

 private:
  bool set_ = false;
  std::vector<std::shared_ptr<boost::asio::steady_timer>> waiters_;
};

}  // namespace vokmar::sending
