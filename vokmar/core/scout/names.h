#pragma once
// The word lists with which the scout tells a person's mailbox from a structural one and reads
// persons' names, with one predicate per list. Every entry is stored folded (see
// text::fold_token); every predicate folds its argument itself and tests exact membership, so
// callers pass one token as they found it. A phrase (inner space or punctuation) matches nothing.
// The sets are built once and never changed: any thread may read them.

#include <string>
#include <string_view>
#include <unordered_set>

namespace vokmar::core::scout {

// Known given names, Italian and foreign (596).
extern const std::unordered_set<std::string> GIVEN_NAMES;
// Role, department, service, trade, shop, business and mailbox words that make a mailbox
// structural (803).
extern const std::unordered_set<std::string> ROLE_LOCALPART_TOKENS;
// Company legal forms (25).
extern const std::unordered_set<std::string> COMPANY_SUFFIX_TOKENS;
// Abbreviated professional and courtesy titles (11).
extern const std::unordered_set<std::string> TITLE_TOKENS;
// Particles that open a surname (46).
extern const std::unordered_set<std::string> SURNAME_PARTICLES;
// Place and venue words of shop signs (63).
extern const std::unordered_set<std::string> PLACE_TOKENS;
// Given names that are also common surnames (35).
extern const std::unordered_set<std::string> AMBIGUOUS_GIVEN_SURNAMES;
// Trades that are also common surnames (13).
extern const std::unordered_set<std::string> TRADE_TOKENS;

bool is_given_name(std::string_view token);
// A role word or, failing that, a company legal form.
bool is_role_token(std::string_view token);
bool is_title_token(std::string_view token);
bool is_particle(std::string_view token);
bool is_place_token(std::string_view token);
bool is_ambiguous_surname_name(std::string_view token);
bool is_trade_token(std::string_view token);

}  // namespace vokmar::core::scout
