#include "vokmar/runtime/worker_pool.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "vokmar/runtime/event_loop.h"

namespace vokmar::runtime {
namespace {

using namespace std::chrono_literals;

// Tasks queued in bursts, with pauses long enough for every worker to fall asleep in between,
// from several threads at once: each runs exactly once and none waits for a later task to wake
// a worker.
TEST(WorkerPoolTest, EveryTaskRunsOnceAcrossBurstsAndPauses) {
  WorkerPool pool(4);
  constexpr int producers = 3, bursts = 5, per_burst = 40;
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&] {
      for (int b = 0; b < bursts; ++b) {
        for (int i = 0; i < per_burst; ++i)
          pool.post([&ran, slow = i % 10 == 0] {
            if (slow) std::this_thread::sleep_for(1ms);
            ran.fetch_add(1);
          });
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  for (auto& t : threads) t.join();
  const int expected = producers * bursts * per_burst;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (ran.load() < expected && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran.load(), expected);
  pool.join();
  EXPECT_EQ(ran.load(), expected);
}

TEST(WorkerPoolTest, JoinRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1);
    pool.post([] { std::this_thread::sleep_for(20ms); });
    for (int i = 0; i < 10; ++i) pool.post([&ran] { ran.fetch_add(1); });
    pool.join();
    EXPECT_EQ(ran.load(), 10);
  }
}

// Results and failures of blocking calls come back to the loop's thread, and the loop ends when
// its work is done, as io_context::run does.
TEST(WorkerPoolTest, EventLoopGetsResultsAndFailuresBack) {
  boost::asio::io_context loop(1);
  const auto loop_thread = std::this_thread::get_id();
  int sum = 0;
  std::string failure;
  bool resumed_on_loop = true;
  boost::asio::co_spawn(
      loop,
      [&]() -> boost::asio::awaitable<void> {
        for (int i = 1; i <= 100; ++i) {
          sum += co_await run_blocking([i] { return i; });
          resumed_on_loop = resumed_on_loop && std::this_thread::get_id() == loop_thread;
        }
        try {
          co_await run_blocking([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
          failure = e.what();
        }
      },
      boost::asio::detached);
  run_event_loop(loop);
  EXPECT_EQ(sum, 5050);
  EXPECT_EQ(failure, "boom");
  EXPECT_TRUE(resumed_on_loop);
  // The worker counts a call as returned right after handing its result over.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (worker_pool().calls_in_flight() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(worker_pool().calls_in_flight(), 0u);
}


// Many calls in flight at once, their results coming back in bursts while others are still out,
// on fresh loops one after the other (each with its own inbox, gone with its loop) and on a strand
// (whose results are posted straight back): every caller resumes once, on the loop's thread, and
// the loop ends as soon as the last result is in.
TEST(WorkerPoolTest, ConcurrentCallsComeBackOnceEachOnTheLoop) {
  for (const bool on_strand : {false, true}) {
    for (int round = 0; round < 20; ++round) {
      boost::asio::io_context loop(1);
      const auto loop_thread = std::this_thread::get_id();
      constexpr int callers = 64;
      int resumed = 0;
      bool all_on_loop = true;
      const boost::asio::any_io_executor ex =
          on_strand ? boost::asio::any_io_executor(boost::asio::make_strand(loop)) : loop.get_executor();
      for (int c = 0; c < callers; ++c)
        boost::asio::co_spawn(
            ex,
            [&, c]() -> boost::asio::awaitable<void> {
              for (int i = 0; i < 5; ++i) {
                const int v = co_await run_blocking([c, i] {
                  if ((c + i) % 7 == 0) std::this_thread::sleep_for(200us);
                  return c * 10 + i;
                });
                all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread && v == c * 10 + i;
                ++resumed;
              }
            },
            boost::asio::detached);
      loop.run();
      EXPECT_EQ(resumed, callers * 5) << "strand " << on_strand << " round " << round;
      EXPECT_TRUE(all_on_loop);
    }
  }
}

}  // namespace
}  // namespace vokmar::runtime
