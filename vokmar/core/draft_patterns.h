#pragma once
// The regular expressions of the draft hard rules and lints, written as Python writes them and
// compiled once per process (on first use) with the project's PCRE2 wrapper. Matching is
// thread-safe; every match runs under the wrapper's limits.

#include <functional>
#include <string_view>

#include "vokmar/core/regex.h"

namespace vokmar::core::draft_validation {

// Hard rules of a draft.
const regex::Regex& forbidden_re();       // the stock phrases, case-insensitive
const regex::Regex& em_dash_re();         // U+2014 alone
const regex::Regex& bullet_re();          // a bullet line, multi-line
const regex::Regex& sentence_start_re();  // sentence end, white space, lower-case letter

// Prose normalisation and the closing lint.
const regex::Regex& unicode_space_re();         // white space other than space, tab and LF
const regex::Regex& structured_span_re();       // web and e-mail addresses
// The same without its e-mail alternative, which needs an "@": on a text without one it finds
// exactly the same matches, without trying a 64-character stretch at every position.
const regex::Regex& structured_span_without_email_re();
const regex::Regex& opening_re();               // a greeting at the start of a line
const regex::Regex& signoff_re();               // the twelve sign-off formulas
const regex::Regex& waiting_first_person_re();  // "resto in attesa" ...
const regex::Regex& waiting_ambiguous_re();     // "in attesa di" opening a line
const regex::Regex& invite_re();                // "non esiti a contattarmi" ...
const regex::Regex& thanks_re();                // a thanks that is not a causal "grazie a"
const regex::Regex& conjunction_re();           // "e" / "ed" as whole words
const regex::Regex& upper_word_re();            // a word of four or more capitals
const regex::Regex& word_char_re();             // one \w character

// Register markers.
const regex::Regex& informal_pronoun_re();
const regex::Regex& informal_verb_re();
const regex::Regex& informal_clitic_re();
const regex::Regex& formal_lei_re();
const regex::Regex& formal_pronoun_re();
const regex::Regex& formal_clitic_re();

// Runs `check_body`, which matches patterns against `subject`. When a match gives up at one of the
// wrapper's limits, logs a warning naming the check (and the subject's length, never its text) and
// returns false: the caller then treats the check as having found nothing.
bool within_limits(std::string_view check, std::string_view subject, const std::function<void()>& check_body);

}  // namespace vokmar::core::draft_validation
