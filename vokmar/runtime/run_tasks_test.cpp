#include "vokmar/runtime/run_tasks.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "vokmar/runtime/event_loop.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> nothing() { co_return; }

// Waits in a blocking call until `released`, then makes a second call.
asio::awaitable<void> two_calls(std::shared_future<void> released, bool* second_call) {
  // Named, not temporaries of the awaited calls: the compiler mishandles the destruction of such
  // temporaries in coroutines.
  auto first = run_blocking([released] { released.wait(); });
  co_await std::move(first);
  auto second = run_blocking([second_call] { *second_call = true; });
  co_await std::move(second);
}

class RunTasksTest : public ::testing::Test {
 protected:
  ~RunTasksTest() override { reset_run_tasks_for_testing(); }

  // A run that waits an hour, or until cancelled; "<name> cancelled" when it was.
  std::shared_ptr<RunTask> start_waiting(const std::string& name) {
    return start_run_task(io_.get_executor(), name, waiting(name),
                          [this, name](std::exception_ptr e) { events_.push_back(name + (e ? " ended cancelled" : " ended")); });
  }
  asio::awaitable<void> waiting(std::string name) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(std::chrono::hours(1));
    try {
      co_await t.async_wait(asio::use_awaitable);
    } catch (...) {
      events_.push_back(name + " cancelled");
      throw;
    }
  }

  asio::io_context io_;
  std::vector<std::string> events_;
};

// Shutdown cancels every live run and waits for their ends; afterwards no run starts.
TEST_F(RunTasksTest, ShutdownCancelsEveryLiveRunAndStartsNoneAfter) {
  auto a = start_waiting("a");
  auto b = start_waiting("b");
  auto quick = start_run_task(io_.get_executor(), "quick", nothing());
  std::size_t left = 99;
  auto fut = asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
    // The quick run ends on its own before shutdown begins.
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(10ms);
    co_await t.async_wait(asio::use_awaitable);
    EXPECT_TRUE(quick->done());
    EXPECT_EQ(live_run_tasks(), 2u);
    left = co_await cancel_run_tasks(std::chrono::hours(1));
  }, asio::use_future);
  io_.run();
  fut.get();
  EXPECT_EQ(left, 0u);
  EXPECT_TRUE(a->done() && b->done());
  EXPECT_THAT(events_, ::testing::UnorderedElementsAre("a cancelled", "b cancelled", "a ended cancelled", "b ended cancelled"));
  EXPECT_FALSE(run_tasks_abandoned());
  EXPECT_TRUE(run_tasks_closed());
  EXPECT_THROW(start_waiting("late"), ShuttingDownError);
  EXPECT_EQ(live_run_tasks(), 0u);
}

// A run inside a blocking call when shutdown cancels it cannot end before the call returns: at
// the limit it is left behind and counted; once the call returns it ends with the cancellation,
// without taking its next step.
TEST_F(RunTasksTest, ARunInsideABlockingCallIsLeftBehindAtTheLimit) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool second_call = false;
  auto task = start_run_task(io_.get_executor(), "blocked", two_calls(released, &second_call),
                             [this](std::exception_ptr e) { events_.push_back(e ? "ended cancelled" : "ended"); });
  std::size_t left = 0;
  auto fut = asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
    left = co_await cancel_run_tasks(50ms);
    release.set_value();
  }, asio::use_future);
  run_event_loop(io_);
  fut.get();
  EXPECT_EQ(left, 1u);
  EXPECT_TRUE(run_tasks_abandoned());
  EXPECT_TRUE(task->done());
  EXPECT_EQ(events_, (std::vector<std::string>{"ended cancelled"}));
  EXPECT_FALSE(second_call);
}

}  // namespace
}  // namespace vokmar::runtime
