#pragma once
// The one placeholder syntax of the system: "{{" + name + "}}". Base names stand for the data of
// the prospect (P_), the campaign (C_) and the sender's own company (S_); custom names X1, X2, ...
// stand for the operators' private terms, numbered afresh at every tokenization.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "vokmar/core/text/regex.h"

namespace vokmar::core::privacy {

inline constexpr std::string_view CATALOG_VERSION = "1";

inline constexpr std::array<std::string_view, 13> BASE_PLACEHOLDERS = {
    "P_FIRST",    "P_LAST",     "P_FULL",  "P_COMPANY", "P_ROLE",   "P_EMAIL",   "P_DOMAIN",
    "P_INDUSTRY", "C_CAMPAIGN", "C_EVENT", "S_COMPANY", "S_DOMAIN", "S_TAGLINE",
};

// Any text of placeholder shape: two "{", 1 to 40 characters that are not braces, two "}".
inline constexpr std::string_view ANY_PLACEHOLDER_PATTERN = R"(\{\{[^{}]{1,40}\}\})";
// ANY_PLACEHOLDER_PATTERN compiled once, without flags.
const text::regex::Regex& any_placeholder_re();

// "{{" + name + "}}"; the name is used as given.
std::string wrap(std::string_view name);
// "{{X" + index + "}}" (indexes count from 1).
std::string custom_token(std::size_t index);

}  // namespace vokmar::core::privacy
