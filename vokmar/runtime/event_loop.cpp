#include "vokmar/runtime/event_loop.h"

#include <chrono>
#include <thread>

#include "vokmar/runtime/worker_pool.h"

namespace vokmar::runtime {

namespace {

// How long the loop waits for a result of the pool before it sleeps in the poller.
constexpr auto RESULT_WAIT = std::chrono::microseconds(50);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// True when a result came back (or nothing is due any more) within RESULT_WAIT.
bool wait_for_result(const WorkerPool& pool) {
  const auto seen = pool.calls_returned();
  const auto until = std::chrono::steady_clock::now() + RESULT_WAIT;
  for (unsigned i = 1;; ++i) {
    if (pool.calls_returned() != seen) return true;
    if (pool.calls_in_flight() == 0) return false;
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::yield();  // the worker may share this processor
    }
    cpu_relax();
  }
}

}  // namespace

void run_event_loop(boost::asio::io_context& loop) {
  WorkerPool& pool = worker_pool();
  while (!loop.stopped()) {
    if (loop.poll() > 0) continue;
    if (loop.stopped()) break;
    if (pool.calls_in_flight() > 0 && wait_for_result(pool)) continue;
    loop.run_one();
  }
}

}  // namespace vokmar::runtime
