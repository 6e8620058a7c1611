#pragma once
// Where the results of the worker pool wait for the event loop that asked for them.
//
// A worker that posted a result straight into the loop's io_context would take the loop's own
// lock and, when the loop sleeps in the poller, make a system call to wake it while still holding
// that lock. On a busy machine the worker is often preempted right there, and the loop, woken by
// anything else meanwhile, then waits for that lock until the worker gets a processor again:
// stalls of tens of milliseconds for every connection. Here a worker only appends the result to
// this inbox under a lock of its own that no system call ever holds, and wakes the loop through an
// event descriptor after letting go of it; the loop takes the results out and resumes their
// callers itself.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace vokmar::runtime {

class ResultInbox final : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  // One result: deliver() runs on the loop, once.
  struct Item {
    virtual ~Item() = default;
    virtual void deliver() = 0;
  };

  explicit ResultInbox(boost::asio::execution_context& context);
  ~ResultInbox() override;

  // The inbox of the io_context that `executor` runs on, made on first use; none when it runs on
  // another kind of context.
  static ResultInbox* of(const boost::asio::any_io_executor& executor);

  // Called where the call is made, before its work is handed over: the loop then watches the
  // inbox until that call's result has been delivered.
  void call_started();
  // Called from any thread, once per started call.
  void put(std::unique_ptr<Item> item);

 private:
  void shutdown() override;
  // Waits for the next wake-up; with mu_ held.
  void watch_locked();
  void on_wake_up(const boost::system::error_code& ec);

  // The event descriptor, shared with the workers waking the loop: a worker may still be writing
  // to it after its result was delivered and the loop has gone.
  struct Signal {
    explicit Signal(int descriptor) : fd(descriptor) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    ~Signal();
    const int fd;
  };
  std::shared_ptr<const Signal> signal_;
  // A copy of it, which the loop waits on.
  boost::asio::posix::stream_descriptor wake_up_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Item>> items_;
  std::size_t in_flight_ = 0;
  bool watching_ = false;
  bool stopped_ = false;
};

}  // namespace vokmar::runtime
