#pragma once
// The regular expressions of the draft hard rules and lints, written as Python writes them and
// compiled once per process (on first use) with the project's PCRE2 wrapper. Matching is
// thread-safe; every match runs under the wrapper's limits.

#include <functional>
#include <string_view>

#include "vokmar/core/text/regex.h"

namespace vokmar::core::drafts::validation {

// Hard rules of a draft.
const text::regex::Regex& forbidden_re();       // the stock phrases, case-insensitive
const text::regex::Regex& em_dash_re();         // U+2014 alone
const text::regex::Regex& bullet_re();          // a bullet line, multi-line
const text::regex::Regex& sentence_start_re();  // sentence end, white space, lower-case letter

// Prose normalisation and the closing lint.
const text::regex::Regex& unicode_space_re();    // white space other than space, tab and LF
const text::regex::Regex& structured_span_re();  // web and e-mail addresses
// The same without its e-mail alternative, which needs an "@": on a text without one it finds
// exactly the same matches, without trying a 64-character stretch at every position.
const text::regex::Regex& structured_span_without_email_re();
const text::regex::Regex& opening_re();               // a greeting at the start of a line
const text::regex::Regex& signoff_re();               // the twelve sign-off formulas
const text::regex::Regex& waiting_first_person_re();  // "resto in attesa" ...
const text::regex::Regex& waiting_ambiguous_re();     // "in attesa di" opening a line
const text::regex::Regex& invite_re();                // "non esiti a contattarmi" ...
const text::regex::Regex& thanks_re();                // a thanks that is not a causal "grazie a"
const text::regex::Regex& conjunction_re();           // "e" / "ed" as whole words
const text::regex::Regex& upper_word_re();            // a word of four or more capitals
const text::regex::Regex& word_char_re();             // one \w character

// Register markers.
const text::regex::Regex& informal_pronoun_re();
const text::regex::Regex& informal_verb_re();
const text::regex::Regex& informal_clitic_re();
const text::regex::Regex& formal_lei_re();
const text::regex::Regex& formal_pronoun_re();
const text::regex::Regex& formal_clitic_re();

// Runs `check_body`, which matches patterns against `subject`. When a match gives up at one of the
// wrapper's limits, logs a warning naming the check (and the subject's length, never its text) and
// returns false: the caller then treats the check as having found nothing.
bool within_limits(std::string_view check, std::string_view subject, const std::function<void()>& check_body);

}  // namespace vokmar::core::drafts::validation
