// Reading the model's answers: the chat-completion envelope with its tool calls, and the reply
// texts (reasoning blocks, fences, the first JSON object) of drafts, offer relevance and research,
// and the research chat's reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>

#include "vokmar/core/drafts/reply.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/protocol.h"
#include "vokmar/core/drafts/offer_relevance.h"
#include "vokmar/core/research/chat_context.h"
#include "vokmar/core/research/coercion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    llm::ChatMessage m = llm::parse_chat_completion(text);
    for (const llm::ToolCall& call : m.tool_calls) {
      try {
        boost::json::object args = llm::tool_call_arguments(call);
        (void)research::coerce_score(research::field_or_null(args, "score"));
        (void)research::coerce_flags(research::field_or_null(args, "reliability_flags"));
        (void)research::coerce_inferred_facts(research::field_or_null(args, "inferred_facts"));
        (void)research::coerce_candidates(research::field_or_null(args, "candidates"));
      } catch (const ValueError&) {
      }
    }
  } catch (const Error&) {
    // LLMResponseError / LLMTransientError for an unusable answer.
  }

  (void)drafts::generation::remove_reasoning_blocks(text);
  (void)drafts::generation::first_fenced_block(text);
  (void)drafts::generation::raw_shape(text);
  if (auto object = drafts::generation::extract_json_object(text)) {
    if (object->front() != '{' || object->back() != '}') __builtin_trap();
  }
  (void)drafts::generation::parse_draft_reply(text);
  (void)drafts::generation::read_offer_relevance_reply(text);

  const boost::json::object chat = research::chat_answer(text);
  if (chat.at("answer").as_string().empty()) __builtin_trap();
  return 0;
}
