#pragma once
// Page text for the scout's extractor: the one reduction of markup to plain text, the one
// normalisation of found e-mail addresses, and the word lists the name readers share.
// Pure functions over any text; nothing here fails on a text argument.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace vokmar::core::scout {

// Words that show a run of capitalised words to be a street address or page boilerplate rather
// than a person's name (lower case).
extern const std::set<std::string, std::less<>> NAME_STOPWORDS;
// The shortest name, in characters, that counts as a brand when names are compared on their
// letters alone.
inline constexpr std::size_t DOMAIN_MATCH_MIN_LEN = 4;

// True when the word's Unicode lower-case form is a stop-word ("Via", "VIA"; not "Vìa").
bool is_name_stopword(std::string_view word);

// The plain text of a markup fragment: every tag ("<", any characters but ">", line ends
// included, then ">"; a lone "<" runs to the next ">") becomes one space, every run of white
// space one space, and the ends are stripped. Character references stay as written; a "<" that
// no ">" follows stays.
std::string strip_tags(std::string_view html_fragment);

// The byte offset `count` code points (of UTF-8 text) before `pos`, or the start; after `pos`, or
// the end.
std::size_t code_points_back(std::string_view text, std::size_t pos, std::size_t count);
std::size_t code_points_forward(std::string_view text, std::size_t pos, std::size_t count);

// The canonical form of an address candidate as found: white space stripped, a "mailto:" in any
// case removed, cut before the first "?" and then before the first "#", the residue of JSON
// escapes at the start removed ("u00" and two hex digits, repeated; case-sensitive), white space
// and then "." stripped from both ends, lower-cased. No percent-decoding and no check of the
// form: the result may be empty or no address.
std::string _normalize_email(std::string_view raw);

}  // namespace vokmar::core::scout
