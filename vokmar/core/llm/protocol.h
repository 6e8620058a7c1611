#pragma once
// The chat-completions protocol spoken with the model service: the request body of one call and
// the reading of its answer. Pure functions; the client puts them on the wire.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

namespace vokmar::core::llm {

// Which configured model a call uses when it names none.
enum class ModelKind { generation, research };

// One chat completion: one system and one user message.
struct ChatRequest {
  std::string system;
  std::string user;
  std::optional<std::string> model;  // none: the configured model of `model_kind`
  ModelKind model_kind = ModelKind::generation;
  std::int64_t max_tokens = 1024;
  // Tool definitions, each {"name", "description", "input_schema"}; none: no tools.
  std::optional<boost::json::array> tools;
  std::optional<std::string> reasoning_effort;  // "low", "medium" or "high"
  std::optional<std::string> purpose;           // sent on the gateway route only
  std::optional<std::string> unit_key;          // sent on the gateway route only
};

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // the arguments as the model wrote them (JSON text)
};

// The message of the first choice of an answer.
struct ChatMessage {
  std::string content;  // "" when the model gave no text
  std::vector<ToolCall> tool_calls;
};

// The function-tool form of a tool definition: {"type": "function", "function": {"name",
// "description" ("" when absent), "parameters" (the input schema, {} when absent)}}. A definition
// without a text "name" is a ValueError.
boost::json::object function_tool(const boost::json::object& definition);

// The request body, members in this order: "model", "messages" (system, then user), "max_tokens",
// "tools" and "tool_choice" "auto" (only with tools), "reasoning_effort" (only when set). A
// reasoning effort other than "low", "medium" or "high" is a ValueError.
boost::json::object chat_request_body(const ChatRequest& request, std::string_view model);

// Error codes of an answer without choices that are worth another try.
bool is_transient_error_code(std::int64_t code) noexcept;

// Reads a 2xx answer body. An answer without usable choices raises LLMTransientError when its
// `error.code` is transient (408, 425, 429, 500, 502, 503, 504), else LLMResponseError; so does a
// body that is not a JSON object. A first choice without a message raises LLMResponseError.
ChatMessage parse_chat_completion(std::string_view body);

// The arguments of a tool call as a JSON object; ValueError when they are not valid JSON or not
// an object (the text of the error never repeats the arguments).
boost::json::object tool_call_arguments(const ToolCall& call);

}  // namespace vokmar::core::llm
