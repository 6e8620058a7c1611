#pragma once
// Candidates for the name a site presents itself by: cleaning a text (an organisation's name,
// og:site_name, a <title>, the search result's name) into a candidate, and judging it: legal
// forms, ordinary page titles, listing and article titles, sentences, host names and bare person
// names are told apart; a title is split into segments and the one that best recalls the domain's
// label wins. Pure; the word lists and patterns are built once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/text/regex.h"

namespace vokmar::core::scout {

inline constexpr std::size_t _IDENTITY_MAX_LEN = 70;
inline constexpr std::size_t _IDENTITY_MAX_WORDS = 8;

const text::regex::Regex& place_tagline_pattern();
// "<title" as a whole word, any letter case: where a title element opens.
const text::regex::Regex& title_open_pattern();

std::string _clean_candidate(std::string_view text);
bool _has_company_suffix(std::string_view text);
bool _is_page_title(std::string_view folded);
bool _is_plausible_company_name(std::string_view text);
bool _is_bare_person_name(std::string_view text);
std::string _name_from_domain(std::string_view domain);
std::string _collapse(std::string_view text);
bool _matches_domain(std::string_view candidate, std::string_view label);
int _title_segment_score(std::string_view segment, std::string_view label);
std::string _best_segment(std::string_view text, std::string_view label);
bool _acceptable_identity(std::string_view text, std::string_view label);
// The raw content of the page's first title element (what `<title\b[^>]*>(.*?)</title\s*>`,
// case-insensitive across lines, captures), found in linear time; none without one.
std::optional<std::string_view> _title_content(std::string_view html);
std::string _name_from_title(std::string_view html, std::string_view label);

}  // namespace vokmar::core::scout
