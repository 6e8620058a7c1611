/*
 * Turns a ChatRequest into the JSON body of a call, and the JSON of the answer back into a
 * ChatMessage. On the way out, chat_request_body passes each tool definition through
 * function_tool, and bad input is a ValueError. On the way back, parse_chat_completion reads the
 * first choice; an answer without choices goes to no_usable_choices, where the error code picks
 * the exception type. Tool arguments stay text until tool_call_arguments parses them. No state is
 * kept between calls.
 */
#include "vokmar/core/llm/protocol.h"

#include "vokmar/core/errors.h"
#include "vokmar/core/llm/errors.h"

namespace vokmar::core::llm {

namespace json = boost::json;

namespace {

// `error.code` of an answer: an integer, or the text of one; none otherwise.
std::optional<std::int64_t> error_code(const json::object& doc) {
  const json::value* err = doc.if_contains("error");
  if (!err || !err->is_object()) return std::nullopt;
  const json::value* code = err->as_object().if_contains("code");
  if (!code) return std::nullopt;
  if (code->is_int64()) return code->as_int64();
  // The bound keeps the cast in range; a larger unsigned code counts as no code at all.
  if (code->is_uint64() && code->as_uint64() < 1000000) return static_cast<std::int64_t>(code->as_uint64());
  if (code->is_string()) {
    std::string_view s = code->as_string();
    // Nine digits at most keep n below 10^9, so the sum cannot overflow. "502" grows as 5, 50,
    // 502, while "-1" or "5xx" gives none.
    if (s.empty() || s.size() > 9) return std::nullopt;
    std::int64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return std::nullopt;
}

// Does not return on any path. parse_chat_completion relies on that, since it reads the first
// choice right after the call.
[[noreturn]] void no_usable_choices(const json::object& doc) {
  auto code = error_code(doc);
  if (code && is_transient_error_code(*code))
    throw LLMTransientError("Model answer without choices (provider error code " + std::to_string(*code) +
                            ")");
  throw LLMResponseError(code ? "Model answer without usable choices (provider error code " +
                                    std::to_string(*code) + ")"
                              : std::string("Model answer without usable choices"));
}

// A null pointer and a value of another type both give "", so callers can pass the result of
// if_contains() straight in.
std::string text_of(const json::value* v) {
  if (v && v->is_string()) return std::string(v->as_string());
  return {};
}

}  // namespace

json::object function_tool(const json::object& definition) {
  const json::value* name = definition.if_contains("name");
  if (!name || !name->is_string()) throw ValueError("tool definition without a name");
  json::object function;
  function["name"] = name->as_string();
  const json::value* description = definition.if_contains("description");
  function["description"] =
      description && description->is_string() ? description->as_string() : json::string();
  const json::value* schema = definition.if_contains("input_schema");
  // A null schema counts as absent and becomes {}; any other value is copied as it stands, without
  // a check of its type.
  function["parameters"] = schema && !schema->is_null() ? *schema : json::value(json::object());
  json::object tool;
  tool["type"] = "function";
  tool["function"] = std::move(function);
  return tool;
}

json::object chat_request_body(const ChatRequest& request, std::string_view model) {
  json::object body;
  // Boost.JSON objects keep insertion order, so the order of these assignments is the order of the
  // members in the serialized body.
  body["model"] = model;
  json::array messages;
  // A request without system text is the one user message.
  if (!request.system.empty()) messages.push_back(json::object{{"role", "system"}, {"content", request.system}});
  messages.push_back(json::object{{"role", "user"}, {"content", request.user}});
  body["messages"] = std::move(messages);
  body["max_tokens"] = request.max_tokens;
  if (request.tools) {
    json::array tools;
    for (const json::value& def : *request.tools) {
      if (!def.is_object()) throw ValueError("tool definition is not an object");
      tools.push_back(function_tool(def.as_object()));
    }
    body["tools"] = std::move(tools);
    body["tool_choice"] = "auto";
  }
  if (request.reasoning_effort) {
    const std::string& e = *request.reasoning_effort;
    if (e != "low" && e != "medium" && e != "high")
      throw ValueError("reasoning_effort must be low, medium or high");
    body["reasoning_effort"] = e;
  }
  return body;
}

bool is_transient_error_code(std::int64_t code) noexcept {
  switch (code) {
    case 408:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return false;
  }
}

ChatMessage parse_chat_completion(std::string_view body) {
  boost::system::error_code ec;
  json::value doc = json::parse(body, ec);
  if (ec || !doc.is_object()) throw LLMResponseError("Model answer is not a JSON object");
  const json::object& root = doc.as_object();
  const json::value* choices = root.if_contains("choices");
  // The tests run left to right, so as_array() is reached only for an array. Missing, null and
  // empty choices all take the same way out.
  if (!choices || !choices->is_array() || choices->as_array().empty()) no_usable_choices(root);
  const json::value& first = choices->as_array().front();
  const json::value* message = first.is_object() ? first.as_object().if_contains("message") : nullptr;
  if (!message || !message->is_object()) throw LLMResponseError("Model answer: choice without a message");
  const json::object& msg = message->as_object();

  ChatMessage out;
  out.content = text_of(msg.if_contains("content"));
  if (const json::value* calls = msg.if_contains("tool_calls"); calls && calls->is_array()) {
    for (const json::value& c : calls->as_array()) {
      // A malformed entry is skipped, so the text and the other tool calls of the answer are still
      // returned.
      if (!c.is_object()) continue;
      const json::object& call = c.as_object();
      const json::value* fn = call.if_contains("function");
      if (!fn || !fn->is_object()) continue;
      ToolCall tc;
      tc.id = text_of(call.if_contains("id"));
      tc.name = text_of(fn->as_object().if_contains("name"));
      const json::value* args = fn->as_object().if_contains("arguments");
      // Text is kept as written and any other value is serialized, so {"b":2} sent as an object
      // becomes the text {"b":2}. Absent or null arguments leave "", which tool_call_arguments
      // later refuses as invalid JSON.
      if (args && args->is_string())
        tc.arguments = std::string(args->as_string());
      else if (args && !args->is_null())
        tc.arguments = json::serialize(*args);
      out.tool_calls.push_back(std::move(tc));
    }
  }
  return out;
}

json::object tool_call_arguments(const ToolCall& call) {
  boost::system::error_code ec;
  json::value v = json::parse(call.arguments, ec);
  if (ec) throw ValueError("Tool call arguments of '" + call.name + "' are not valid JSON");
  if (!v.is_object()) throw ValueError("Tool call arguments of '" + call.name + "' are not a JSON object");
  return std::move(v.as_object());
}

}  // namespace vokmar::core::llm
