#pragma once
// The stalls of a loop's 1 ms ticker, told apart by what held the loop up: its own work (its
// thread was running) or the machine (its thread was not), and the CPU time the hypervisor took
// from this machine meanwhile.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include <time.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vokmar::bench {

class StallLog {
 public:
  using clock = std::chrono::steady_clock;

  // Ticks every 1 ms on the calling coroutine's loop while `going()` holds, noting how late each
  // wake-up came and how much of that the loop's thread spent running (its own CPU time since
  // the wake-up before): a loop busy with its own work is late by running; a thread the machine
  // set aside is late without running.
  static boost::asio::awaitable<void> tick(StallLog& log, std::function<bool()> going) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto ran_before = thread_cpu();
    while (going()) {
      const auto due = clock::now() + std::chrono::milliseconds(1);
      timer.expires_at(due);
      co_await timer.async_wait(boost::asio::use_awaitable);
      const auto late = clock::now() - due;
      const auto ran = thread_cpu();
      log.note(late, std::min(late, std::chrono::duration_cast<clock::duration>(ran - ran_before)));
      ran_before = ran;
    }
  }

  void note(clock::duration late, clock::duration running) {
    std::lock_guard lock(mutex_);
    worst_ = std::max(worst_, late);
    worst_running_ = std::max(worst_running_, running);
  }

  // The latest wake-up.
  double worst_ms() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double, std::milli>(worst_).count();
  }
  // The most of a wake-up's lateness the loop's thread spent running: what its own work held it up.
  double worst_running_ms() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double, std::milli>(worst_running_).count();
  }

 private:
  static std::chrono::nanoseconds thread_cpu() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }

  mutable std::mutex mutex_;
  clock::duration worst_{};
  clock::duration worst_running_{};
};

// The CPU time the hypervisor gave to others ("steal" of /proc/stat's first line), in ms summed
// over every CPU; 0 when unreadable.
inline double steal_ms() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  unsigned long long v[8] = {};
  stat >> cpu;
  for (auto& x : v) stat >> x;
  return cpu == "cpu" ? static_cast<double>(v[7]) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)) : 0;
}

}  // namespace vokmar::bench
