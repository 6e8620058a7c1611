/*
 * Trims a submitted term, rejects a blank or already stored one by throwing, and cleans the stored
 * list for the tokenizer. check_not_stored compares the new term as it is given, so
 * trimmed_new_term has to run first.
 */
#include "vokmar/core/privacy/terms.h"

#include "vokmar/core/text/text.h"

namespace vokmar::core::privacy {

std::string duplicate_term_detail(std::string_view term) {
  std::string out = "Il termine '";
  out += term;
  out += "' è già presente";
  return out;
}

std::string trimmed_new_term(std::string_view term) {
  std::string_view trimmed = text::strip(term);
  if (trimmed.empty()) throw EmptyPrivacyTermError(std::string(EMPTY_TERM_DETAIL));
  // The copy lets the result outlive the caller's buffer, which a view would not.
  return std::string(trimmed);
}

void check_not_stored(std::string_view trimmed_term, const std::vector<std::string>& stored_terms) {
  // Lowered once, since the same key serves the whole loop.
  std::string lowered = text::lower(trimmed_term);
  for (const std::string& stored : stored_terms) {
    if (text::lower(stored) == lowered) throw DuplicatePrivacyTermError(duplicate_term_detail(trimmed_term));
  }
}

std::vector<std::string> custom_terms_from_stored(const std::vector<std::string>& stored_terms) {
  std::vector<std::string> terms;
  terms.reserve(stored_terms.size());
  for (const std::string& stored : stored_terms) {
    std::string_view trimmed = text::strip(stored);
    if (!trimmed.empty()) terms.emplace_back(trimmed);
  }
  return terms;
}

}  // namespace vokmar::core::privacy
