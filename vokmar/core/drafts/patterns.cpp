/*
 * Holds the patterns that the draft checks share, and a guard for running them. Each accessor
 * builds its expression on the first call and then returns the same object, so callers can keep
 * the reference and pay for compilation once. The guard runs a caller's check and turns an
 * exceeded match limit into a logged false, so that one costly text does not end the whole
 * validation.
 */
#include "vokmar/core/drafts/patterns.h"

#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::validation {

using text::regex::Regex;

// The local static is initialised once even when several threads call at the same time. An
// exception from building the expression would therefore appear at the first use, not at program
// start.
#define VOKMAR_DRAFT_PATTERN(name, pattern, flags) \
  const Regex& name() {                            \
    static const Regex re(pattern, flags);         \
    return re;                                     \
  }

// Case matters in the formal markers: "contattarLa" addresses the reader, "contattarla" does not,
// so ignoring case there would mix up the two. The Unicode space class is a double negative: white
// space, minus space, tab and LF, so a carriage return matches. For thanks, "grazie al team" is
// refused by the lookahead, while "grazie e a presto" counts, because "e" may not be one of the
// skipped words. Capitals need four letters, so a three-letter acronym passes unnoticed.
VOKMAR_DRAFT_PATTERN(forbidden_re,
                     "spero che questa email ti trovi bene|mi permetto di contattarti"
                     "|in seguito alla nostra conoscenza|permettimi di presentarmi|mi presento"
                     "|le scrivo per presentarmi|la contatto per|non vedo l.ora di sentirci",
                     text::regex::kIgnoreCase)
VOKMAR_DRAFT_PATTERN(em_dash_re, "\u2014", text::regex::kNone)
VOKMAR_DRAFT_PATTERN(bullet_re, R"(^[\s]*[•\-\*\+]\s)", text::regex::kMultiline)
VOKMAR_DRAFT_PATTERN(sentence_start_re, R"(([.!?])(\s+)([a-zà-ý]))", text::regex::kNone)

VOKMAR_DRAFT_PATTERN(unicode_space_re, R"([^\S \t\n])", text::regex::kNone)
VOKMAR_DRAFT_PATTERN(structured_span_re, R"((?:https?://\S+|www\.\S+|[^\s@]{1,64}@[^\s@]{1,255}))",
                     text::regex::kIgnoreCase)
VOKMAR_DRAFT_PATTERN(structured_span_without_email_re, R"((?:https?://\S+|www\.\S+))",
                     text::regex::kIgnoreCase)
VOKMAR_DRAFT_PATTERN(opening_re, R"(^(ciao|buongiorno|buon pomeriggio|buonasera|salve|gentile|car[oa])\b)",
                     text::regex::kIgnoreCase)
VOKMAR_DRAFT_PATTERN(signoff_re,
                     R"(\b(cordiali saluti|distinti saluti|cari saluti|saluti cordiali|un caro saluto)"
                     R"(|un cordiale saluto|un saluto|a presto|buona giornata|buona serata)"
                     R"(|buon proseguimento|buona continuazione)\b)",
                     text::regex::kIgnoreCase)
VOKMAR_DRAFT_PATTERN(waiting_first_person_re,
                     R"(\b(resto in attesa|rimango in attesa|resto a disposizione|rimango a disposizione)\b)",
                     text::regex::kIgnoreCase)
VOKMAR_DRAFT_PATTERN(waiting_ambiguous_re, R"(^in attesa di\b)", text::regex::kIgnoreCase)
VOKMAR_DRAFT_PATTERN(invite_re,
                     R"(\b(non esiti a contattarmi|non esitare a contattarmi|non esiti a scrivermi)"
                     R"(|non esitare a scrivermi)\b)",
                     text::regex::kIgnoreCase)
// "grazie" unless it opens a causal "grazie a/al/all'..." up to three words later ("grazie a te",
// "grazie a Lei" and "grazie a voi" stay thanks); the forms of "ringraziare"; "ringraziamo" only
// right after "la", "le", "ti" or "vi" and one space.
VOKMAR_DRAFT_PATTERN(thanks_re,
                     R"(\b(grazie(?!(?:\s+(?!e\b|ed\b)\w+){0,3}\s+a(?:i|l|lla|lle|llo|gli|d)?\b)"
                     R"((?!\s+(?:(?-i:Lei)|te|voi)\b)|(?:\s+(?!e\b|ed\b)\w+){0,3}\s+all['’]))"
                     R"(|ringrazio|(?<=\b(?:la|le|ti|vi) )ringraziamo|ringraziandol[ae]|ringraziandoti)\b)",
                     text::regex::kIgnoreCase)
VOKMAR_DRAFT_PATTERN(conjunction_re, R"(\b(e|ed)\b)", text::regex::kIgnoreCase)
VOKMAR_DRAFT_PATTERN(upper_word_re, R"(\b[A-ZÀ-Ý]{4,}\b)", text::regex::kNone)
VOKMAR_DRAFT_PATTERN(word_char_re, R"(\w)", text::regex::kNone)

VOKMAR_DRAFT_PATTERN(informal_pronoun_re, R"(\b(tu|ti|te|tuo|tua|tuoi|tue)\b)", text::regex::kIgnoreCase)
VOKMAR_DRAFT_PATTERN(informal_verb_re,
                     R"(\b(hai|avrai|puoi|potrai|potresti|vuoi|vorrai|vorresti|stai|sai|saprai)"
                     R"(|riesci|conosci|preferisci|dimmi|scrivimi|fammi|chiamami|rispondimi)\b)",
                     text::regex::kIgnoreCase)
VOKMAR_DRAFT_PATTERN(informal_clitic_re,
                     R"(\b(conoscer|sentir|aggiornar|mostrar|contattar|disturbar|scriver|parlar)"
                     R"(|incontrar|inviar|presentar|raccontar|dedicar|propor)ti\b)",
                     text::regex::kIgnoreCase)
VOKMAR_DRAFT_PATTERN(formal_lei_re, R"(\bLei\b)", text::regex::kNone)
VOKMAR_DRAFT_PATTERN(formal_pronoun_re, R"(\b(Le|La|Suo|Sua|Suoi|Sue)\b)", text::regex::kNone)
VOKMAR_DRAFT_PATTERN(formal_clitic_re, R"(\b[a-zà-ù]{3,}r(L[ae])\b)", text::regex::kNone)

#undef VOKMAR_DRAFT_PATTERN

bool within_limits(std::string_view check, std::string_view subject,
                   const std::function<void()>& check_body) {
  // Only the limit error is caught; other exceptions go on to the caller. Whatever the check
  // stored before giving up stays stored, so a caller must not use partial findings after false.
  try {
    check_body();
    return true;
  } catch (const text::regex::RegexLimitError&) {
    // The length is enough to spot oversized input without putting draft text into the log.
    log::warning(
        "draft_validation.regex_limit",
        {{"check", std::string(check)}, {"chars", static_cast<std::int64_t>(text::length(subject))}});
    return false;
  }
}

}  // namespace vokmar::core::drafts::validation
