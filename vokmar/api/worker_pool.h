#pragma once
// The worker pool: plain route handlers and every blocking call (SQLite, files, libcurl, IMAP)
// run here, never on the event loop's thread. A coroutine on the loop hands a blocking call over
// with run_blocking and resumes on the loop with its result (or its exception).

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "vokmar/api/coro.h"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vokmar::api {

namespace asio = boost::asio;

// The process-wide pool, created on first use.
asio::thread_pool& worker_pool();
// Stops the pool after the work already queued and joins its threads (process shutdown).
void join_worker_pool();

// Runs `f` on the worker pool and resumes the calling coroutine on its own executor.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  co_return co_await asio::co_spawn(
      worker_pool(), [fn = std::move(f)]() mutable -> asio::awaitable<R> { co_return fn(); },
      asio::use_awaitable);
}

}  // namespace vokmar::api
