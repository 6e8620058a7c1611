/*
 * Decides whether a company field names a company by reducing it to a key and looking that key up
 * in a fixed list. Control runs from has_company through effective_company to normalize_key and
 * is_no_company_key. The key serves for comparison only: what the caller gets back is the trimmed
 * original. No state is kept between calls.
 */
#include "vokmar/core/ingestion/prospect_company.h"

#include <algorithm>
#include <array>
#include <utility>

#include "vokmar/core/text/text.h"

namespace vokmar::core::ingestion::prospect_company {
namespace {

// Sorted, for binary search.
constexpr std::array<std::string_view, 35> kNoCompanyValues = {
    "autonoma",
    "autonomo",
    "cliente privato",
    "consumatore",
    "consumatrice",
    "ditta individuale",
    "free lance",
    "freelance",
    "freelancer",
    "individual",
    "individuale",
    "lavoratore autonomo",
    "lavoratrice autonoma",
    "libera professionista",
    "libero professionista",
    "n a",
    "n d",
    "na",
    "nd",
    "nessuna",
    "nessuna azienda",
    "nessuna societa",
    "non applicabile",
    "non disponibile",
    "none",
    "persona fisica",
    "personal",
    "privata",
    "private",
    "privati",
    "privato",
    "privato cittadino",
    "professionista",
    "self employed",
    "senza azienda",
};

// Lower-case forms are enough here because normalize_key lowers the text before it applies this
// table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kFlatten = {{
    {"à", "a"},
    {"è", "e"},
    {"é", "e"},
    {"ì", "i"},
    {"ò", "o"},
    {"ù", "u"},
}};

// Resumes after the inserted text, so a replacement is not scanned again. `from` must not be
// empty, or the search would match forever.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

bool has_letter_or_digit(std::string_view s) {
  for (char32_t cp : text::to_code_points(s)) {
    if (text::is_alnum(cp)) return true;
  }
  return false;
}

}  // namespace

std::string normalize_key(std::string_view raw) {
  std::string s = text::lower(text::strip(raw));
  for (const auto& [from, to] : kFlatten) replace_all(s, from, to);
  std::string key;
  key.reserve(s.size());
  bool gap = false;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // The space is written only once another kept character arrives, so the key has none at
      // either end: "n/a." gives "n a".
      if (gap && !key.empty()) key += ' ';
      gap = false;
      key += c;
    } else {
      gap = true;
    }
  }
  return key;
}

// The match is exact and expects a key from normalize_key: "n a" is found, the raw "N/A" is not.
bool is_no_company_key(std::string_view key) {
  return std::binary_search(kNoCompanyValues.begin(), kNoCompanyValues.end(), key);
}

std::string effective_company(std::optional<std::string_view> raw) {
  if (!raw || raw->empty()) return "";
  std::string_view name = text::strip(*raw);
  if (name.empty()) return "";
  std::string key = normalize_key(name);
  if (is_no_company_key(key)) return "";
  // A name written wholly in other scripts (Greek, Cyrillic, CJK ...) has an empty key but is
  // still a company; only a name without any letter or digit names none.
  if (key.empty() && !has_letter_or_digit(name)) return "";
  return std::string(name);
}

bool has_company(std::optional<std::string_view> raw) { return !effective_company(raw).empty(); }

}  // namespace vokmar::core::ingestion::prospect_company
