#pragma once
// The threads IMAP work runs on, apart from the shared worker pool, so that a hung mail server
// cannot starve database and request work, and the lanes that keep one hung server from holding
// up anybody else's mail.
//
// Work is posted under a lane (one per mailbox and use: the mail client's calls of a mailbox, the
// reply checks of a mailbox). At most IMAP_LANE_WIDTH jobs of a lane run at once; its later jobs
// wait their turn, in order. The threads grow on demand up to IMAP_LANE_WIDTH times the lanes in
// use plus two, so a job whose lane has room never waits for a thread; idle threads leave after
// a while. A job posted with a budget (IMAP_OPERATION_BUDGET unless said otherwise) has that
// long from its posting, its wait for its turn included: no step of an IMAP connection it opens
// runs past that deadline (current_imap_deadline()). A job without one has its steps' own
// timeouts only.

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vokmar::net {

inline constexpr std::size_t IMAP_LANE_WIDTH = 2;
inline constexpr std::chrono::milliseconds IMAP_OPERATION_BUDGET{60000};

// A move-only job for the pool.
class ImapJob {
 public:
  template <class F>
  explicit ImapJob(F f) : impl_(std::make_unique<Model<F>>(std::move(f))) {}
  void operator()() { impl_->run(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F g) : f(std::move(g)) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Concept> impl_;
};

// Runs `job` on the pool in its lane's turn. An error escaping the job is dropped.
void post_imap(std::string lane, ImapJob job,
               std::optional<std::chrono::milliseconds> budget = IMAP_OPERATION_BUDGET);

// The deadline of the job the calling thread runs for the pool; none off the pool.
std::optional<std::chrono::steady_clock::time_point> current_imap_deadline();
// True on a thread running a job of the pool.
bool on_imap_pool();

// Runs `f` on the pool in `lane` and resumes the awaiting coroutine on its own executor with the
// result (or the exception). A caller that stops waiting leaves `f` to run to its end.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on_imap_pool(
    std::string lane, F f, std::optional<std::chrono::milliseconds> budget = IMAP_OPERATION_BUDGET) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>);
  struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
  };
  Outcome outcome;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&f, &outcome, &lane, budget](auto handler) {
        auto ex = boost::asio::get_associated_executor(handler);
        // Outstanding work of the awaiting loop until the result has been posted back.
        std::optional<decltype(boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked))>
            work(boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked));
        post_imap(std::move(lane), ImapJob([fn = std::move(f), h = std::move(handler), ex, work = std::move(work),
                                            out = &outcome]() mutable {
                    try {
                      out->value.emplace(fn());
                    } catch (...) {
                      out->error = std::current_exception();
                    }
                    // The frame holding `*out` may be gone once this is posted: it is not touched again.
                    boost::asio::post(ex, std::move(h));
                    work.reset();
                  }),
                  budget);
      },
      boost::asio::use_awaitable);
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(*outcome.value);
}

}  // namespace vokmar::net
