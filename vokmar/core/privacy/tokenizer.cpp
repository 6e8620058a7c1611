/*
 * Turns prospect, campaign, sender and custom values into a placeholder map, swaps them out of a
 * prompt and refuses the result if a value can still be found in it. tokenize() runs the steps in
 * that order: build_token_map, one ValueMatcher made from the map, substitute_with, then
 * assert_no_leak_with on the output. Map and matcher are tied by index, entry i of one being entry
 * i of the other. The map's order also settles ties between equally long values and decides which
 * leak is reported.
 */
#include "vokmar/core/privacy/tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <unordered_set>

#include "vokmar/core/ingestion/prospect_company.h"
#include "vokmar/core/privacy/errors.h"
#include "vokmar/core/privacy/value_matcher.h"
#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::privacy {
namespace {

// Lower-case, because split_name lowers the second word before looking it up here.
constexpr std::array<std::string_view, 18> kSurnamePrefixes = {
    "di",    "da",  "dal",   "li",    "del", "de", "della", "dello", "dei",
    "dalla", "san", "degli", "santa", "mac", "mc", "la",    "delle", "lo",
};

// Joins the half-open range [from, to) with single spaces, whatever spacing the words had before.
std::string join(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// text::lower, without the trip through ICU for the common all-ASCII value.
std::string lowered(std::string_view s) {
  // Without the cast, a byte from 0x80 up would be negative where char is signed and would pass as
  // ASCII.
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return text::lower(s);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Values go in map order with none skipped, because callers use a matcher index directly as a
// token_map index.
ValueMatcher matcher_for(const TokenMap& token_map) {
  std::vector<std::string_view> values;
  values.reserve(token_map.size());
  for (const auto& entry : token_map) values.push_back(entry.second);
  return ValueMatcher(values);
}

// Searches the text once for all values, then marks in one pass per value which code points are
// replaced, and builds the output at the end. The effect is that of rewriting the text value by
// value, longest first.
std::string substitute_with(std::string_view text, const TokenMap& token_map, const ValueMatcher& matcher) {
  PreparedText prepared(text);
  const std::size_t n = prepared.size();
  ValueMatcher::Occurrences found = matcher.find(prepared);

  // Indices are sorted instead of the map, so they stay valid for both token_map and matcher. The
  // sort must be stable: when P_FIRST and P_FULL are both "Anna", the earlier P_FIRST wins.
  std::vector<std::size_t> order(token_map.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return matcher.length(a) > matcher.length(b); });

  // covered[i]: the pass (1-based) whose placeholder replaced code point i, 0 while it is text.
  // Within one pass, boundaries are judged on the text as it was before that pass.
  std::vector<std::uint32_t> covered(n, 0);
  std::vector<std::int32_t> placed(n, -1);
  std::uint32_t pass = 0;
  for (std::size_t entry : order) {
    ++pass;
    const std::size_t len = matcher.length(entry);
    if (len == 0) continue;
    std::size_t next_free = 0;
    for (std::uint32_t start : found.starts(entry)) {
      // Drops a match overlapping the previous one of the same value, which relies on ascending
      // starts. With "- -" in "- - -", the match at 0 ends at 3, so the one at 2 is skipped.
      if (start < next_free) continue;
      const std::size_t end = start + len;
      bool whole_text = true;
      // One code point already taken by an earlier value rules the match out. Once "Mario Rossi"
      // is replaced, "Mario" inside it is no longer available.
      for (std::size_t k = start; k < end; ++k) {
        if (covered[k] != 0) {
          whole_text = false;
          break;
        }
      }
      if (!whole_text) continue;
      if (start > 0) {
        std::size_t k = start - 1;
        // A code point replaced in an earlier pass now stands for the closing brace of a
        // placeholder, which is no word character. One replaced in this pass still counts as its
        // original text: in "-a-a" the value "-a" is replaced at 0 but not at 2, because an "a"
        // precedes it.
        bool placeholder_before = covered[k] != 0 && covered[k] != pass;
        if (!placeholder_before && prepared.word[k]) continue;
      }
      // No pass check is needed on this side: matches go left to right, so a covered code point at
      // end belongs to an earlier pass and stands for an opening brace.
      if (end < n && covered[end] == 0 && prepared.word[end]) continue;
      std::fill(covered.begin() + static_cast<std::ptrdiff_t>(start),
                covered.begin() + static_cast<std::ptrdiff_t>(end), pass);
      // Just the first code point records the entry; the output loop skips the rest by the value's
      // length.
      placed[start] = static_cast<std::int32_t>(entry);
      next_free = end;
    }
  }

  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t run = 0;  // code point where the current run of kept text starts
  std::size_t i = 0;
  while (i < n) {
    if (placed[i] < 0) {
      ++i;
      continue;
    }
    // Offsets turn code point positions into byte positions, so kept text is copied byte for byte,
    // invalid UTF-8 included.
    out.append(text.substr(prepared.offsets[run], prepared.offsets[i] - prepared.offsets[run]));
    auto entry = static_cast<std::size_t>(placed[i]);
    out += token_map[entry].first;
    i += matcher.length(entry);
    run = i;
  }
  // If the text ends in a replaced value, run equals n here, so offsets needs an entry for the end
  // of the text.
  out.append(text.substr(prepared.offsets[run]));
  return out;
}

void assert_no_leak_with(std::string_view tokenized, const TokenMap& token_map, const ValueMatcher& matcher) {
  if (token_map.empty()) return;
  // Placeholders must go first, or a value "x1" would be found inside "{{X1}}", whose braces count
  // as boundaries. A space takes their place so that the text on either side is not joined into a
  // new word.
  std::string blanked =
      any_placeholder_re().sub(tokenized, [](const text::regex::Match&) { return std::string(" "); });
  PreparedText prepared(blanked);
  const std::size_t n = prepared.size();
  ValueMatcher::Occurrences found = matcher.find(prepared);
  // Walks the map and not the text, so the error names the earliest map entry that survives,
  // wherever it stands in the prompt.
  for (std::size_t entry = 0; entry < token_map.size(); ++entry) {
    const std::size_t len = matcher.length(entry);
    if (len == 0) continue;
    for (std::uint32_t start : found.starts(entry)) {
      const std::size_t end = start + len;
      if (start > 0 && prepared.word[start - 1]) continue;
      if (end < n && prepared.word[end]) continue;
      throw RealDataLeakError(real_data_leak_message(token_map[entry].first));
    }
  }
}

}  // namespace

std::string TokenizationContext::to_string() const {
  return "TokenizationContext(version=" + version + ", placeholders=" + std::to_string(token_map.size()) +
         ")";
}

TokenizationContext Tokenizer::tokenize(std::string_view text, const ProspectView& prospect,
                                        const CampaignView& campaign,
                                        const std::vector<std::string>& custom_terms,
                                        std::string_view sender_company, std::string_view sender_domain,
                                        std::string_view sender_tagline) const {
  TokenMap token_map =
      build_token_map(prospect, campaign, custom_terms, sender_company, sender_domain, sender_tagline);
  ValueMatcher matcher = matcher_for(token_map);
  std::string tokenized = substitute_with(text, token_map, matcher);
  // Runs before the context is filled, so a leak leaves the caller with an exception and no partly
  // tokenized text.
  assert_no_leak_with(tokenized, token_map, matcher);
  TokenizationContext context;
  context.tokenized_text = std::move(tokenized);
  context.token_map = std::move(token_map);
  context.version = std::string(version);
  return context;
}

TokenMap Tokenizer::build_token_map(const ProspectView& prospect, const CampaignView& campaign,
                                    const std::vector<std::string>& custom_terms,
                                    std::string_view sender_company, std::string_view sender_domain,
                                    std::string_view sender_tagline) {
  auto [first, last] = split_name(prospect.full_name);
  auto trimmed = [](std::string_view s) { return std::string(text::strip(s)); };
  // This order is part of the result: it breaks ties in substitution and sets the order of the
  // leak check.
  const std::array<std::pair<std::string_view, std::string>, 13> base = {{
      {"P_FIRST", first},
      {"P_LAST", last},
      {"P_FULL", trimmed(prospect.full_name)},
      {"P_COMPANY", ingestion::prospect_company::effective_company(prospect.company_name)},
      {"P_ROLE", trimmed(prospect.role_from_excel.value_or(""))},
      {"P_EMAIL", trimmed(prospect.email)},
      {"P_DOMAIN", email_domain(prospect.email)},
      {"P_INDUSTRY", trimmed(prospect.category)},
      {"C_CAMPAIGN", trimmed(campaign.name)},
      {"C_EVENT", trimmed(campaign.event_reference)},
      {"S_COMPANY", trimmed(sender_company)},
      {"S_DOMAIN", trimmed(sender_domain)},
      {"S_TAGLINE", trimmed(sender_tagline)},
  }};

  TokenMap token_map;
  std::unordered_set<std::string> seen;
  for (const auto& [name, value] : base) {
    if (text::strip(value).empty()) continue;
    token_map.emplace_back(wrap(name), value);
    // The insert result is ignored on purpose of order: equal base values all keep their entries,
    // and the set serves to filter the custom terms below.
    seen.insert(lowered(value));
  }
  std::size_t counter = 1;
  for (const std::string& raw : custom_terms) {
    std::string term = trimmed(raw);
    if (term.empty()) continue;
    // Rejects a term equal, ignoring case, to a base value or an earlier term. The counter moves
    // on acceptance alone: with company "Acme", the terms "acme", "Widget", "WIDGET", "Prezzo"
    // give X1 = Widget and X2 = Prezzo.
    if (!seen.insert(lowered(term)).second) continue;
    token_map.emplace_back(custom_token(counter), std::move(term));
    ++counter;
  }
  return token_map;
}

std::string Tokenizer::boundary_pattern(std::string_view value) {
  // Escaping makes the dots of "S.r.l." match literally.
  return R"((?<!\w))" + text::regex::escape(value) + R"((?!\w))";
}

std::string Tokenizer::substitute(std::string_view text, const TokenMap& token_map) {
  // Builds a matcher for this one call; tokenize() shares a single matcher between substitution
  // and check instead.
  return substitute_with(text, token_map, matcher_for(token_map));
}

void Tokenizer::assert_no_leak(std::string_view tokenized, const TokenMap& token_map) {
  assert_no_leak_with(tokenized, token_map, matcher_for(token_map));
}

std::pair<std::string, std::string> split_name(std::string_view full_name) {
  std::vector<std::string> words = text::split(full_name);
  switch (words.size()) {
    case 0: return {"", ""};
    case 1: return {words[0], ""};
    case 2: return {words[0], words[1]};
    default: break;
  }
  // Lowered for the lookup alone, so the returned surname keeps its case: "Maria DELLA Valle"
  // gives "Maria" and "DELLA Valle".
  std::string second = text::lower(words[1]);
  if (std::find(kSurnamePrefixes.begin(), kSurnamePrefixes.end(), second) != kSurnamePrefixes.end()) {
    return {words[0], join(words, 1, words.size())};
  }
  return {join(words, 0, words.size() - 1), words.back()};
}

std::string email_domain(std::string_view email) {
  std::size_t at = email.find('@');
  // An empty domain makes build_token_map leave P_DOMAIN out.
  if (at == std::string_view::npos) return "";
  return std::string(text::strip(email.substr(at + 1)));
}

// Takes the placeholder alone, so the real value has no way into the message.
std::string real_data_leak_message(std::string_view placeholder) {
  std::string out = "Valore reale del placeholder ";
  out += placeholder;
  out +=
      " ancora presente nel prompt tokenizzato: pipeline interrotta per non esporre dati personali al "
      "modello "
      "esterno.";
  return out;
}

}  // namespace vokmar::core::privacy
