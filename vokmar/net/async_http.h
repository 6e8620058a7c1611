#pragma once
// Coroutine form of the outgoing HTTP client: the calling coroutine resumes on its own executor
// with the answer (or the exception), so the event loop never waits for the network. The libcurl
// client waits on its transfer driver's thread; other transports run `send` on the worker pool.

#include <memory>
#include <utility>

#include "vokmar/runtime/coro.h"
#include "vokmar/net/http_client.h"

namespace vokmar::net {

// The transport is kept alive until the exchange ends. (The call is built as a named object
// before the co_await: g++ 12 mishandles temporaries inside co_await expressions.)
inline boost::asio::awaitable<HttpResponse> async_send(std::shared_ptr<HttpTransport> transport,
                                                       HttpRequest request) {
  auto exchange = transport->send_async(std::move(request));
  HttpResponse response = co_await std::move(exchange);
  co_return response;
}

}  // namespace vokmar::net
