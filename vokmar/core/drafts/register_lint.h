#pragma once
// Register lint of an Italian body: reports a mix of the informal ("tu") and the courtesy ("Lei")
// register. Built for precision: positional guards against names, brands and placeholders, an
// allowlist of known names that works by position only, and a lone capitalised "La"/"Le" never
// being enough. Pure functions; positions are byte offsets into the normalised prose.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/drafts/validation.h"

namespace vokmar::core::drafts::validation {

// Characters after which a position opens a sentence: . ! ? … : ( " « “ -
inline constexpr std::u32string_view SENTENCE_BOUNDARY_CHARS = U".!?\u2026:(\"\u00AB\u201C-";

// Empty, or one "register_mixed" finding, for a body that holds both an informal marker and a
// courtesy marker that pass their guards. Runs only when `lang` lowered starts with "it" (an empty
// `lang` stands for none) and the body has at most MAX_LINT_BODY_CHARS code points. `known_names`
// (the prospect's, company's, campaign's and sender's names, the operator's private terms) protect
// the markers inside their own occurrences; entries shorter than three code points once stripped
// are ignored. Never throws.
std::vector<ValidationError> lint_register_consistency(std::string_view body, std::string_view lang = "it",
                                                       const std::vector<std::string>& known_names = {});

// Pieces of the lint, exposed for tests. `text` is the normalised prose.

// Whether `start` opens a sentence or a line: walking back over white space, a LF, the start of
// the text or one of SENTENCE_BOUNDARY_CHARS comes first.
bool is_sentence_initial(std::string_view text, std::size_t start);
// Whether the first character after `end` and its blanks (spaces, tabs) is anything other than a
// lower-case letter, a digit, a trailing mark (. , ; : ! ? ) » " '), a LF or the end of the text.
bool is_followed_by_capitalized_word(std::string_view text, std::size_t end);
// Whether a token starting with an upper-case letter and ending in a letter stands right before
// `start`, with only blanks between.
bool is_preceded_by_capitalized_word(std::string_view text, std::size_t start);

// The occurrences of the known names in the prose (overlapping ones included).
class NameSpans {
 public:
  NameSpans(std::string_view text, const std::vector<std::string>& known_names);
  // Whether [start, end) lies wholly within one occurrence.
  bool contains(std::size_t start, std::size_t end) const;
  const std::vector<std::pair<std::size_t, std::size_t>>& spans() const { return spans_; }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // sorted by start
  std::vector<std::size_t> max_end_;                        // largest end among spans_[0..i]
};

}  // namespace vokmar::core::drafts::validation
