#pragma once
// Port of the statistical detector that names the language of a text. The language detection
// asks it about one text at a time; tests give it exact probabilities through a fake.

#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::language {

struct LanguageGuess {
  std::string code;    // lower-case ISO 639-1, possibly with a region after "-" ("zh-hant")
  double probability;  // 0.0 to 1.0
};

class TextLanguageDetector {
 public:
  virtual ~TextLanguageDetector() = default;
  // Candidate languages of the text, most probable first. May throw when the text cannot be
  // classified. Must answer the same for the same text and be safe to call from any thread.
  virtual std::vector<LanguageGuess> detect(std::string_view text) const = 0;
};

// The detector of this build (never null: the library detector is linked in).
const TextLanguageDetector* default_text_language_detector();

}  // namespace vokmar::core::language
