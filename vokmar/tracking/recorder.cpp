#include "vokmar/tracking/recorder.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vokmar/runtime/worker_pool.h"

namespace vokmar::tracking {

namespace asio = boost::asio;
using research::GroupedWriter;

namespace {

// The suspended caller of record(), resumed once.
struct Resumption {
  virtual ~Resumption() = default;
  virtual void resume() = 0;
};
template <class Handler>
struct ResumptionOf final : Resumption {
  explicit ResumptionOf(Handler h) : handler(std::move(h)) {}
  void resume() override { std::move(handler)(); }
  Handler handler;
};

// One recording waiting for its unit: the drain writes its piece, stores the outcome and posts
// the caller's resumption to the caller's own executor.
struct Waiter {
  Waiter(const asio::any_io_executor& e, GroupedWriter::Piece p, std::function<void()> c)
      : ex(e), piece(std::move(p)), committed(std::move(c)) {}
  asio::any_io_executor ex;
  GroupedWriter::Piece piece;
  std::function<void()> committed;
  std::exception_ptr error;
  std::unique_ptr<Resumption> resumption;
};

struct Gathered {
  std::mutex mu;
  std::vector<std::shared_ptr<Waiter>> waiting;
  bool draining = false;
};

Gathered& gathered() {
  static Gathered g;
  return g;
}

// Hands what was gathered to the pool, one unit at a time, until nothing waits.
asio::awaitable<void> drain() {
  Gathered& g = gathered();
  for (;;) {
    std::vector<std::shared_ptr<Waiter>> batch;
    {
      std::lock_guard lock(g.mu);
      if (g.waiting.empty()) {
        g.draining = false;
        co_return;
      }
      batch.swap(g.waiting);
    }
    std::vector<GroupedWriter::Piece> pieces;
    pieces.reserve(batch.size());
    for (const auto& w : batch) pieces.push_back(std::move(w->piece));
    std::vector<std::exception_ptr> errors;
    try {
      errors = co_await runtime::run_blocking([&pieces, &batch] {
        std::vector<std::exception_ptr> out = tracking_writer().write_all(pieces);
        out.resize(pieces.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
          if (out[i] || !batch[i]->committed) continue;
          try {
            batch[i]->committed();
          } catch (...) {
            // What follows a commit never undoes it: the recording stands.
          }
        }
        return out;
      });
    } catch (...) {
      errors.assign(batch.size(), std::current_exception());
    }
    errors.resize(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch[i]->error = errors[i];
      asio::post(batch[i]->ex, [r = std::move(batch[i]->resumption)] { r->resume(); });
    }
  }
}

}  // namespace

GroupedWriter& tracking_writer() {
  // A unit that cannot begin because the database stays locked fails all its recordings at once:
  // retrying each alone would hold every waiting request for one more busy timeout per piece.
  static GroupedWriter writer(true);
  return writer;
}

asio::awaitable<void> record(GroupedWriter::Piece piece, std::function<void()> committed) {
  const auto ex = co_await asio::this_coro::executor;
  auto mine = std::make_shared<Waiter>(ex, std::move(piece), std::move(committed));
  // Gathered once the caller is suspended: its resumption is in place before any drain sees it.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&mine, &ex](auto handler) {
        mine->resumption = std::make_unique<ResumptionOf<decltype(handler)>>(std::move(handler));
        bool start = false;
        {
          Gathered& g = gathered();
          std::lock_guard lock(g.mu);
          g.waiting.push_back(mine);
          if (!g.draining) start = g.draining = true;
        }
        if (start) asio::co_spawn(ex, drain(), asio::detached);
      },
      asio::use_awaitable);
  if (mine->error) std::rethrow_exception(mine->error);
}

}  // namespace vokmar::tracking
