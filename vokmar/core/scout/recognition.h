#pragma once
// Recognition of e-mail addresses found on a company's site and of the persons behind them:
// the kind of an address ("pec", "generic", "personal"), whether it is plausible and belongs to
// the site, and which person's name and role the page prints beside it. Pure and stateless:
// ordinary functions over texts, the word lists of names.h and patterns compiled once; nothing
// here raises for a text argument, and any thread may call it.
//
// Offsets (placeholder spans and the candidate positions compared with them) are byte offsets
// into the UTF-8 page text; every length these rules count (the 64 characters of a local part,
// the 4 characters of a brand label, the 5 letters of a joined name) is counted in code points.

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/scout/types.h"
#include "vokmar/core/text/regex.h"

namespace vokmar::core::scout {

// ---- Address kinds ----------------------------------------------------------------------------

// Whole local parts of structural mailboxes (every one is also a role word).
extern const std::set<std::string, std::less<>> GENERIC_LOCALPARTS;
// The most tokens a person's local part has.
inline constexpr std::size_t LOCALPART_MAX_TOKENS = 3;

// "[._]": a local part splits at every dot and underscore, nothing else.
const text::regex::Regex& localpart_split_pattern();

// "pec", "generic" or "personal" for an address as found (trimmed and lower-cased first; split
// at the last "@"). Certified mail wins over everything; a person's kind needs a person's form
// and a known given name in place, or an initial and a surname.
std::string classify_email_kind(std::string_view email);
// The local part split at "." and "_", empty pieces dropped, and a leading title dropped when
// three tokens or more remain. No case change.
std::vector<std::string> _localpart_tokens(std::string_view localpart);
// Two or three tokens of ASCII letters, none a role word or legal form, at most one initial of
// two tokens and none of three.
bool _is_personal_form(const std::vector<std::string>& tokens);
// Exactly two tokens, the shorter one a single letter.
bool _is_initial_form(const std::vector<std::string>& tokens);
// Two tokens: either is a given name. Three: the first is, or the second and third both are.
bool _has_given_name(const std::vector<std::string>& tokens);
// One token of 5 ASCII letters or more that is no generic local part (compared as passed), no
// role word and no given name: possibly a given name or an initial joined to a surname.
bool _is_concatenated_candidate(std::string_view localpart);
// The local part is exactly "pec", or the domain is a certified-mail domain.
bool _is_pec(std::string_view localpart, std::string_view domain);

// ---- Plausibility, placeholders and site ownership -------------------------------------------

extern const std::array<std::string_view, 15> ASSET_EXTENSIONS;
// Domains that never identify a company: reserved example domains and the domains of services
// whose strings turn up in page sources. Matched equal or as "." + entry at the end.
extern const std::array<std::string_view, 8> FAKE_DOMAINS;
// The most free-mail addresses one site may contribute.
inline constexpr std::size_t FREE_MAIL_MAX_CONTACTS = 3;
// Example local parts of forms: examples on any domain.
extern const std::set<std::string, std::less<>> PLACEHOLDER_LOCALPARTS;
// Example local parts that count as examples only on a provider domain.
extern const std::set<std::string, std::less<>> PLACEHOLDER_FREE_MAIL_LOCALPARTS;

// A quoted `placeholder` attribute, case-insensitive.
const text::regex::Regex& placeholder_attr_pattern();

// False for the usual false positives of an address pattern run over markup: a "%", no "@",
// an empty local part or one over 64 characters, a domain without ".", a domain ending like an
// asset file, a fake domain. Compares exactly as passed (callers pass lower case).
bool _is_plausible_email(std::string_view email);
// An example address of a form, judged by its lower-cased local part (split at the first "@").
bool _is_placeholder_email(std::string_view email);
// Byte spans [start, end) of every quoted placeholder attribute in the page, in page order.
std::vector<std::pair<std::size_t, std::size_t>> _placeholder_spans(std::string_view html);
// True when start <= position < end for some span.
bool _inside_spans(std::size_t position, const std::vector<std::pair<std::size_t, std::size_t>>& spans);
// The site domain (lower-cased, one "www." removed) is or lies under a fake domain.
bool _is_placeholder_domain(std::string_view domain);
// Same registrable domain, or the same hyphen-less first label of 4 characters or more.
bool _same_site_domain(std::string_view email_domain, std::string_view site_domain);

struct SiteFilterResult {
  std::vector<ExtractedContact> kept;  // in input order
  std::size_t dropped = 0;
  std::size_t free_mail_kept = 0;
  bool operator==(const SiteFilterResult&) const = default;
};
// Keeps the site's own contacts; free-mail contacts only when the site has no own mailbox other
// than certified mail and gives one to three of them. A fake site domain keeps everything.
SiteFilterResult _filter_by_site_domain(std::vector<ExtractedContact> contacts, std::string_view site_domain);

// The same decision for contacts given by (address, kind): whether each is kept, with the counts.
struct SiteOwnership {
  std::vector<bool> kept;
  std::size_t dropped = 0;
  std::size_t free_mail_kept = 0;
};
SiteOwnership _site_ownership(const std::vector<std::pair<std::string_view, std::string_view>>& contacts,
                              std::string_view site_domain);

// ---- Names from local parts ------------------------------------------------------------------

// The full name a lower-case local part spells out, given name first, each word capitalised;
// "" unless a token is a known given name and none is a role word, initial or trade.
std::string _name_from_localpart(std::string_view localpart);
// A surname particle or a place word: at the head of a local part it opens a surname or a sign.
bool _is_structural_head(std::string_view token);
// The words joined by single spaces; two words printed surname first are turned round when the
// second is a given name that is not also a common surname and the first is no given name.
std::string _ordered_name(const std::vector<std::string>& words);
// The folded word reduced to the letters a to z.
std::string _letters(std::string_view word);
// A word of two characters or more in capitals gets each run of [A-ZÀ-Þa-zà-ÿ] capitalised;
// any other word is returned as it is.
std::string _display_word(std::string_view word);

// ---- Names and roles from page text ----------------------------------------------------------

// Role keywords, lower case, in the order that decides which one wins.
extern const std::array<std::string_view, 37> ROLE_KEYWORDS;

// Two or more name words separated by white space, at word boundaries.
const text::regex::Regex& name_run_pattern();
// "\b" + escaped keyword + "\b", case-insensitive, in the order of ROLE_KEYWORDS.
const std::array<text::regex::Regex, 37>& role_patterns();

// The full name printed in the window that matches the local part, in display form; "".
std::string _name_from_context(std::string_view window_text, std::string_view localpart);
// For a one-token local part: a given name and a surname printed in that order whose letters
// give the token (given + surname, initial + surname or surname + initial); "".
std::string _name_from_concatenated(std::string_view window_text, std::string_view token);
// The window's words in display form when they match the folded tokens and initials of a local
// part (one pair of neighbours may be joined when the window has one word more); none otherwise.
std::optional<std::vector<std::string>> _match_window(const std::vector<std::string>& words,
                                                      const std::set<std::string, std::less<>>& required,
                                                      const std::vector<std::string>& initials, bool needs_given);
// The first keyword in table order found anywhere in the text, as the table writes it; "".
std::string _role_from_context(std::string_view window_text);

}  // namespace vokmar::core::scout
