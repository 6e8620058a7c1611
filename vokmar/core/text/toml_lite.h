#pragma once
// Reads one key of one table from a small TOML document (the project manifest). Supports the
// subset a manifest uses: [table] headers, comments, key = "string" | 'string' | number | bool.
// Any line outside that subset makes the document invalid.

#include <optional>
#include <string>
#include <string_view>

namespace vokmar::core::text {

// The value's text form, or none when the document is invalid or the key is missing.
std::optional<std::string> toml_lite_get(std::string_view document, std::string_view table,
                                         std::string_view key);

}  // namespace vokmar::core::text
