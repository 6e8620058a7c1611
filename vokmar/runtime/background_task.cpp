#include "vokmar/runtime/background_task.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace vokmar::runtime {

namespace asio = boost::asio;


BackgroundTask::BackgroundTask(asio::any_io_executor ex, std::string name,
                               std::function<asio::awaitable<void>()> body)
    : name_(std::move(name)), state_(std::make_shared<State>(ex)) {
  state_->finished.expires_at(asio::steady_timer::time_point::max());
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
  while (!state->done) {
    boost::system::error_code ec;
    co_await state->finished.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (state->error && !is_cancellation(state->error)) std::rethrow_exception(state->error);
}

}  // namespace vokmar::runtime
