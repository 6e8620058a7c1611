#pragma once
// Puts the real values back into text the language model wrote with placeholders, and refuses a
// result that still holds placeholder-shaped text.

#include <string>
#include <string_view>

#include "vokmar/core/privacy/tokenizer.h"

namespace vokmar::core::privacy {

class Detokenizer {
 public:
  // Replaces every occurrence of each placeholder of the context's token map (in map order,
  // exact and literal) by its value. Throws TokenLeakError listing the distinct leftover
  // placeholder-shaped texts in ascending code-point order.
  std::string detokenize(std::string_view text, const TokenizationContext& context) const;
};

// The message of the leak error for the given leftovers (already distinct and sorted).
std::string token_leak_message(const std::vector<std::string>& leftovers);

}  // namespace vokmar::core::privacy
