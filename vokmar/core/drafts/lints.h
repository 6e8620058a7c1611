#pragma once
// Lints of a generated body: redundant closings (sign-offs, waiting lines, invitations, repeated
// thanks, a line repeated right after itself) and runs of words in capitals, with the prose
// normalisation they share with the register lint. Pure functions; lengths in code points.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/drafts/validation.h"
#include "vokmar/core/text/regex.h"

namespace vokmar::core::drafts::validation {

// Bodies longer than this (in code points) are not scanned by the closing and register lints.
inline constexpr std::size_t MAX_LINT_BODY_CHARS = 40000;
// The closing region is this many logical lines at the end of the body.
inline constexpr std::size_t CLOSING_REGION_LINES = 3;
// Waiting and invitation lines longer than this (in words) are sentences, not closings.
inline constexpr std::size_t WAITING_LINE_MAX_WORDS = 12;

// Words after which a "grazie" is quoted or used as a noun ("un grazie", "senza dire grazie").
inline constexpr std::array<std::string_view, 21> THANKS_QUOTED_PRECEDERS = {
    "detto", "dice", "dicendo", "diciamo", "dico",   "dicono", "dira", "diranno", "dire",  "dirle", "dirti",
    "dirvi", "dirà", "il",      "lo",      "nessun", "no",     "quel", "questo",  "senza", "un",
};

// Acronyms that never count as shouting.
inline constexpr std::array<std::string_view, 29> UPPER_ALLOWLIST = {
    "AI", "API", "B2B", "B2C", "CEO", "CFO", "COO",  "CRM",  "CTO", "DVR", "ERP", "ESG", "GDPR", "HR",  "IOT",
    "IT", "IVA", "KPI", "PDF", "PMI", "ROI", "RSPP", "SAAS", "SAS", "SEO", "SNC", "SPA", "SPP",  "SRL",
};

// The prose to scan: the same number of code points, with white space other than space, tab and
// LF turned into spaces and every web or e-mail address turned into spaces of its own length. The
// only line break left is LF. Never throws (an address search that gives up at a limit leaves
// the addresses from there on as they are).
std::string strip_structured_spans(std::string_view text);
// The same, but throws text::regex::RegexLimitError when a search gives up at one of its limits.
std::string strip_structured_spans_or_throw(std::string_view text);

// The closing findings of `body`: "closing_multiple_signoffs", "closing_multiple_waiting",
// "closing_multiple_invites", "closing_multiple_thanks" (Italian only: `lang` lowered starts with
// "it") and "closing_duplicate_line" (every language), in this order. A body over
// MAX_LINT_BODY_CHARS gets none. Never throws.
std::vector<ValidationError> lint_closing_redundancy(std::string_view body, std::string_view lang = "it");

// At most one "shouting" finding: the longest run (the first of equal ones) of at least `min_run`
// words in capitals, quoting its first four words. No size limit. Never throws.
std::vector<ValidationError> lint_shouting(std::string_view body, int min_run = 3);

// Pieces of the closing lint, exposed for tests.

// The last CLOSING_REGION_LINES logical lines of the prose: stripped lines, soft wraps (a line
// starting with a lower-case letter after one not ending a sentence) joined with one space, a
// leading greeting line removed.
std::vector<std::string> closing_region_lines(std::string_view prose);

// True when `line` holds a match of `re` and nothing else but "e"/"ed", punctuation and symbols.
// May throw text::regex::RegexLimitError.
bool is_bare_formula_line(std::string_view line, const text::regex::Regex& re);

// True unless the "grazie" matched at [start, end) of the prose is quoted or used as a noun (one
// of THANKS_QUOTED_PRECEDERS within two tokens before it, on the same paragraph, with no
// punctuation between).
bool is_thanks_by_sender(std::string_view prose, std::size_t start, std::size_t end);

}  // namespace vokmar::core::drafts::validation
