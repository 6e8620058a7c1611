#pragma once
// The operator-facing reading of a failed model call: an HTTP status and an Italian message.

#include <exception>
#include <string>
#include <utility>

namespace vokmar::core::llm {

// By kind of failure (the texts differ between the gateway and the direct route):
// model or endpoint not found 502 gateway / 400 direct; credentials refused 401 / 400; rate
// limit 429 (on the gateway the text of rate_limit_user_message); provider server error 503;
// request refused 400; time-out 504; connection failure 502; another error of the API family, or
// an answer that cannot be read (LLMResponseError), 502 "Errore dal provider LLM: <text>"; anything
// else 500 "Errore interno: <text>". Never throws.
std::pair<int, std::string> humanize_llm_error(const std::exception& error);

}  // namespace vokmar::core::llm
