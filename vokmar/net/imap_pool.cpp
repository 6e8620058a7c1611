#include "vokmar/net/imap_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vokmar::net {

namespace {

using Clock = std::chrono::steady_clock;

// How long an idle thread waits for work before it leaves.
constexpr std::chrono::seconds kIdleLinger{30};

struct Queued {
  ImapJob job;
  std::optional<Clock::time_point> deadline;
};

struct Admitted {
  std::string lane;
  Queued queued;
};

struct Lane {
  std::size_t running = 0;  // admitted jobs, started or not
  std::deque<Queued> waiting;
};

thread_local std::optional<Clock::time_point> tl_deadline;
thread_local bool tl_on_pool = false;

class Pool {
 public:
  void post(std::string lane, ImapJob job, std::optional<std::chrono::milliseconds> budget) {
    std::lock_guard lock(mu_);
    Queued queued{std::move(job), std::nullopt};
    if (budget) queued.deadline = Clock::now() + *budget;
    Lane& l = lanes_[lane];
    if (l.running < IMAP_LANE_WIDTH) {
      ++l.running;
      admit(std::move(lane), std::move(queued));
    } else {
      l.waiting.push_back(std::move(queued));
    }
  }

 private:
  // Under the lock: `queued` may start now; a thread is woken or started for it.
  void admit(std::string lane, Queued queued) {
    runnable_.push_back({std::move(lane), std::move(queued)});
    if (runnable_.size() > idle_ && threads_ < IMAP_LANE_WIDTH * lanes_.size() + 2) {
      ++threads_;
      std::thread([this] { serve(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

  void serve() {
    tl_on_pool = true;
    std::unique_lock lock(mu_);
    for (;;) {
      if (runnable_.empty()) {
        ++idle_;
        const bool woken = ready_.wait_for(lock, kIdleLinger, [this] { return !runnable_.empty(); });
        --idle_;
        if (!woken) break;
      }
      Admitted next = std::move(runnable_.front());
      runnable_.pop_front();
      lock.unlock();
      tl_deadline = next.queued.deadline;
      try {
        next.queued.job();
      } catch (...) {
        // The job's own error handling is its caller's; the thread serves on.
      }
      tl_deadline.reset();
      // The job is done with before its lane's next one starts.
      next.queued.job = ImapJob([] {});
      lock.lock();
      finish(next.lane);
    }
    --threads_;
  }

  // Under the lock: a job of `lane` ended; its next one takes the place.
  void finish(const std::string& lane) {
    const auto it = lanes_.find(lane);
    if (it == lanes_.end()) return;
    Lane& l = it->second;
    if (!l.waiting.empty()) {
      Queued queued = std::move(l.waiting.front());
      l.waiting.pop_front();
      admit(lane, std::move(queued));
      return;
    }
    if (--l.running == 0) lanes_.erase(it);
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::unordered_map<std::string, Lane> lanes_;
  std::deque<Admitted> runnable_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;  // threads waiting for work
};

Pool& pool() {
  // Kept for the life of the process: a worker still waiting on a server at exit holds no one up.
  static Pool* p = new Pool();
  return *p;
}

}  // namespace

void post_imap(std::string lane, ImapJob job, std::optional<std::chrono::milliseconds> budget) {
  pool().post(std::move(lane), std::move(job), budget);
}

std::optional<std::chrono::steady_clock::time_point> current_imap_deadline() { return tl_deadline; }

bool on_imap_pool() { return tl_on_pool; }

}  // namespace vokmar::net
