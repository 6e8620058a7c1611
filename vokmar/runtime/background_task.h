#pragma once
// A long-lived coroutine on the event loop (the reply poller, the scheduled-send loop) that is
// started once, held, and at shutdown cancelled and waited for.

#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include "vokmar/core/cancellation.h"

namespace vokmar::runtime {

class BackgroundTask {
 public:
  // Starts `body` on the executor at once.
  BackgroundTask(boost::asio::any_io_executor ex, std::string name,
                 std::function<boost::asio::awaitable<void>()> body);
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // Requests cancellation and waits until the task has ended. The cancellation it ends with is
  // swallowed; any other error it had ended with is rethrown. Event-loop thread only.
  boost::asio::awaitable<void> cancel_and_wait();
  // The same, waiting at most `limit`: false when the task was still running then (it is left to
  // end by itself, or with the process).
  boost::asio::awaitable<bool> cancel_and_wait(std::chrono::steady_clock::duration limit);
  bool done() const { return state_->done; }
  const std::string& name() const { return name_; }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor ex) : finished(ex) {}
    boost::asio::cancellation_signal signal;
    boost::asio::steady_timer finished;
    bool done = false;
    std::exception_ptr error;
  };
  std::string name_;
  std::shared_ptr<State> state_;
};

// True for the error with which a cancelled coroutine ends (the core's one rule).
using core::is_cancellation;

}  // namespace vokmar::runtime
