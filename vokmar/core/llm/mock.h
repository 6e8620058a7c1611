#pragma once
// A model client that calls nothing: every call answers at once with fixed sample content. Used
// for dry runs and tests.

#include "vokmar/core/llm/client.h"

namespace vokmar::core::llm {

class MockLLMClient final : public LLMClient {
 public:
  // Without tools: a JSON object text with a sample "subject", "body" and "queries". With tools:
  // one call of the first tool with sample research arguments.
  boost::asio::awaitable<ChatMessage> complete(ChatRequest request) override;
  // The sample reply text and the sample tool arguments.
  static const std::string& sample_text();
  static const boost::json::object& sample_tool_arguments();
};

}  // namespace vokmar::core::llm
