#pragma once
// Names of the headers that tag requests to the maker's AI gateway (model calls and web search).

#include <string_view>

namespace vokmar::core::llm {

// The purpose tag of the call ("initial_generation", "regeneration", "research").
inline constexpr std::string_view GATEWAY_PURPOSE_HEADER = "X-Vokmar-Purpose";
// The unit of work the call belongs to (record ids only, never personal data).
inline constexpr std::string_view GATEWAY_UNIT_KEY_HEADER = "X-Vokmar-Unit-Key";

}  // namespace vokmar::core::llm
