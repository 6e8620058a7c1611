#include "vokmar/api/worker_pool.h"

#include <algorithm>
#include <chrono>

namespace vokmar::api {

namespace {
// How long an idle worker keeps looking for work before it sleeps.
constexpr auto SPIN_TIME = std::chrono::microseconds(200);
// At most this many idle workers look at once; the others sleep at once.
constexpr int MAX_SPINNING = 2;
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

}  // namespace

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::push(std::unique_ptr<TaskBase> task) {
  bool wake;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    queued_.fetch_add(1, std::memory_order_release);
    wake = sleeping_ > 0 && spinning_.load(std::memory_order_acquire) == 0;
  }
  if (wake) cv_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::unique_ptr<TaskBase> task;
    // Look for work without sleeping for a short while.
    if (spinning_.fetch_add(1, std::memory_order_acq_rel) < MAX_SPINNING) {
      const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
      while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
        cpu_relax();
    }
    spinning_.fetch_sub(1, std::memory_order_acq_rel);
    {
      std::unique_lock lock(mu_);
      ++sleeping_;
      cv_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      --sleeping_;
      if (queue_.empty()) return;  // stopping, nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
      queued_.fetch_sub(1, std::memory_order_release);
      // Another task waiting and nobody looking for it: pass the wake-up on.
      if (!queue_.empty() && sleeping_ > 0 && spinning_.load(std::memory_order_acquire) == 0) cv_.notify_one();
    }
    task->run();
  }
}

void WorkerPool::join() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

WorkerPool& worker_pool() {
  // Plain handlers may block on the network for seconds (IMAP, outside services): keep enough
  // threads that a few slow calls do not starve the quick ones.
  static WorkerPool pool(std::max(32u, 2 * std::thread::hardware_concurrency()));
  return pool;
}

void join_worker_pool() { worker_pool().join(); }

}  // namespace vokmar::api
