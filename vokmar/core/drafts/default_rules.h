#pragma once
// The built-in writing rules that every user starts with, in their fixed order. A rule's position
// in the list is the `sort_order` of the row seeded for it. The texts are instructions to the
// language model; no code reads their content.

#include <array>
#include <string_view>

namespace vokmar::core::drafts {

inline constexpr std::size_t DEFAULT_RULES_COUNT = 11;

extern const std::array<std::string_view, DEFAULT_RULES_COUNT> DEFAULT_RULES;

}  // namespace vokmar::core::drafts
