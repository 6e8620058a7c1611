#pragma once
// Decoding of HTML character references exactly as Python's html.unescape does it: the HTML
// standard's 2,231 named references (some also valid without the final ";", and a longer name
// that is not known falls back to its longest known prefix), decimal and hexadecimal references
// with the standard's replacement table (0x80-0x9F as windows-1252, 0 and surrogates and numbers
// above 0x10FFFF as U+FFFD, non-characters and most control codes dropped).

#include <cstddef>
#include <string>
#include <string_view>

namespace vokmar::core::text::html {

// The text with every character reference replaced. The input is UTF-8; invalid bytes pass
// through untouched.
std::string unescape(std::string_view text);

// The value of a named reference as the table spells it ("amp;", "amp", "nbsp;"), or nullptr.
const char* named_reference(std::string_view name) noexcept;

// --- tables (generated into html_entities_table.cpp) ---
struct NamedReference {
  const char* name;
  const char* value;  // UTF-8
};
struct NumericReplacement {
  char32_t number;
  const char* value;  // UTF-8
};
extern const NamedReference kNamedReferences[];
extern const std::size_t kNamedReferenceCount;
extern const NumericReplacement kNumericReplacements[];
extern const std::size_t kNumericReplacementCount;
extern const char32_t kDroppedCodePoints[];
extern const std::size_t kDroppedCodePointCount;

}  // namespace vokmar::core::text::html
