#pragma once
// Full Unicode case folding, as str.casefold does it: for caseless comparison of texts.

#include <string>
#include <string_view>

namespace vokmar::core::text {

// The full case folding of UTF-8 text ("ß" gives "ss", "ﬁ" gives "fi", "Σ" and "ς" both give
// "σ"). Invalid UTF-8 sequences become U+FFFD.
std::string casefold(std::string_view s);

}  // namespace vokmar::core::text
