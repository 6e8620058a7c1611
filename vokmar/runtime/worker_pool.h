#pragma once
// The worker pool: plain route handlers and every blocking call (SQLite, files, libcurl, IMAP)
// run here, never on the event loop's thread. A coroutine on the loop hands a blocking call over
// with run_blocking and resumes on its own executor with the result (or the exception).
//
// Waking a sleeping thread is the dearest part of a hand-over, so an idle worker keeps looking
// for work for a short while before it sleeps: under load the loop hands work over without a
// wake-up call.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vokmar/runtime/coro.h"
#include "vokmar/runtime/result_inbox.h"

namespace vokmar::runtime {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; tasks run in no particular order across threads. A task must not throw.
  template <class F>
  void post(F task) {
    push(std::make_unique<Task<F>>(std::move(task)));
  }
  // Runs the tasks already queued, then stops and joins the threads. Idempotent.
  void join();

  // Calls of run_blocking whose result has not been handed back yet, and how many results have
  // been handed back so far: the event loop looks at both before it sleeps.
  std::size_t calls_in_flight() const { return in_flight_.load(std::memory_order_acquire); }
  std::uint64_t calls_returned() const { return returned_.load(std::memory_order_acquire); }
  void call_started() { in_flight_.fetch_add(1, std::memory_order_acq_rel); }
  void call_returned() {
    returned_.fetch_add(1, std::memory_order_acq_rel);
    in_flight_.fetch_sub(1, std::memory_order_acq_rel);
  }

 private:
  struct TaskBase {
    virtual ~TaskBase() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Task final : TaskBase {
    explicit Task(F f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
  };

  void push(std::unique_ptr<TaskBase> task);
  void work();
  std::unique_ptr<TaskBase> take_locked();
  // Waits a short while for a task to be queued, without sleeping; false when none came (or
  // enough workers are looking already).
  bool spin_for_work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<TaskBase>> queue_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<int> spinning_{0};
  std::atomic<std::size_t> in_flight_{0};
  std::atomic<std::uint64_t> returned_{0};
  int sleeping_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The process-wide pool, created on first use.
WorkerPool& worker_pool();
// Runs what is queued and joins the threads (process shutdown).
void join_worker_pool();

// A result handed back through the loop's inbox: the caller resumes on its executor, and the
// work that kept the loop running is released there.
template <class Handler, class Executor, class Work>
struct Delivery final : ResultInbox::Item {
  Delivery(Handler h, Executor e, Work w) : handler(std::move(h)), executor(std::move(e)), work(std::move(w)) {}
  void deliver() override {
    boost::asio::post(executor, std::move(handler));
    work.reset();
  }
  Handler handler;
  Executor executor;
  Work work;
};

// Runs `f` on the worker pool; the calling coroutine resumes on its own executor. When that
// executor runs on an io_context the result goes back through its ResultInbox.
//
// The result is written straight into this coroutine's frame, which stays suspended until the
// worker posts the bare resumption back: nothing the size of an answer is moved through the
// completion, which the loop would otherwise copy out of memory last touched by the worker.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
  struct Outcome {
    std::optional<Stored> value;
    std::exception_ptr error;
  };
  Outcome outcome;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&f, &outcome](auto handler) {
        auto ex = boost::asio::get_associated_executor(handler);
        // Counted as outstanding work until the result has been posted: the loop may run the
        // handler and its owner destroy the io_context while post() is still returning here.
        std::optional<decltype(boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked))>
            work(boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked));
        WorkerPool& pool = worker_pool();
        ResultInbox* inbox = ResultInbox::of(ex);
        if (inbox) inbox->call_started();
        pool.call_started();
        pool.post([fn = std::move(f), h = std::move(handler), ex, work = std::move(work), &pool, inbox,
                   out = &outcome]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              out->value.emplace(true);
            } else {
              out->value.emplace(fn());
            }
          } catch (...) {
            out->error = std::current_exception();
          }
          // The frame holding `*out` may be gone once this is handed back: it is not touched
          // again. The work is released before the call counts as returned: whoever waits for no
          // call in flight may then destroy the io_context, and nothing here touches it again.
          if (inbox) {
            inbox->put(std::make_unique<Delivery<decltype(h), decltype(ex), decltype(work)>>(
                std::move(h), std::move(ex), std::move(work)));
          } else {
            boost::asio::post(ex, std::move(h));
            // A strand's executor holds on to its strand, which a service of the io_context owns:
            // it is let go while the work still keeps that io_context running.
            { [[maybe_unused]] const auto released = std::move(ex); }
            work.reset();
          }
          pool.call_returned();
        });
      },
      boost::asio::use_awaitable);
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

}  // namespace vokmar::runtime
