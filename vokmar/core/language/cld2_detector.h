#pragma once
// The text-language detector on the compact language detector library (CLD2).
//
// The library is deterministic, so the same text always gets the same answer without any seed.
// Its guesses become candidates as follows:
//   - probability = the language's share of the text the library could attribute to a language
//     (its percentage over the sum of the percentages of the up to three languages it names):
//     letters it leaves unattributed, such as a command name in Latin letters inside a Russian
//     sentence, lower no language's probability, while a text split between two languages does;
//   - an answer the library itself marks as not reliable counts as a text it cannot classify
//     (an exception), as does an unknown language: short or mixed texts give no guess rather
//     than a wrong one;
//   - the library's old codes become ISO 639-1 ("iw" -> "he", "jw" -> "jv"), codes are
//     lower-cased ("zh-Hant" -> "zh-hant"); Tagalog stays "tl".

#include "vokmar/core/language/detector.h"

namespace vokmar::core::language {

class Cld2LanguageDetector final : public TextLanguageDetector {
 public:
  std::vector<LanguageGuess> detect(std::string_view text) const override;
};

}  // namespace vokmar::core::language
