#pragma once
// A model client for tests: each call takes the next scripted step (a reply text or a thrown
// error) and records the request it was given. Runs coroutines to completion on a local
// io_context.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_coroutine.h"
#include "vokmar/core/llm/client.h"

namespace vokmar::testing {

class ScriptedLLMClient final : public core::llm::LLMClient {
 public:
  std::deque<std::function<std::string()>> script;
  std::vector<core::llm::ChatRequest> requests;

  boost::asio::awaitable<core::llm::ChatMessage> complete(core::llm::ChatRequest request) override {
    requests.push_back(std::move(request));
    if (script.empty()) throw std::runtime_error("unexpected model call");
    auto next = std::move(script.front());
    script.pop_front();
    co_return core::llm::ChatMessage{next(), {}};
  }

  ScriptedLLMClient& answer(std::string reply) {
    script.push_back([reply = std::move(reply)] { return reply; });
    return *this;
  }
  template <class E>
  ScriptedLLMClient& fail(E error) {
    script.push_back([error = std::move(error)]() -> std::string { throw error; });
    return *this;
  }
};

}  // namespace vokmar::testing
