/*
 * Holds the fixed table of selectable models and the text form of their EU availability flag. The
 * entries are constant string views over literals, so they can be read from any thread and never
 * expire.
 */
#include "vokmar/core/llm/models.h"

namespace vokmar::core::llm {

std::string_view bedrock_eu_value(BedrockEu value) noexcept {
  switch (value) {
    case BedrockEu::si: return "si";
    case BedrockEu::no: return "no";
    // Leaves the switch instead of returning, so a value outside the enum also reads as not yet
    // verified.
    case BedrockEu::da_verificare: break;
  }
  return "da-verificare";
}

// The size is part of the type and is repeated in the header, so adding a model means changing
// both, along with the count in the test.
const std::array<LlmModelOption, 7> LLM_MODEL_CATALOG = {{
    {"openai/gpt-oss-120b:free", "GPT-OSS 120B (gratuito)",
     "Predefinito: buon italiano, gratuito ma con limiti di richieste stretti.", BedrockEu::da_verificare},
    {"openai/gpt-oss-120b", "GPT-OSS 120B",
     "Stesso modello del predefinito senza i limiti del piano gratuito.", BedrockEu::da_verificare},
    {"openai/gpt-oss-20b", "GPT-OSS 20B", "Più veloce ed economico; testi meno curati.",
     BedrockEu::da_verificare},
    {"anthropic/claude-sonnet-4", "Claude Sonnet 4",
     "Prosa molto naturale e regole rispettate con cura; costo alto.", BedrockEu::si},
    {"anthropic/claude-3.5-haiku", "Claude 3.5 Haiku", "Rapido ed economico; personalizzazione più semplice.",
     BedrockEu::da_verificare},
    {"mistralai/mistral-medium-3", "Mistral Medium 3", "Buon italiano a costo contenuto.", BedrockEu::no},
    {"meta-llama/llama-3.3-70b-instruct", "Llama 3.3 70B Instruct",
     "Alternativa aperta; segue le istruzioni di formato meno fedelmente.", BedrockEu::da_verificare},
}};

}  // namespace vokmar::core::llm
