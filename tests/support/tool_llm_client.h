#pragma once
// A model client for the research tests: each call takes the next scripted step (tool-call
// arguments, a reply in text, or a thrown error) and records the request.

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "vokmar/core/llm/client.h"

namespace vokmar::testing {

class ToolLLMClient final : public core::llm::LLMClient {
 public:
  std::deque<std::function<core::llm::ChatMessage()>> script;
  std::vector<core::llm::ChatRequest> requests;

  boost::asio::awaitable<core::llm::ChatMessage> complete(core::llm::ChatRequest request) override {
    requests.push_back(std::move(request));
    if (script.empty()) throw std::runtime_error("unexpected model call");
    auto next = std::move(script.front());
    script.pop_front();
    co_return next();
  }

  ToolLLMClient& tool(const boost::json::object& arguments) {
    std::string args = boost::json::serialize(arguments);
    script.push_back([args] { return core::llm::ChatMessage{"", {core::llm::ToolCall{"call_1", "save_research", args}}}; });
    return *this;
  }
  ToolLLMClient& text(std::string reply) {
    script.push_back([reply = std::move(reply)] { return core::llm::ChatMessage{reply, {}}; });
    return *this;
  }
  template <class E>
  ToolLLMClient& fail(E error) {
    script.push_back([error = std::move(error)]() -> core::llm::ChatMessage { throw error; });
    return *this;
  }
};

}  // namespace vokmar::testing
