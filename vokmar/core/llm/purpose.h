#pragma once
// Purpose tags of model calls. The gateway route sends the tag with each call; the direct route
// does not send it.

#include <string_view>

namespace vokmar::core::llm {

// First draft of a prospect.
inline constexpr std::string_view PURPOSE_INITIAL = "initial_generation";
// Draft regenerated from the review queue.
inline constexpr std::string_view PURPOSE_REGENERATION = "regeneration";
// Research, the assistant chats, the offer-relevance judge and the scout's queries.
inline constexpr std::string_view PURPOSE_RESEARCH = "research";

}  // namespace vokmar::core::llm
