#pragma once
// The rules every scout contact record obeys, whatever its source (structured data, a mailto
// link, an address in the page text): the confidence scale, how a record is built for an address
// found on a page, how a page's company telephone is taken from its tel: links, when an address
// is accepted at all, and the one de-duplication by address, which merges what the losing record
// knew of name, role and phone into the winner. Pure; nothing is logged.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/scout/types.h"
#include "vokmar/core/text/regex.h"

namespace vokmar::core::scout {

inline constexpr int _CONFIDENCE_DEFAULT = 50;
inline constexpr int _CONFIDENCE_NAME_FROM_LOCALPART = 60;
inline constexpr int _CONFIDENCE_STRUCTURED_ORG = 60;
inline constexpr int _CONFIDENCE_NAME_FROM_CONTEXT = 75;
inline constexpr int _CONFIDENCE_STRUCTURED_PERSON = 80;

// href="tel:..." (any letter case); group 1 is the value up to the next quote.
const text::regex::Regex& tel_pattern();
// The address pattern; an accepted address must match it whole.
const text::regex::Regex& email_pattern();

// Every match of the address pattern in `text`, in order and as the pattern's successive
// searches find them: (byte offset of the start, matched text). One linear scan.
std::vector<std::pair<std::size_t, std::string_view>> _email_matches(std::string_view text);

// A tel: value or a declared telephone as a number: percent-decoded ("+" stays "+"), only decimal
// digits (of any script, kept as written) and a leading "+" kept, at least 6 digits; else "".
std::string _normalize_phone(std::string_view raw);
// The first tel: link of the page that normalises to a number, or "".
std::string _first_phone(std::string_view html);
// The first declared telephone that normalises to a number, or "".
std::string _first_valid_phone(const std::vector<std::string>& raw_phones);

// The record for one address found in a page's links or text (the address already normalised).
ExtractedContact _contact_for(const std::string& email, const CandidateCompany& company, const FetchedPage& page,
                              const std::string& phone, std::string_view name_window, std::string_view role_window);

// Whether the record for `email` of kind `kind` reads a name from the text around the address: a
// personal mailbox, or a generic one whose local part may be a name written without a separator.
bool _reads_name_window(std::string_view email, std::string_view kind);

// The same with the address's kind already classified (classify_email_kind of `email`).
ExtractedContact _contact_for_kind(const std::string& email, std::string kind, const CandidateCompany& company,
                                   const FetchedPage& page, const std::string& phone, std::string_view name_window,
                                   std::string_view role_window);

// The whole address matches the pattern, is plausible and is no form example.
bool _is_valid_email(std::string_view email);

// `best` completed with the name, role and phone it lacks and `other` has; `best` itself when it
// takes nothing.
ExtractedContact _merge_contact(const ExtractedContact& best, const ExtractedContact& other);

// One record per address (compared in lower case), at the position of the address's first
// record: the one of strictly greater confidence wins (the first on a tie), completed from the
// others.
std::vector<ExtractedContact> dedupe_by_email(const std::vector<ExtractedContact>& contacts);
// The same, taking the records' storage.
std::vector<ExtractedContact> dedupe_by_email(std::vector<ExtractedContact>&& contacts);

}  // namespace vokmar::core::scout
