/*
 * Joins a fixed Italian opening with an ending chosen by whether a wait is present, not by its
 * value.
 */
#include "vokmar/core/llm/rate_limit_message.h"

namespace vokmar::core::llm {

std::string rate_limit_user_message(std::optional<std::int64_t> retry_after) {
  std::string text = "Troppe richieste verso il servizio AI in questo momento. ";
  if (!retry_after) return text + "Riprova tra poco.";
  return text + "Riprova tra " + std::to_string(*retry_after) + " secondi.";
}

}  // namespace vokmar::core::llm
