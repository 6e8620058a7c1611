#include "vokmar/runtime/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vokmar::runtime {

namespace {
// How long an idle worker keeps looking for work before it sleeps.
constexpr auto SPIN_TIME = std::chrono::microseconds(1000);
// At most this many idle workers look at once; the others sleep at once. With requests that
// hand the pool two tasks each (the handler, then the sending of a large answer) two lookers were
// often both busy, and the loop then paid for waking a sleeper on most hand-overs.
constexpr int MAX_SPINNING = 4;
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

std::unique_ptr<WorkerPool::TaskBase> WorkerPool::take_locked() {
  auto task = std::move(queue_.front());
  queue_.pop_front();
  queued_.fetch_sub(1, std::memory_order_release);
  return task;
}

bool WorkerPool::spin_for_work() {
  if (spinning_.fetch_add(1, std::memory_order_acq_rel) >= MAX_SPINNING) {
    spinning_.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
  bool found = false;
  for (unsigned i = 1;; ++i) {
    if (queued_.load(std::memory_order_acquire) != 0) {
      found = true;
      break;
    }
    // Now and then: look at the clock (dearer than a pause), and let a thread that shares this
    // processor run, since it may be the one about to queue the task.
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::yield();
    }
    cpu_relax();
  }
  spinning_.fetch_sub(1, std::memory_order_acq_rel);
  return found;
}

void WorkerPool::work() {
  for (;;) {
    std::unique_ptr<TaskBase> task;
    {
      std::unique_lock lock(mu_);
      if (queue_.empty()) {
        if (stopping_) return;
        lock.unlock();
        // Under load a task comes along within microseconds: look for it before sleeping. A
        // worker that saw a task but lost it to another one looks again.
        if (spin_for_work()) continue;
        lock.lock();
        ++sleeping_;
        cv_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        --sleeping_;
        if (queue_.empty()) return;  // stopping, nothing left
      }
      task = take_locked();
      // Another task waiting and nobody looking for it: pass the wake-up on.
      if (!queue_.empty() && sleeping_ > 0 && spinning_.load(std::memory_order_acquire) == 0) {
        lock.unlock();
        cv_.notify_one();
      }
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

}  // namespace vokmar::runtime
