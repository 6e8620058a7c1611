#pragma once
// The models that a developer build may select for draft generation.

#include <array>
#include <string_view>

namespace vokmar::core::llm {

// Whether the model is also offered by the production model service in its EU region.
enum class BedrockEu { si, no, da_verificare };

// "si", "no", "da-verificare".
std::string_view bedrock_eu_value(BedrockEu value) noexcept;

struct LlmModelOption {
  std::string_view model_id;  // the provider's id, written into LLM_MODEL_GENERATION when selected
  std::string_view label;
  std::string_view note;  // one-line comparison note
  BedrockEu bedrock_eu;
};

extern const std::array<LlmModelOption, 7> LLM_MODEL_CATALOG;

}  // namespace vokmar::core::llm
