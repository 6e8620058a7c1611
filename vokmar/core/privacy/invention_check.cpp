/*
 * Lists capitalised names in a text that nothing known accounts for. It first gathers the
 * lower-cased words of the token map's values and of the allow-list, then takes each regex
 * candidate through a chain of tests, and whatever passes none of them is a suspect. Comparisons
 * ignore case, except for the list of common words, which is matched exactly.
 */
#include "vokmar/core/privacy/invention_check.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::privacy {
namespace {

// The size is written out and must follow the list: with too few entries the rest would be empty
// strings, with too many the code does not compile.
constexpr std::array<std::string_view, 43> kCommonCapitalized = {
    // greetings and forms of address
    "Buongiorno",
    "Salve",
    "Gentile",
    "Egregio",
    "Egregia",
    "Spettabile",
    // closings and thanks
    "Cordiali",
    "Cordialmente",
    "Distinti",
    "Grazie",
    // articles, prepositions, pronouns and verbs
    "Il",
    "Lo",
    "La",
    "Le",
    "Gli",
    "Un",
    "Una",
    "In",
    "Nel",
    "Nella",
    "Per",
    "Con",
    "Come",
    "Se",
    "Ci",
    "Ho",
    "Sono",
    "Abbiamo",
    "Vorrei",
    "Questo",
    "Questa",
    // months
    "Gennaio",
    "Febbraio",
    "Marzo",
    "Aprile",
    "Maggio",
    "Giugno",
    "Luglio",
    "Agosto",
    "Settembre",
    "Ottobre",
    "Novembre",
    "Dicembre",
};

const text::regex::Regex& proper_noun_re() {
  static const text::regex::Regex re(PROPER_NOUN_PATTERN);
  return re;
}

// Words are split at white space only, so punctuation stays attached: "Acme, Srl." adds "acme,"
// and "srl.", which do not match a bare "Acme".
void add_words(std::unordered_set<std::string>& into, std::string_view lowered) {
  for (std::string& word : text::split(lowered)) into.insert(std::move(word));
}

}  // namespace

bool is_common_capitalized(std::string_view word) {
  return std::find(kCommonCapitalized.begin(), kCommonCapitalized.end(), word) != kCommonCapitalized.end();
}

std::vector<std::string> find_suspect_inventions(std::string_view text, const TokenizationContext& context,
                                                 const std::vector<std::string>& allowlist) {
  // Words of all values share one set, so a two-word candidate may be explained by words from two
  // different values.
  std::unordered_set<std::string> known_words;
  for (const auto& entry : context.token_map) add_words(known_words, text::lower(entry.second));
  std::unordered_set<std::string> allowed_phrases;
  std::unordered_set<std::string> allowed_words;
  for (const std::string& entry : allowlist) {
    std::string lowered = text::lower(entry);
    add_words(allowed_words, lowered);
    // Moved from last, after add_words has read it.
    allowed_phrases.insert(std::move(lowered));
  }

  std::vector<std::string> suspects;
  std::unordered_set<std::string> suspect_keys;
  for (const text::regex::Match& m : proper_noun_re().find_all(text)) {
    std::string candidate(text::strip(m.group()));
    std::string key = text::lower(candidate);
    if (suspect_keys.count(key) != 0) continue;
    std::vector<std::string> words = text::split(candidate);
    // A common first word drops the whole candidate, including the name after it: "Grazie Paola"
    // is never reported.
    if (is_common_capitalized(candidate) || (!words.empty() && is_common_capitalized(words.front())))
      continue;
    if (allowed_phrases.count(key) != 0) continue;
    // Every word must be known or allowed, though not from the same source. With "Luca" known,
    // "Luca Verdi" is still reported as a whole because of "Verdi".
    bool explained = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
      std::string lowered = text::lower(word);
      return known_words.count(lowered) != 0 || allowed_words.count(lowered) != 0;
    });
    if (explained) continue;
    // Only suspects are remembered here, so a later "TORINO" is skipped once "Torino" has been
    // reported.
    suspect_keys.insert(std::move(key));
    suspects.push_back(std::move(candidate));
  }
  return suspects;
}

}  // namespace vokmar::core::privacy
