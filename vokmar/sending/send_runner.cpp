/*
 * Carries one send run from launch to the closing of its durable row. start_send_run builds the
 * live state, starts the runner coroutine as a task and registers the state. The runner awaits the
 * send loop, whose reports pass through the progress callback into the state's counters and then
 * out as events on the campaign's channel. At the end it closes the row, if there is one, on a
 * worker thread, then publishes "done" or "error". The task, the callback and the registry share
 * ownership of the state.
 */
#include "vokmar/sending/send_runner.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/http/broadcaster.h"
#include "vokmar/models/record.h"
#include "vokmar/runtime/background_task.h"
#include "vokmar/runtime/run_tasks.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/sending/runs.h"

namespace vokmar::sending {

namespace asio = boost::asio;
namespace json = boost::json;
namespace log = core::log;

namespace {

// A plain call that suspends nothing, so the progress callback can use it and events go out in the
// order of the calls.
void publish(const std::string& campaign_id, const char* event, json::object data) {
  http::broadcaster().publish_sync(send_channel(campaign_id), http::make_run_event(event, std::move(data)));
}

std::string run_id_hex() {
  // A UUID in its usual 36-character form loses its four dashes and leaves 32 characters.
  std::string id = models::new_uuid();
  std::erase(id, '-');
  return id;
}

// Both parameters are taken by value: the launcher returns before the body runs, so the coroutine
// frame must own them.
asio::awaitable<void> runner(std::shared_ptr<SendRunState> state, SendRunParams p) {
  // co_spawn enters the coroutine inline on the loop's thread: give way first, so the body begins
  // only after the launcher has registered the state.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  // Finished on every way out, a cancellation included.
  struct Finish {
    SendRunState& s;
    ~Finish() { s.mark_finished(); }
  } finish{*state};
  const std::string campaign_id = p.campaign_id;
  // A handler cannot contain co_await, so the exception is kept here and dealt with after the try
  // block.
  std::exception_ptr failure;
  try {
    // Only the hooks are moved out of p; its row id and origin are still read further down.
    SendOptions options{.mock = p.mock,
                        .on_progress = send_progress_callback(state),
                        .max_sends = p.max_sends,
                        .stop_event = state->stop_event,
                        .override_throttle = p.override_throttle,
                        .hooks = std::move(p.hooks)};
    // Named, not temporaries of the awaited call: the compiler mishandles the destruction of such
    // temporaries in coroutines.
    auto loop = send_approved_drafts(campaign_id, p.actor_user_id, std::move(options));
    const SendStats stats = co_await std::move(loop);
    const json::object stats_json = stats.to_json();
    if (p.run_row_id) {
      // The stop event decides, not the drafts left over: a stop set during the last draft still
      // gives RUN_STOPPED, while a run ended by max_sends gives RUN_COMPLETED.
      const char* outcome = state->stop_event->is_set() ? core::RUN_STOPPED : core::RUN_COMPLETED;
      const std::string row = *p.run_row_id;
      // The captures by reference hold because this frame stays suspended until the unit returns.
      // The row is closed before "done" goes out.
      co_await runtime::run_blocking([&] { finalize_run(row, outcome, stats_json); });
    }
    publish(campaign_id, "done", stats_json);
    log::info("send.runner.done", {{"campaign_id", campaign_id},
                                   {"origin", p.origin},
                                   {"sent", stats.sent},
                                   {"skipped_throttle", stats.skipped_throttle},
                                   {"skipped_opted_out", stats.skipped_opted_out},
                                   {"failed", stats.failed},
                                   {"total", stats.total}});
  } catch (...) {
    // Failures of finalize_run and publish above land here too, not just those of the send loop.
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancellation goes on to the task without closing the row or publishing an event.
  if (runtime::is_cancellation(failure)) std::rethrow_exception(failure);
  const std::string text = core::exception_message(failure);
  if (p.run_row_id) {
    const std::string row = *p.run_row_id;
    // The loop's own totals are lost with the exception, so the live counters stand in: a throw
    // after three sent and one failed still records those numbers.
    const json::object stats = state->progress_stats();
    co_await runtime::run_blocking([&] { finalize_run(row, core::RUN_ERROR, stats); });
  }
  log::error("send.runner.error", {{"campaign_id", campaign_id},
                                   {"origin", p.origin},
                                   {"error", text},
                                   {"exc_info", log::ExceptionRef{failure}}});
  publish(campaign_id, "error", json::object{{"message", text}});
}

}  // namespace

std::string send_channel(const std::string& campaign_id) {
  return http::run_channel(http::RunKind::send, campaign_id);
}

ProgressCallback send_progress_callback(std::shared_ptr<SendRunState> state) {
  return [state](const std::string& prospect_id, const std::string& status, const std::string& message) {
    // The lock is taken and released inside this call, so the events below are published without
    // it. "queued" and "sending" match no branch and give "progress" alone.
    const json::object counters = state->apply_report(prospect_id, status, message);
    const std::string& campaign_id = state->campaign_id;
    if (status == "sent")
      publish(campaign_id, "sent", json::object{{"prospect_id", prospect_id}, {"message", message}});
    else if (status == "skipped" || status == "suppressed" || status == REPORT_NOT_APPROVED)
      publish(campaign_id, "paused", json::object{{"reason", message}});
    else if (status == "failed")
      publish(campaign_id, "failed", json::object{{"prospect_id", prospect_id}, {"error", message}});
    publish(campaign_id, "progress", counters);
  };
}

std::shared_ptr<SendRunState> start_send_run(const asio::any_io_executor& loop, SendRunParams params) {
  auto state = std::make_shared<SendRunState>(run_id_hex(), params.campaign_id, core::utc_datetime(core::now_utc()),
                                              params.total);
  log::info("send.runner.started", {{"campaign_id", params.campaign_id},
                                    {"origin", params.origin},
                                    {"run_id", state->run_id},
                                    {"total", params.total},
                                    {"mock", params.mock}});
  // The task's body gives way before its first step (see runner), so the registration below
  // always comes first. Shutdown cancels the task: the row then stays "running" for the next
  // start to mark interrupted.
  state->task = runtime::start_run_task(loop, "send:" + state->campaign_id, runner(state, std::move(params)));
  send_state::register_run(state);
  return state;
}

}  // namespace vokmar::sending
