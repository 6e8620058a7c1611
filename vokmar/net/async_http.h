#pragma once
// Coroutine form of the outgoing HTTP client: the blocking exchange runs on the worker pool and
// the calling coroutine resumes on its own executor with the answer (or the exception), so the
// event loop never waits for the network.

#include <memory>
#include <utility>

#include "vokmar/http/coro.h"
#include "vokmar/http/worker_pool.h"
#include "vokmar/net/http_client.h"

namespace vokmar::net {

// The transport is kept alive until the exchange ends. (The exchange is built as a named object
// before the co_await: g++ 12 mishandles temporaries inside co_await expressions.)
inline boost::asio::awaitable<HttpResponse> async_send(std::shared_ptr<HttpTransport> transport,
                                                       HttpRequest request) {
  auto exchange = [transport = std::move(transport), request = std::move(request)] { return transport->send(request); };
  HttpResponse response = co_await http::run_blocking(std::move(exchange));
  co_return response;
}

}  // namespace vokmar::net
