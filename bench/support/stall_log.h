#pragma once
// The stalls of a loop's 1 ms ticker with the moments they happened, to tell a stall the loop's own
// work caused from one the machine caused to every thread at once (a second loop with nothing to
// do stalls at the same moment), and the CPU time the hypervisor took from this machine meanwhile.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vokmar::bench {

class StallLog {
 public:
  using clock = std::chrono::steady_clock;

  // Ticks every 1 ms on the calling coroutine's loop while `going()` holds, noting each wake-up at
  // least 1 ms after its due time.
  static boost::asio::awaitable<void> tick(StallLog& log, std::function<bool()> going) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (going()) {
      const auto due = clock::now() + std::chrono::milliseconds(1);
      timer.expires_at(due);
      co_await timer.async_wait(boost::asio::use_awaitable);
      log.note(due, clock::now() - due);
    }
  }

  void note(clock::time_point due, clock::duration late) {
    if (late < std::chrono::milliseconds(1)) {
      std::lock_guard lock(mutex_);
      worst_ = std::max(worst_, late);
      return;
    }
    std::lock_guard lock(mutex_);
    worst_ = std::max(worst_, late);
    stalls_.push_back({due, due + late});
  }

  double worst_ms() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double, std::milli>(worst_).count();
  }

  // The longest stall of this log less the part of it during which `other` stalled too: what this
  // loop's own work held it up.
  double worst_unshared_ms(const StallLog& other) const {
    std::scoped_lock lock(mutex_, other.mutex_);
    clock::duration worst{};
    for (const Span& s : stalls_) {
      clock::duration shared{};
      for (const Span& o : other.stalls_) {
        const auto from = std::max(s.from, o.from);
        const auto to = std::min(s.to, o.to);
        if (to > from) shared += to - from;
      }
      worst = std::max(worst, (s.to - s.from) - std::min(shared, s.to - s.from));
    }
    return std::chrono::duration<double, std::milli>(worst).count();
  }

 private:
  struct Span {
    clock::time_point from, to;
  };
  mutable std::mutex mutex_;
  clock::duration worst_{};
  std::vector<Span> stalls_;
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
