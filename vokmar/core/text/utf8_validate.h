#pragma once
// Strict UTF-8 validation (as a strict decoder sees it: no overlong forms, no surrogates,
// nothing above U+10FFFF).

#include <cstddef>
#include <optional>
#include <string_view>

namespace vokmar::core::text {

// Offset of the first byte that does not start a valid sequence, or nullopt when `s` is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view s) noexcept;
inline bool is_valid_utf8(std::string_view s) noexcept { return !first_invalid_utf8(s).has_value(); }

}  // namespace vokmar::core::text
