/*
 * Keeps a process-wide list of live runs, through which shutdown cancels them and waits for their
 * ends. Starting a run lists it; its completion handler takes it out, wakes the shutdown's wait
 * and then reports to on_end. The list, the waiter and the abandoned flag share one Registry
 * without a lock, so the code touching them must stay on one thread.
 */
#include "vokmar/runtime/run_tasks.h"

#include <algorithm>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vokmar/core/closing.h"
#include "vokmar/core/log/log.h"

namespace vokmar::runtime {

namespace asio = boost::asio;
namespace log = core::log;

namespace {

struct Registry {
  std::vector<std::shared_ptr<RunTask>> live;
  bool abandoned = false;
  // The shutdown's wait, woken whenever a run ends.
  asio::steady_timer* waiter = nullptr;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void RunTask::cancel() {
  if (!done_) signal_.emit(asio::cancellation_type::terminal);
}

std::shared_ptr<RunTask> start_run_task(const asio::any_io_executor& ex, std::string name, asio::awaitable<void> body,
                                        std::function<void(std::exception_ptr)> on_end) {
  Registry& r = registry();
  if (core::closing()) throw ShuttingDownError("L'applicazione si sta chiudendo: nessun nuovo run viene avviato");
  auto task = std::make_shared<RunTask>(std::move(name));
  // Listed before the spawn, so the completion handler finds an entry to erase.
  r.live.push_back(task);
  asio::co_spawn(ex, std::move(body),
                 asio::bind_cancellation_slot(task->signal_.slot(), [task, on_end = std::move(on_end)](
                                                                        std::exception_ptr error) {
                   task->done_ = true;
                   Registry& reg = registry();
                   std::erase(reg.live, task);
                   // This only queues the waiter's resumption: on_end below runs before
                   // cancel_run_tasks goes on.
                   if (reg.waiter) reg.waiter->cancel();
                   if (on_end) on_end(error);
                 }));
  return task;
}

void close_run_tasks() { core::begin_closing(); }

bool run_tasks_closed() { return core::closing(); }

asio::awaitable<std::size_t> cancel_run_tasks(std::chrono::steady_clock::duration limit) {
  Registry& r = registry();
  // Closed even when no run is live, so none can join the list while the wait below is suspended.
  core::begin_closing();
  if (r.live.empty()) co_return 0;
  log::info("api.shutdown.cancel_runs", {{"count", static_cast<std::int64_t>(r.live.size())}});
  // A copy: the completion of a run that ends at once takes it out of the list.
  const auto live = r.live;
  for (const auto& task : live) task->cancel();
  asio::steady_timer waiter(co_await asio::this_coro::executor);
  const auto deadline = asio::steady_timer::clock_type::now() + limit;
  r.waiter = &waiter;
  // Each ending run wakes the wait, so the list is checked again. The deadline is fixed: with a
  // limit of 10 s and a run ending after 4 s, the next wait lasts at most 6 s.
  while (!r.live.empty() && asio::steady_timer::clock_type::now() < deadline) {
    waiter.expires_at(deadline);
    boost::system::error_code ec;
    co_await waiter.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // The timer dies with this coroutine, but runs left behind may end later: their handlers must
  // not find a pointer to it.
  r.waiter = nullptr;
  const std::size_t left = r.live.size();
  if (left > 0) {
    // Stays set even if those runs end afterwards.
    r.abandoned = true;
    std::string names;
    // Runs a and b are logged as "a,b".
    for (const auto& task : r.live) names += (names.empty() ? "" : ",") + task->name();
    log::warning("api.shutdown.runs_abandoned", {{"count", static_cast<std::int64_t>(left)}, {"runs", names}});
  }
  co_return left;
}

void abandon_calls_in_flight() { registry().abandoned = true; }

bool run_tasks_abandoned() { return registry().abandoned; }

void leave_behind(const std::string& name) {
  registry().abandoned = true;
  log::warning("api.shutdown.runs_abandoned", {{"count", std::int64_t{1}}, {"runs", name}});
}

std::size_t live_run_tasks() { return registry().live.size(); }

// The live list is not cleared: entries leave it only through their completion handlers.
void reset_run_tasks_for_testing() {
  core::reset_closing_for_testing();
  registry().abandoned = false;
}

}  // namespace vokmar::runtime
