/*
 * Runs one coroutine as a cancellable task whose ending is kept in a shared State. The completion
 * handler records the outcome, then cancels the `finished` timer, and that cancellation is the
 * wake-up for whoever waits. Both waits request terminal cancellation first, loop until done (or
 * the limit), and rethrow an ended task's error unless it is the cancellation.
 */
#include "vokmar/runtime/background_task.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace vokmar::runtime {

namespace asio = boost::asio;


BackgroundTask::BackgroundTask(asio::any_io_executor ex, std::string name,
                               std::function<asio::awaitable<void>()> body)
    : name_(std::move(name)), state_(std::make_shared<State>(ex)) {
  state_->finished.expires_at(asio::steady_timer::time_point::max());
  // The handler holds State, so the signal behind the slot outlives this object while the body
  // runs.
  asio::co_spawn(ex, std::move(body),
                 asio::bind_cancellation_slot(state_->signal.slot(), [state = state_](std::exception_ptr e) {
                   state->done = true;
                   state->error = e;
                   state->finished.cancel();
                 }));
}

asio::awaitable<void> BackgroundTask::cancel_and_wait() {
  auto state = state_;
  if (!state->done) state->signal.emit(asio::cancellation_type::terminal);
  // A wake-up does not prove the end: the limited overload cancels the same timer at its deadline.
  while (!state->done) {
    boost::system::error_code ec;
    co_await state->finished.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (state->error && !is_cancellation(state->error)) std::rethrow_exception(state->error);
}

asio::awaitable<bool> BackgroundTask::cancel_and_wait(std::chrono::steady_clock::duration limit) {
  auto state = state_;
  if (!state->done) state->signal.emit(asio::cancellation_type::terminal);
  asio::steady_timer limit_timer(co_await asio::this_coro::executor);
  const auto deadline = asio::steady_timer::clock_type::now() + limit;
  while (!state->done && asio::steady_timer::clock_type::now() < deadline) {
    // The task's end cancels `finished`; the limit is a timer of its own that cancels it too.
    limit_timer.expires_at(deadline);
    // Holds State because it may run after this coroutine has returned.
    limit_timer.async_wait([state](const boost::system::error_code& ec) {
      if (!ec) state->finished.cancel();
    });
    boost::system::error_code ec;
    co_await state->finished.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    limit_timer.cancel();
  }
  // With a limit of zero the loop is skipped, so a task still running gives false at once.
  if (!state->done) co_return false;
  if (state->error && !is_cancellation(state->error)) std::rethrow_exception(state->error);
  co_return true;
}

}  // namespace vokmar::runtime
