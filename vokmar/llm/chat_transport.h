#pragma once
// What the model client needs of the network: post one request and get the answer back, without
// blocking the event loop, within the call's deadline. The transport of the running system is the
// shared outgoing HTTP client; tests put a fake behind the same interface.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/llm/route.h"
#include "vokmar/net/http_client.h"

namespace vokmar::llm {

struct ChatHttpResponse {
  long status = 0;
  HeaderList headers;
  std::string body;
  // The first header of that name (names compare without regard to case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// The exchange failed: no connection, or no answer within the deadline (`timed_out`).
class ChatTransportError : public core::Error {
 public:
  ChatTransportError(std::string description, bool timed_out)
      : core::Error(std::move(description)), timed_out_(timed_out) {}
  const char* type_name() const noexcept override { return "ChatTransportError"; }
  bool timed_out() const noexcept { return timed_out_; }

 private:
  bool timed_out_;
};

class ChatTransport {
 public:
  virtual ~ChatTransport() = default;
  // POSTs the call. Any status is an answer; a failed exchange is a ChatTransportError.
  virtual boost::asio::awaitable<ChatHttpResponse> post(ChatHttpCall call) = 0;
};

// The transport over the shared outgoing HTTP client: the exchange runs on the worker pool.
std::shared_ptr<ChatTransport> net_chat_transport(std::shared_ptr<net::HttpTransport> http);

// True when credentials may be sent to `url`: https, or http to a loopback host (localhost,
// 127.0.0.0/8, ::1).
bool is_credential_safe_url(std::string_view url);

}  // namespace vokmar::llm
