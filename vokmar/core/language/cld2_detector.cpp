/*
 * Turns the answer of CLD2 into a list of language codes with probabilities, most probable first.
 * The text is made valid UTF-8, classified in one call, and the languages named are rescaled so
 * that their probabilities add up to one. A text without a usable answer ends in an exception, not
 * in an empty list.
 */
#include "vokmar/core/language/cld2_detector.h"

// The library's public header uses FILE without including <cstdio>.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "vokmar/core/text/text.h"

namespace vokmar::core::language {
namespace {

std::string iso_code(CLD2::Language lang) {
  std::string code = CLD2::LanguageCode(lang);
  if (code == "iw") return "he";
  if (code == "jw") return "jv";
  for (char& c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return code;
}

bool is_language(CLD2::Language lang) {
  return lang != CLD2::UNKNOWN_LANGUAGE && lang != CLD2::TG_UNKNOWN_LANGUAGE;
}

}  // namespace

std::vector<LanguageGuess> Cld2LanguageDetector::detect(std::string_view text) const {
  // The library wants valid UTF-8 and an int length.
  std::string input = text::to_valid_utf8(text);
  if (input.size() > static_cast<std::size_t>(INT_MAX)) input.resize(static_cast<std::size_t>(INT_MAX));
  CLD2::Language language3[3];
  int percent3[3];
  double normalized_score3[3];
  int text_bytes = 0;
  bool is_reliable = false;
  int valid_prefix_bytes = 0;
  const CLD2::Language top = CLD2::ExtDetectLanguageSummaryCheckUTF8(
      input.data(), static_cast<int>(input.size()), /*is_plain_text=*/true, /*cld_hints=*/nullptr,
      /*flags=*/0, language3, percent3, normalized_score3, /*resultchunkvector=*/nullptr, &text_bytes,
      &is_reliable, &valid_prefix_bytes);
  if (top == CLD2::UNKNOWN_LANGUAGE || !is_reliable) {
    throw std::runtime_error("language not determined");
  }
  // Percentages are rescaled over the known languages only: 60 and 20 with the rest unknown give
  // 0.75 and 0.25.
  int known_percent = 0;
  for (int i = 0; i < 3; ++i) {
    if (is_language(language3[i]) && percent3[i] > 0) known_percent += percent3[i];
  }
  // Without this check, an answer naming no known language would leave the loop below with an
  // empty list instead of an exception.
  if (known_percent <= 0) throw std::runtime_error("language not determined");
  std::vector<LanguageGuess> guesses;
  for (int i = 0; i < 3; ++i) {
    if (!is_language(language3[i]) || percent3[i] <= 0) continue;
    guesses.push_back({iso_code(language3[i]), static_cast<double>(percent3[i]) / known_percent});
  }
  // Callers read the front element as the best guess; equal shares keep the library's order.
  std::stable_sort(guesses.begin(), guesses.end(), [](const LanguageGuess& a, const LanguageGuess& b) {
    return a.probability > b.probability;
  });
  return guesses;
}

// Built on the first call and shared by all later ones; the caller must not delete it.
const TextLanguageDetector* default_text_language_detector() {
  static const Cld2LanguageDetector detector;
  return &detector;
}

}  // namespace vokmar::core::language
