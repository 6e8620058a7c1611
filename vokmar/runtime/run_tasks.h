#pragma once
// The long runs that operators start (pipeline, send and scout runs): each one a task on the event
// loop that the application's shutdown cancels and waits for, for a bounded time. Once shutdown has
// begun no run starts any more. Event-loop thread only.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "vokmar/core/errors.h"

namespace vokmar::runtime {

// A run was asked to start after shutdown had begun.
VOKMAR_DECLARE_ERROR(ShuttingDownError, core::Error);

// The handle of one run's task; the run's state holds it for the run's life.
class RunTask {
 public:
  explicit RunTask(std::string name) : name_(std::move(name)) {}
  RunTask(const RunTask&) = delete;
  RunTask& operator=(const RunTask&) = delete;

  const std::string& name() const { return name_; }
  bool done() const { return done_; }
  // Requests the task's cancellation (terminal); nothing once it has ended.
  void cancel();

 private:
  friend std::shared_ptr<RunTask> start_run_task(const boost::asio::any_io_executor&, std::string,
                                                 boost::asio::awaitable<void>,
                                                 std::function<void(std::exception_ptr)>);
  std::string name_;
  boost::asio::cancellation_signal signal_;
  bool done_ = false;
};

// Starts `body` on `ex` as a run that shutdown cancels. `on_end`, when given, is called on the
// loop with how the task ended: no error, the cancellation, or any other error. Throws
// ShuttingDownError, starting nothing, once shutdown has begun.
std::shared_ptr<RunTask> start_run_task(const boost::asio::any_io_executor& ex, std::string name,
                                        boost::asio::awaitable<void> body,
                                        std::function<void(std::exception_ptr)> on_end = {});

// Shutdown begins: no run starts any more (start_run_task throws, no queued run is started), and
// no model call, search or mail step starts either (core/closing.h).
void close_run_tasks();
// True once close_run_tasks or cancel_run_tasks has been called. Any thread.
bool run_tasks_closed();

// Shutdown: closes the door to new runs, cancels every live run and waits until all of them have
// ended or `limit` has passed. Returns how many were still running then; their calls in flight are
// abandoned, and the process must end without waiting for them (see run_tasks_abandoned).
boost::asio::awaitable<std::size_t> cancel_run_tasks(std::chrono::steady_clock::duration limit);

// Shutdown leaves other calls behind as it leaves runs (requests still inside their handler when
// serving stops): the process must end without waiting for them.
void abandon_calls_in_flight();

// True when cancel_run_tasks left runs behind, or abandon_calls_in_flight was called.
bool run_tasks_abandoned();
// Shutdown left a background task other than a run (named in the log) inside its calls: the
// process ends as when runs are left behind.
void leave_behind(const std::string& name);

// Live runs (tests).
std::size_t live_run_tasks();
// Forgets the closing of the door and the abandoned runs (tests: a fresh process).
void reset_run_tasks_for_testing();

}  // namespace vokmar::runtime
