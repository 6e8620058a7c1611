#pragma once
// A soft check on the final, detokenized e-mail: the capitalised names in it that neither the
// token map's real values nor the allow-list explain, i.e. names, cities and companies the model
// may have made up. It blocks nothing; the caller decides what a non-empty list means.

#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/privacy/tokenizer.h"

namespace vokmar::core::privacy {

// Candidate names: a capitalised word of three or more letters (ASCII letters and à è é ì ò ù),
// optionally followed across white space by a second, title-case word.
inline constexpr std::string_view PROPER_NOUN_PATTERN =
    R"(\b[A-Z][a-zàèéìòùA-Z]{2,}(?:\s+[A-Z][a-zàèéìòù]{2,})?\b)";

// Suspect names, each as written at its first appearance, in order, once regardless of case.
std::vector<std::string> find_suspect_inventions(std::string_view text, const TokenizationContext& context,
                                                 const std::vector<std::string>& allowlist = {});

// True for the capitalised Italian words (greetings, closings, articles, months ...) that never
// count as names; compared exactly.
bool is_common_capitalized(std::string_view word);

}  // namespace vokmar::core::privacy
