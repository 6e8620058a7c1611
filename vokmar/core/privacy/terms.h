#pragma once
// The installation's private terms: product names, prices, recurring names that the tokenizer
// replaces by custom placeholders. These are the rules on a term, apart from where terms are
// stored. Terms and labels are sensitive: they never go to the log.

#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/errors.h"

namespace vokmar::core::privacy {

inline constexpr std::string_view EMPTY_TERM_DETAIL = "Il termine da pseudonimizzare non può essere vuoto";
inline constexpr std::string_view TAG_NOT_FOUND_DETAIL = "Tag non trovato";

// A term that is empty once trimmed.
VOKMAR_DECLARE_ERROR(EmptyPrivacyTermError, ValueError);
// A term equal, once both are lower-cased, to a stored one.
VOKMAR_DECLARE_ERROR(DuplicatePrivacyTermError, ValueError);

// "Il termine '" + term + "' è già presente".
std::string duplicate_term_detail(std::string_view term);

// A term as submitted, trimmed; throws EmptyPrivacyTermError when nothing is left.
std::string trimmed_new_term(std::string_view term);

// Throws DuplicatePrivacyTermError (quoting `trimmed_term` as submitted) when a stored term
// equals it once both are lower-cased (Unicode lower-case mapping, nothing else normalised).
void check_not_stored(std::string_view trimmed_term, const std::vector<std::string>& stored_terms);

// The terms handed to the tokenizer: each stored term trimmed, blank ones left out, in the order
// given; duplicates are kept (the tokenizer skips them).
std::vector<std::string> custom_terms_from_stored(const std::vector<std::string>& stored_terms);

}  // namespace vokmar::core::privacy
