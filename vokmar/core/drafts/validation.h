#pragma once
// Hard rules of a generated outreach e-mail and the conservative repair of its sentence capitals.
// Pure functions over the subject and body texts (UTF-8; lengths and counts in code points).

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::drafts::validation {

// One finding of the hard rules or of a lint: a plain value, not an exception.
struct ValidationError {
  std::string field;    // "body" or "subject"
  std::string message;  // Italian, worded as a correction for the model
  std::string code;     // the rule that made the finding

  bool operator==(const ValidationError&) const = default;
};

// The stock phrases that give machine-written mail away, in the order the search tries them. They
// are pattern pieces, not escaped: the "." of the last one matches any apostrophe.
inline constexpr std::array<std::string_view, 8> FORBIDDEN_OPENERS = {
    "spero che questa email ti trovi bene",
    "mi permetto di contattarti",
    "in seguito alla nostra conoscenza",
    "permettimi di presentarmi",
    "mi presento",
    "le scrivo per presentarmi",
    "la contatto per",
    "non vedo l.ora di sentirci",
};

// Every finding of the hard rules, in rule order: em dash, bullet lines, stock phrase, body
// length, subject length, em dash in the subject, "!" in the subject. Empty when the draft passes.
// Never throws.
std::vector<ValidationError> validate_draft(std::string_view subject, std::string_view body);

// Raises the first letter of the text (after its leading white space) when it is lower case, and
// every letter a-z / U+00E0-U+00FD that follows ".", "!" or "?" and white space. Nothing is ever
// lowered and nothing else changes. Never throws.
std::string normalize_capitalization(std::string_view text);

// Number of words: maximal runs of non-white-space code points (len(text.split())).
std::size_t count_words(std::string_view text) noexcept;

}  // namespace vokmar::core::drafts::validation
