#pragma once
// The model client over HTTP: one chat completion per call on the route fixed at construction,
// through a ChatTransport. The exchange (and reading the session token) runs on
// the worker pool, so the event loop never waits; each call has one 60 s deadline and no retry.
// The instance holds nothing mutable: the event loop and worker threads may share it.
// Nothing of a prompt or a reply is logged here.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "vokmar/core/llm/client.h"
#include "vokmar/llm/chat_transport.h"
#include "vokmar/llm/route.h"

namespace vokmar::llm {

inline constexpr std::chrono::seconds CALL_DEADLINE{60};

// The configured model names, read at every call.
struct ModelNames {
  std::string generation;
  std::string research;
};
using ModelNamesProvider = std::function<ModelNames()>;
// The account session's access token. Blocking (it may refresh the session over the network);
// called on a worker thread, once per gateway call.
using TokenProvider = std::function<std::string()>;

class HttpLLMClient final : public core::llm::LLMClient {
 public:
  HttpLLMClient(ChatRoute route, ModelNamesProvider models, TokenProvider token,
                std::shared_ptr<ChatTransport> transport);

  // Credentials go only to https or to a loopback http address (InsecureEndpointError, nothing
  // sent). A failed exchange is APITimeoutError or APIConnectionError; a status outside 200-299
  // the status error (RateLimitError for 429); a 2xx answer is read by parse_chat_completion.
  boost::asio::awaitable<core::llm::ChatMessage> complete(core::llm::ChatRequest request) override;

  const ChatRoute& route() const { return route_; }

 private:
  const ChatRoute route_;
  const ModelNamesProvider models_;
  const TokenProvider token_;
  const std::shared_ptr<ChatTransport> transport_;
};

// The transport of model calls of the running system: the shared outgoing HTTP client with one
// deadline of CALL_DEADLINE for the whole exchange.
std::shared_ptr<ChatTransport> chat_transport();

}  // namespace vokmar::llm
