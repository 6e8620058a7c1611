#pragma once
// The operator-facing text shown when the AI service refuses a call for a rate limit.

#include <cstdint>
#include <optional>
#include <string>

namespace vokmar::core::llm {

// "Troppe richieste verso il servizio AI in questo momento. " followed by "Riprova tra poco."
// without a wait, or by "Riprova tra <n> secondi." with one (0 included).
std::string rate_limit_user_message(std::optional<std::int64_t> retry_after);

}  // namespace vokmar::core::llm
