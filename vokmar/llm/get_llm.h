#pragma once
// The process-wide model client.

#include <memory>

#include "vokmar/core/llm/client.h"
#include "vokmar/llm/chat_client.h"

namespace vokmar::llm {

// mock false: the process-wide client, built from the current settings on first use (and after
// reset_llm) and shared by every caller; its route is fixed when it is built, the model names
// are read from the settings at each call. mock true: a new MockLLMClient on every call, which
// calls nothing; the held client is left alone.
std::shared_ptr<core::llm::LLMClient> get_llm(bool mock = false);

// Drops the held client (after a settings write): the next get_llm builds a new one.
void reset_llm();

// The account session registers how the gateway route reads its access token. Until then a
// gateway call fails with a session error asking the operator to log in.
void set_gateway_token_provider(TokenProvider provider);

}  // namespace vokmar::llm
