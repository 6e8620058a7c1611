/*
 * Decides whether Italian prose mixes the two registers and says so in at most one finding. The
 * body is first reduced to prose without structured spans; NameSpans, the pattern passes and the
 * positional guards then all work on that one string, because their byte offsets hold for no other
 * text. The courtesy passes run only once an informal hit exists. The finding quotes the first hit
 * of each side in pass order, which need not be the first in the text.
 */
#include "vokmar/core/drafts/register_lint.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "vokmar/core/drafts/draft_text.h"
#include "vokmar/core/drafts/lints.h"
#include "vokmar/core/drafts/patterns.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::validation {
namespace {

constexpr std::u32string_view kTrailingMarks = U".,;:!?)\u00BB\"'";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool listed(std::u32string_view set, char32_t cp) { return set.find(cp) != std::u32string_view::npos; }

// Every start of `needle` in `haystack`, overlapping ones included (Knuth-Morris-Pratt, linear).
std::vector<std::size_t> occurrences(std::string_view haystack, std::string_view needle) {
  std::vector<std::size_t> out;
  // border[i] is the length of the longest proper prefix of the needle that also ends at i: 0, 0,
  // 1, 2 for "tete". The needle must not be empty, since needle[0] is read below; the length
  // filter in NameSpans sees to that.
  std::vector<std::size_t> border(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < haystack.size(); ++i) {
    if (k == 0) {
      // Nothing matched yet: jump to the next place where the needle's first byte occurs.
      const void* next = std::memchr(haystack.data() + i, needle[0], haystack.size() - i);
      if (!next) break;
      i = static_cast<std::size_t>(static_cast<const char*>(next) - haystack.data());
    }
    while (k > 0 && haystack[i] != needle[k]) k = border[k - 1];
    if (haystack[i] == needle[k]) ++k;
    if (k == needle.size()) {
      out.push_back(i + 1 - k);
      // Falling back to the border instead of zero finds overlapping hits: "tete" in "tetete" is
      // found at 0, k drops to 2, and two more bytes give the hit at 2.
      k = border[k - 1];
    }
  }
  return out;
}

// An informal form counts when written in lower case, or capitalised at a sentence start without
// a capitalised word after it (a brand opening a sentence).
bool informal_match_is_marker(std::string_view body, const text::regex::Match& m) {
  std::string_view t = m.group();
  if (text::is_lower(t)) return true;
  // "Ti" passes only at a sentence start; "TI" fails on its upper-case rest and "tI" on its
  // lower-case first letter.
  text::Decoded first = text::decode_at(t, 0);
  return first.valid && text::is_upper(first.cp) && text::is_lower(t.substr(first.length)) &&
         is_sentence_initial(body, m.start()) && !is_followed_by_capitalized_word(body, m.end());
}

// Whether `text` holds "rti" in any case: every match of the informal enclitic pattern does (none
// of these three letters has a case partner outside ASCII), so without it that pass is skipped.
bool may_hold_informal_enclitic(std::string_view text) {
  for (std::size_t i = 0; i + 3 <= text.size(); ++i)
    if ((text[i] | 0x20) == 'r' && (text[i + 1] | 0x20) == 't' && (text[i + 2] | 0x20) == 'i') return true;
  return false;
}

// The first informal hit in pass order, if any.
std::optional<std::string> first_informal_hit(std::string_view body, const NameSpans& names) {
  std::optional<std::string> hit;
  for (const text::regex::Regex* re : {&informal_pronoun_re(), &informal_verb_re(), &informal_clitic_re()}) {
    if (re == &informal_clitic_re() && !may_hold_informal_enclitic(body)) break;
    re->for_each(body, [&](const text::regex::Match& m) {
      if (!names.contains(m.start(), m.end()) && informal_match_is_marker(body, m))
        hit = std::string(m.group());
      return !hit;
    });
    if (hit) break;
  }
  return hit;
}

// The first two courtesy hits in pass order.
std::vector<std::string> first_courtesy_hits(std::string_view body, const NameSpans& names) {
  // Two are enough: the caller only has to tell a lone "La" or "Le" from a hit with company, and
  // quotes just the first.
  std::vector<std::string> hits;
  auto guarded = [&](const text::regex::Match& m) {
    return names.contains(m.start(), m.end()) || is_followed_by_capitalized_word(body, m.end()) ||
           is_preceded_by_capitalized_word(body, m.start());
  };
  formal_lei_re().for_each(body, [&](const text::regex::Match& m) {
    if (!guarded(m)) hits.emplace_back(m.group());
    return hits.size() < 2;
  });
  if (hits.size() < 2)
    formal_pronoun_re().for_each(body, [&](const text::regex::Match& m) {
      // The sentence-start test is left out of the pass above: "Buongiorno. Lei è" counts, whereas
      // the capital of "La prego" after a full stop may come from its position alone.
      if (!is_sentence_initial(body, m.start()) && !guarded(m)) hits.emplace_back(m.group());
      return hits.size() < 2;
    });
  // Every enclitic courtesy form holds "rL".
  if (hits.size() < 2 && body.find("rL") != std::string_view::npos)
    formal_clitic_re().for_each(body, [&](const text::regex::Match& m) {
      // Taken without any guard, so a known name around it does not protect an enclitic form.
      hits.emplace_back(m.group());
      return hits.size() < 2;
    });
  return hits;
}

}  // namespace

NameSpans::NameSpans(std::string_view text, const std::vector<std::string>& known_names) {
  for (const std::string& name : known_names) {
    std::string_view trimmed = text::strip(name);
    // Measured in code points after stripping. Besides dropping names such as "La", which would
    // shield every "La" in the prose, it keeps an empty needle away from occurrences().
    if (text::length(trimmed) < 3) continue;
    for (std::size_t p : occurrences(text, trimmed)) spans_.emplace_back(p, p + trimmed.size());
  }
  // Spans arrive grouped by name; they must be in order of start before the running maximum is
  // built, since contains() searches by start.
  std::sort(spans_.begin(), spans_.end());
  max_end_.reserve(spans_.size());
  for (const auto& [start, end] : spans_)
    max_end_.push_back(max_end_.empty() ? end : std::max(max_end_.back(), end));
}

// With spans (3,9), (5,8) and (10,14) the running ends are 9, 9 and 14: [5,7) looks up the second
// entry and 9 covers it, while [8,10) gets the same 9 and fails.
bool NameSpans::contains(std::size_t start, std::size_t end) const {
  // The spans that start at or before `start`; one of them reaches `end` when the largest end does.
  auto after = std::upper_bound(
      spans_.begin(), spans_.end(), start,
      [](std::size_t s, const std::pair<std::size_t, std::size_t>& span) { return s < span.first; });
  if (after == spans_.begin()) return false;
  return max_end_[static_cast<std::size_t>(after - spans_.begin()) - 1] >= end;
}

bool is_sentence_initial(std::string_view text, std::size_t start) {
  std::size_t pos = start;
  while (pos > 0) {
    text::Decoded d = text::decode_before(text, pos);
    // Must come before the white-space test, which would otherwise walk over the LF into the
    // previous line.
    if (d.cp == U'\n') return true;
    if (!d.valid || !text::is_space(d.cp)) return d.valid && listed(SENTENCE_BOUNDARY_CHARS, d.cp);
    pos -= d.length;
  }
  return true;
}

bool is_followed_by_capitalized_word(std::string_view text, std::size_t end) {
  std::size_t pos = end;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  if (pos == text.size() || text[pos] == '\n') return false;
  text::Decoded d = text::decode_at(text, pos);
  // Invalid bytes and no-break spaces fall through to true, so in doubt a capitalised form is
  // dropped rather than counted.
  if (d.valid && (text::is_lower(d.cp) || text::is_digit(d.cp) || listed(kTrailingMarks, d.cp))) return false;
  return true;
}

bool is_preceded_by_capitalized_word(std::string_view text, std::size_t start) {
  std::size_t pos = start;
  while (pos > 0 && is_blank(text[pos - 1])) --pos;
  if (pos == 0) return false;
  text::Decoded last = text::decode_before(text, pos);
  if (!last.valid || !text::is_alpha(last.cp)) return false;
  // Walks back to white space, not to the nearest non-letter, so "(Marco" starts with the
  // parenthesis and does not count.
  std::size_t token_start = pos;
  while (token_start > 0 && text::space_length_before(text, token_start) == 0) --token_start;
  text::Decoded first = text::decode_at(text, token_start);
  return first.valid && text::is_upper(first.cp);
}

std::vector<ValidationError> lint_register_consistency(std::string_view body, std::string_view lang,
                                                       const std::vector<std::string>& known_names) {
  std::vector<ValidationError> out;
  if (lang.empty() || !text::lower(lang).starts_with("it")) return out;
  if (detail::longer_than(body, MAX_LINT_BODY_CHARS)) return out;
  within_limits("register", body, [&] {
    std::string prose = strip_structured_spans_or_throw(body);
    NameSpans names(prose, known_names);
    std::optional<std::string> informal = first_informal_hit(prose, names);
    if (!informal) return;
    std::vector<std::string> courtesy = first_courtesy_hits(prose, names);
    if (courtesy.empty()) return;
    // A lone "La" or "Le" needs a second courtesy hit, which may be another "La"; a lone "Lei" or
    // "Sua" is enough.
    if (courtesy.size() == 1 && (courtesy[0] == "La" || courtesy[0] == "Le")) return;
    out.push_back({"body",
                   "Registro misto tu/Lei: compaiono sia forme informali (es. «" + *informal +
                       "») sia forme di cortesia (es. «" + courtesy[0] +
                       "»). Scegli UN solo registro e riscrivi l'intera mail mantenendolo coerente "
                       "dall'inizio alla fine, saluti compresi.",
                   "register_mixed"});
  });
  return out;
}

}  // namespace vokmar::core::drafts::validation
