/*
 * Builds the request for a text generation or a tool-using research call, hands it to the virtual
 * complete and turns the returned message into the result. Both methods check for closing just
 * before that call. Generation takes over the caller's options; research leaves model, effort and
 * unit key unset and fails unless the reply holds a tool call.
 */
#include "vokmar/core/llm/client.h"

#include "vokmar/core/closing.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::llm {

namespace json = boost::json;

// The base class is constructed first, so the length is read before the text is moved into the
// member. Only that count enters the error text.
ToolUseExpectedError::ToolUseExpectedError(std::string response_head)
    : ValueError(
          "Research expected dict (tool use), got str. Verifica che il modello supporti tool use. Response: "
          "<testo di " +
          std::to_string(text::length(response_head)) + " caratteri non riportato>"),
      response_head_(std::move(response_head)) {}

// Parameters are taken by value so that they live in the coroutine frame: the body runs only once
// awaited, when the caller's own strings may be gone.
boost::asio::awaitable<std::string> LLMClient::generate(std::string system, std::string user,
                                                        GenerateOptions options) {
  ChatRequest request;
  request.system = std::move(system);
  request.user = std::move(user);
  request.model = std::move(options.model);
  request.model_kind = ModelKind::generation;
  request.max_tokens = options.max_tokens;
  request.reasoning_effort = std::move(options.reasoning_effort);
  request.purpose = std::move(options.purpose);
  request.unit_key = std::move(options.unit_key);
  refuse_when_closing();
  auto call = complete(std::move(request));
  ChatMessage message = co_await std::move(call);
  co_return std::move(message.content);
}

boost::asio::awaitable<json::object> LLMClient::research(std::string system, std::string user,
                                                         json::array tools, std::string purpose) {
  ChatRequest request;
  request.system = std::move(system);
  request.user = std::move(user);
  request.model_kind = ModelKind::research;
  request.max_tokens = 8192;
  request.tools = std::move(tools);
  request.purpose = std::move(purpose);
  refuse_when_closing();
  auto call = complete(std::move(request));
  ChatMessage message = co_await std::move(call);
  if (message.tool_calls.empty()) throw ToolUseExpectedError(std::string(text::head(message.content, 200)));
  // Further tool calls in the same reply are ignored.
  co_return tool_call_arguments(message.tool_calls.front());
}

}  // namespace vokmar::core::llm
