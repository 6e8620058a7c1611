#pragma once
// The model client port. Callers (research, generation, the assistants, the scout) hold an
// `LLMClient` and call `generate` or `research`; an implementation only has to carry one chat
// completion (`complete`): over HTTP on the gateway or the direct route (vokmar/llm), or from
// fixed samples (MockLLMClient). An instance may be shared by the event loop and worker threads;
// it makes no retries of its own. Once the process is closing no call is made: `generate` and
// `research` end with the cancellation instead.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/protocol.h"
#include "vokmar/core/llm/purpose.h"

// g++ 12 reports -Wmismatched-new-delete for Asio's coroutine frames (a false report).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vokmar::core::llm {

struct GenerateOptions {
  std::optional<std::string> model;  // none: the configured generation model
  std::int64_t max_tokens = 1024;
  std::optional<std::string> reasoning_effort;  // "low", "medium", "high"
  std::optional<std::string> purpose;
  std::optional<std::string> unit_key;
};

// The research answered in text instead of calling the tool. The text of the error does not
// repeat the reply (texts of errors reach the log); `response_head` holds its first 200
// characters for a caller that shows it.
class ToolUseExpectedError : public ValueError {
 public:
  explicit ToolUseExpectedError(std::string response_head);
  const char* type_name() const noexcept override { return "ToolUseExpectedError"; }
  const std::string& response_head() const noexcept { return response_head_; }

 private:
  std::string response_head_;
};

class LLMClient {
 public:
  virtual ~LLMClient() = default;

  // One chat completion with `system` and `user` (an empty `system` sends the user message
  // alone); returns the text of the reply ("" when the model
  // gave none). Failures: the API family and LLMTransientError / LLMResponseError (llm_errors.h).
  boost::asio::awaitable<std::string> generate(std::string system, std::string user,
                                               GenerateOptions options = {});

  // One chat completion on the research model with at most 8192 output tokens, offering `tools`
  // (definitions {"name", "description", "input_schema"}) with automatic choice; returns the
  // arguments of the first tool call. A reply in text is a ToolUseExpectedError; arguments that
  // are not a JSON object are a ValueError; the other failures are those of `generate`.
  boost::asio::awaitable<boost::json::object> research(std::string system, std::string user,
                                                       boost::json::array tools,
                                                       std::string purpose = std::string(PURPOSE_RESEARCH));

  // Carries one call and returns the first choice's message.
  virtual boost::asio::awaitable<ChatMessage> complete(ChatRequest request) = 0;
};

}  // namespace vokmar::core::llm
