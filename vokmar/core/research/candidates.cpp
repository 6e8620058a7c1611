/*
 * Tags search results by the kind of site they come from, and merges and ranks the people a search
 * may have meant. Merging compares candidates by two derived keys, the normalised profile address
 * and the trimmed lower-case label. Ranking first drops candidates whose label lacks a name token,
 * then adds points for company, role and e-mail domain found in their text. Candidates are loose
 * JSON, so the field readers turn missing or mistyped fields into empty text, which the callers
 * take as nothing to compare.
 */
#include "vokmar/core/research/candidates.h"

#include <algorithm>
#include <set>
#include <vector>

#include "vokmar/core/ingestion/prospect_company.h"
#include "vokmar/core/research/heuristics.h"
#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::research {
namespace {

constexpr std::size_t kMaxCandidates = 5;

// A candidate's text field; absent, null or not text counts as the empty text.
std::string_view text_field(const boost::json::value& candidate, std::string_view key) {
  if (!candidate.is_object()) return {};
  const auto* v = candidate.get_object().if_contains(key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

std::string label_key(const boost::json::value& candidate) {
  return text::lower(text::strip(text_field(candidate, "label")));
}

std::string url_key(const boost::json::value& candidate) {
  if (!candidate.is_object()) return "";
  const auto* v = candidate.get_object().if_contains("linkedin_url");
  return v ? normalize_linkedin(*v) : "";
}

template <std::size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return haystack.find(n) != std::string_view::npos; });
}

// The host of a lower-cased address: what follows the scheme (when there is one) up to the first
// "/", "?", "#" or "\\", without user information and port.
std::string_view host_of(std::string_view address) {
  if (const auto scheme_end = address.find("://");
      scheme_end != std::string_view::npos && address.find_first_of("/?#") > scheme_end) {
    address.remove_prefix(scheme_end + 3);
  } else if (address.starts_with("//")) {
    address.remove_prefix(2);
  }
  std::string_view host = address.substr(0, address.find_first_of("/?#\\"));
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return host.substr(0, host.find(':'));
}

// `host` is `domain` or one of its subdomains.
bool on_domain(std::string_view host, std::string_view domain) {
  // The dot before the suffix is what keeps "dropbox.com" from counting as a subdomain of "x.com".
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// A label of `host` begins with `name` (a site's name followed by its dot).
bool has_label_starting(std::string_view host, std::string_view name) {
  // Goes on after a hit inside a label, since a later one may still begin a label. In
  // "agreedindeed.com" the only hit for "indeed." follows a "d", so the result is false.
  for (std::size_t at = host.find(name); at != std::string_view::npos; at = host.find(name, at + 1)) {
    if (at == 0 || host[at - 1] == '.') return true;
  }
  return false;
}

bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// Tokens of 3 or more code points.
std::vector<std::string> long_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    if (text::length(w) >= 3) out.push_back(w);
  }
  return out;
}

// A pattern finding `word` taken literally with a word boundary right before its first and right
// after its last character (word characters are Unicode letters, digits and "_", as Python's \b).
text::regex::Regex whole_word_pattern(const std::string& word) {
  // Escaping keeps characters such as "." or "+" in a role from acting as pattern syntax.
  return text::regex::Regex("\\b" + text::regex::escape(word) + "\\b");
}

// A search that hits the regex limits counts as no match, so it costs the candidate that word's
// match instead of aborting the whole ranking.
bool found(const text::regex::Regex& rx, std::string_view text) {
  try {
    return rx.search(text).has_value();
  } catch (const text::regex::RegexLimitError&) {
    return false;
  }
}

}  // namespace

std::string_view classify_source(std::optional<std::string_view> url,
                                 std::optional<std::string_view> company_domain) {
  const std::string address = text::lower(url.value_or(""));
  // Tested first, so a LinkedIn page whose address holds the company domain is still "Sito
  // ufficiale". The empty check matters because an empty text is found in every address.
  if (company_domain && !company_domain->empty() && address.find(*company_domain) != std::string::npos) {
    return "Sito ufficiale";
  }
  if (address.find(LINKEDIN_DOMAIN) != std::string::npos) return "LinkedIn";
  const std::string_view host = host_of(address);
  if (std::any_of(SOCIAL_DOMAINS.begin(), SOCIAL_DOMAINS.end(),
                  [&](std::string_view d) { return on_domain(host, d); })) {
    return "Social/marketing";
  }
  if (std::any_of(REVIEW_SITE_NAMES.begin(), REVIEW_SITE_NAMES.end(),
                  [&](std::string_view n) { return has_label_starting(host, n); }) ||
      contains_any(address, REVIEW_PATH_MARKERS)) {
    return "Recensioni";
  }
  return "Web";
}

std::string normalize_linkedin(const boost::json::value& url) {
  if (!url.is_string()) return "";
  std::string s = text::lower(text::strip(url.get_string()));
  if (s.starts_with("http://")) {
    s.erase(0, 7);
  } else if (s.starts_with("https://")) {
    s.erase(0, 8);
  }
  // When the character is absent, find returns npos and min leaves the length as it is. The query
  // and fragment go before the trailing slashes, so "in/mario/?trk=x" also loses the slash that
  // stood before the "?".
  s.resize(std::min(s.find('?'), s.size()));
  s.resize(std::min(s.find('#'), s.size()));
  while (!s.empty() && s.back() == '/') s.pop_back();
  // A two-letter language subdomain ("it.linkedin.com") names the same host.
  if (s.size() >= 3 + LINKEDIN_DOMAIN.size() && is_ascii_lower(s[0]) && is_ascii_lower(s[1]) && s[2] == '.' &&
      std::string_view(s).substr(3).starts_with(LINKEDIN_DOMAIN)) {
    s.erase(0, 3);
  }
  if (s.starts_with("www.")) s.erase(0, 4);
  return s;
}

// A candidate of `extra` is dropped when either its address or its label was seen. Empty keys are
// not compared, so one without both is added as long as there is room.
boost::json::array merge_candidates(const boost::json::array& primary, const boost::json::array& extra) {
  boost::json::array merged = primary;
  std::set<std::string> seen_urls, seen_labels;
  for (const auto& c : primary) {
    if (auto u = url_key(c); !u.empty()) seen_urls.insert(std::move(u));
    seen_labels.insert(label_key(c));  // an empty label is recorded too, but never looked up
  }
  for (const auto& c : extra) {
    // With 5 or more primary candidates this stops at once, and the result is `primary` unchanged.
    if (merged.size() >= kMaxCandidates) break;
    std::string u = url_key(c);
    std::string label = label_key(c);
    if (!u.empty() && seen_urls.count(u)) continue;
    if (!label.empty() && seen_labels.count(label)) continue;
    merged.push_back(c);
    // Recorded only for accepted candidates: the address and label of a skipped one do not block
    // later ones.
    if (!u.empty()) seen_urls.insert(std::move(u));
    if (!label.empty()) seen_labels.insert(std::move(label));
  }
  return merged;
}

boost::json::array rank_candidates(const boost::json::array& candidates, const ProspectView& prospect) {
  const std::string company =
      text::lower(text::strip(ingestion::prospect_company::effective_company(prospect.company_name)));
  // Without a corporate domain this stays empty and the domain points below cannot be earned.
  const std::string domain = text::lower(corporate_email_domain(prospect.email).value_or(""));
  // Compiled once here, as each pattern is run against many candidates.
  std::vector<text::regex::Regex> role_words;
  for (const auto& word : long_words(text::split(text::lower(prospect.role_from_excel.value_or(""))))) {
    role_words.push_back(whole_word_pattern(word));
  }
  const std::vector<std::string> all_name_tokens = text::split(text::lower(prospect.full_name));
  std::vector<std::string> name_tokens = long_words(all_name_tokens);
  // Names made of short tokens only, such as "Al Bo", would otherwise filter nothing. An empty
  // full name still leaves no tokens, and then every candidate passes.
  if (name_tokens.empty()) name_tokens = all_name_tokens;

  struct Ranked {
    boost::json::object candidate;
    std::int64_t score;
  };
  std::vector<Ranked> kept;
  for (const auto& c : candidates) {
    const std::string label = text::lower(text_field(c, "label"));
    // Tokens match as substrings and in any order, so "zambrin" accepts the label "Zambrini,
    // Elio".
    const bool names_match = std::all_of(name_tokens.begin(), name_tokens.end(), [&](const std::string& t) {
      return label.find(t) != std::string::npos;
    });
    if (!names_match) continue;
    std::string match_text;
    // The spaces keep a term from matching across the end of one field and the start of the next.
    match_text.append(text_field(c, "label")).append(" ");
    match_text.append(text_field(c, "detail")).append(" ");
    match_text.append(text_field(c, "linkedin_url"));
    match_text = text::lower(match_text);

    // The base for a name match; with all three bonuses it is 10 + 55 + 20 + 15 = 100. Company
    // alone (65) outranks role and domain together (45).
    std::int64_t score = 10;
    boost::json::array reasons;
    if (!company.empty() && match_text.find(company) != std::string::npos) {
      score += 55;
      reasons.emplace_back("azienda");
    }
    // The role counts once, however many of its words are found.
    if (std::any_of(role_words.begin(), role_words.end(),
                    [&](const text::regex::Regex& rx) { return found(rx, match_text); })) {
      score += 20;
      reasons.emplace_back("ruolo");
    }
    if (!domain.empty() && match_text.find(domain) != std::string::npos) {
      score += 15;
      reasons.emplace_back("dominio email");
    }
    // A candidate that is not an object has an empty label, so it gets here only when there are no
    // name tokens; it then becomes an object with just the two match fields.
    boost::json::object ranked = c.is_object() ? c.get_object() : boost::json::object();
    score = std::min<std::int64_t>(100, score);
    ranked["match_score"] = score;  // an existing key is overwritten in place
    ranked["match_reasons"] = std::move(reasons);
    kept.push_back({std::move(ranked), score});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
  boost::json::array out;
  // The cut comes after the sort, so the best five remain and not the first five.
  for (std::size_t i = 0; i < kept.size() && i < kMaxCandidates; ++i)
    out.emplace_back(std::move(kept[i].candidate));
  return out;
}

}  // namespace vokmar::core::research
