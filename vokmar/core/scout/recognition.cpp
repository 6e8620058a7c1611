/*
 * Sorts email addresses into "pec", "personal" and "generic", screens out implausible and
 * placeholder ones, decides which belong to a given site, and looks for a person's name and role.
 * Most of the work on addresses starts by cutting the local part into tokens and asking the name
 * lists about them. A name comes either from those tokens alone or from runs of capitalised words
 * in a window of page text that must agree with them. Site ownership is judged over all the
 * contacts of a site together, since the fate of one free-mail address depends on the others.
 * Results are empty when the evidence is not clear, and a pattern that reaches its step limit
 * means less found, not a failure.
 */
#include "vokmar/core/scout/recognition.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include <unicode/uchar.h>

#include "vokmar/core/ingestion/email_domains.h"
#include "vokmar/core/scout/domains.h"
#include "vokmar/core/scout/names.h"
#include "vokmar/core/scout/page_text.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {

namespace email_domains = ingestion::email_domains;
namespace regex = text::regex;

// Looked up as a whole local part, in lower case. The transparent comparator allows lookups by
// string_view without building a string.
const std::set<std::string, std::less<>> GENERIC_LOCALPARTS = {
    "amministrazione", "assistenza", "booking", "ciao",      "commerciale", "contact", "contatti",
    "direzione",       "hello",      "hr",      "info",      "jobs",        "marketing", "ordini",
    "privacy",         "reception",  "sales",   "segreteria", "support",    "ufficio"};

const std::array<std::string_view, 15> ASSET_EXTENSIONS = {".png", ".jpg",  ".jpeg", ".gif", ".svg",
                                                           ".webp", ".ico", ".css",  ".js",  ".woff",
                                                           ".woff2", ".ttf", ".eot",  ".mp4", ".pdf"};

// Each entry also covers its subdomains, see ends_with_domain.
const std::array<std::string_view, 8> FAKE_DOMAINS = {
    "example.com", "example.org", "example.net", "example.it",
    "sentry.io",   "sentry-cdn.com",  // error monitoring: main and content-delivery domains
    "wixstatic.com",                  // a site builder's asset domain
    "schema.org",                     // the structured-data vocabulary named in JSON-LD contexts
};

// These count as placeholders at any domain; the next set does so only at a mail provider's
// domain, so "mail" at a company's own domain is not one.
const std::set<std::string, std::less<>> PLACEHOLDER_LOCALPARTS = {
    "cognome",  "esempio",  "example",   "firstname.lastname", "indirizzo",    "indirizzo.email", "jane.doe",
    "janedoe",  "john.doe", "johndoe",   "name.surname",       "nome",         "nome.cognome",    "nomecognome",
    "test",     "tua.email", "tuaemail", "tuo.nome",           "tuonome",      "user",            "username",
    "your.email", "your.name", "youremail", "yourname"};

const std::set<std::string, std::less<>> PLACEHOLDER_FREE_MAIL_LOCALPARTS = {"e-mail", "elio.zambrin", "eliozambrin",
                                                                            "email", "mail"};

// Compound keywords stand before their head word, so that a compound can win.
const std::array<std::string_view, 37> ROLE_KEYWORDS = {
    "amministratore delegato", "amministratrice delegata", "direttore commerciale", "direttore generale",
    "direttore marketing",     "direttore tecnico",        "sales manager",         "marketing manager",
    "hr manager",              "export manager",           "general manager",       "managing director",
    "ufficio stampa",          "co-founder",               "cofounder",             "founder",
    "fondatore",               "contitolare",              "titolare",              "direttrice",
    "direttore",               "director",                 "responsabile marketing", "responsabile comunicazione",
    "responsabile",            "amministratrice",          "amministratore",        "ufficio marketing",
    "presidente",              "socio",                    "socia",                 "ceo",
    "cto",                     "coo",                      "cfo",                   "cmo",
    "hr"};

namespace {

// One name word: capitals (with an apostrophe form), a capital with an apostrophe form, or a
// capital and lower-case letters. Plain code-point ranges.
constexpr std::string_view kNameToken =
    "(?:[A-ZÀ-Þ]{2,}(?:['’][A-ZÀ-Þ]{2,})?|[A-ZÀ-Þ][a-zà-ÿ]*['’][A-ZÀ-Þa-zà-ÿ]{2,}|[A-ZÀ-Þ][a-zà-ÿ]+)";

// False for an empty string, for digits and hyphens, and for accented letters, whose UTF-8 bytes
// lie outside both ranges.
bool is_ascii_letters(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Bytes outside A to Z stay as they are, so multi-byte characters are not damaged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// First letter upper case, the rest lower case (full mappings).
std::string capitalize(std::string_view s) {
  if (s.empty()) return {};
  // Cuts after the first code point, not the first byte, so that a leading accented letter is
  // raised whole.
  const std::size_t first = text::decode_at(s, 0).length;
  return text::upper(s.substr(0, first)) + text::lower(s.substr(first));
}

bool ends_with_domain(std::string_view domain, std::string_view entry) {
  if (domain == entry) return true;
  // The character before the suffix must be a dot: "mail.example.com" matches "example.com",
  // "myexample.com" does not. The size test comes first because the index would wrap round for a
  // shorter domain.
  return domain.size() > entry.size() && domain.ends_with(entry) && domain[domain.size() - entry.size() - 1] == '.';
}

bool is_fake_domain(std::string_view domain) {
  return std::any_of(FAKE_DOMAINS.begin(), FAKE_DOMAINS.end(),
                     [&](std::string_view entry) { return ends_with_domain(domain, entry); });
}

// Without an "@" the whole text is taken as the domain.
std::string_view domain_after_last_at(std::string_view email) {
  const std::size_t at = email.rfind('@');
  return at == std::string_view::npos ? email : email.substr(at + 1);
}

// Python's str.isupper(): at least one cased character and none lower or title case.
bool in_capitals(std::string_view word) {
  // Stays false for a word of digits or signs only. Such characters neither help nor hurt, so
  // "D'ANGELO" is in capitals and "42" is not.
  bool cased = false;
  for (std::size_t i = 0; i < word.size();) {
    const text::Decoded d = text::decode_at(word, i);
    i += d.length;
    if (!d.valid) continue;
    if (text::is_lower(d.cp) || u_istitle(static_cast<UChar32>(d.cp))) return false;
    if (text::is_upper(d.cp)) cased = true;
  }
  return cased;
}

// The same letter ranges as in kNameToken. An apostrophe lies outside them and therefore splits a
// word into parts for _display_word.
bool is_display_letter(char32_t cp) {
  return (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= 0xC0 && cp <= 0xDE) ||
         (cp >= 0xE0 && cp <= 0xFF);
}

// The number of words a name must have: one for each full token, one for each initial, and one
// more when the given name has to come from the page. _name_from_context and _match_window both
// use it, so that their window widths agree.
std::size_t required_size(const std::set<std::string, std::less<>>& required, const std::vector<std::string>& initials,
                          bool needs_given) {
  return required.size() + initials.size() + (needs_given ? 1 : 0);
}

template <std::size_t... I>
std::array<regex::Regex, sizeof...(I)> compile_roles(std::index_sequence<I...>) {
  // Expands to one pattern per index, so position i here is keyword i of the list. The template is
  // needed because the array is filled in a single initialiser.
  return {regex::Regex("\\b" + regex::escape(ROLE_KEYWORDS[I]) + "\\b", regex::kIgnoreCase)...};
}

}  // namespace

// ---- Address kinds ----------------------------------------------------------------------------

const regex::Regex& localpart_split_pattern() {
  static const regex::Regex pattern("[._]");
  return pattern;
}

std::vector<std::string> _localpart_tokens(std::string_view localpart) {
  // Equal to splitting at every match of localpart_split_pattern(), without its cost.
  std::vector<std::string> tokens;
  std::size_t start = 0;
  // Runs one step past the end, so that the last token is closed like the others. Empty tokens are
  // skipped: "mario..rossi_" gives "mario" and "rossi".
  for (std::size_t i = 0; i <= localpart.size(); ++i) {
    if (i < localpart.size() && localpart[i] != '.' && localpart[i] != '_') continue;
    if (i > start) tokens.emplace_back(localpart.substr(start, i - start));
    start = i + 1;
  }
  // A leading title is dropped only when at least two tokens remain after it, enough for a given
  // name and a surname.
  if (tokens.size() >= 3 && is_title_token(tokens.front())) tokens.erase(tokens.begin());
  return tokens;
}

// Decides on shape alone, without asking for a known given name. One role word or one token with a
// digit, hyphen or accent refuses the whole local part.
bool _is_personal_form(const std::vector<std::string>& tokens) {
  if (tokens.size() < 2 || tokens.size() > LOCALPART_MAX_TOKENS) return false;
  std::size_t initials = 0;
  for (const std::string& token : tokens) {
    if (!is_ascii_letters(token) || is_role_token(token)) return false;
    if (token.size() == 1) ++initials;
  }
  // Two tokens may include one initial, as in "m.rossi", but "m.r" is refused; longer forms may
  // have none.
  return tokens.size() == 2 ? initials <= 1 : initials == 0;
}

// Also true for two initials. classify_email_kind is not misled by that, because it asks
// _is_personal_form first.
bool _is_initial_form(const std::vector<std::string>& tokens) {
  if (tokens.size() != 2) return false;
  return std::min(text::length(tokens[0]), text::length(tokens[1])) == 1;
}

bool _has_given_name(const std::vector<std::string>& tokens) {
  if (tokens.size() == 2) return is_given_name(tokens[0]) || is_given_name(tokens[1]);
  // Accepts given name first, or surname first followed by two given names. A given name in the
  // middle alone is not enough.
  if (tokens.size() == 3) return is_given_name(tokens[0]) || (is_given_name(tokens[1]) && is_given_name(tokens[2]));
  return false;
}

// Picks out local parts such as "mariorossi" that may hold a name without a separator, which only
// page text can cut in two. The minimum of five letters is the one _name_from_concatenated
// applies. Known generic words, roles and bare given names are refused, as they hide no surname.
bool _is_concatenated_candidate(std::string_view localpart) {
  const std::vector<std::string> tokens = _localpart_tokens(localpart);
  if (tokens.size() != 1) return false;
  const std::string& token = tokens.front();
  if (token.size() < 5 || !is_ascii_letters(token)) return false;
  return !GENERIC_LOCALPARTS.contains(token) && !is_role_token(token) && !is_given_name(token);
}

bool _is_pec(std::string_view localpart, std::string_view domain) {
  return localpart == "pec" || email_domains::is_pec_domain(domain);
}

// The order of the tests matters: "info" at a certified-mail domain is "pec", because that test
// comes before the generic one. Anything that is not clearly a person, including text without an
// "@", ends as "generic".
std::string classify_email_kind(std::string_view email) {
  const std::string normal = text::lower(text::strip(email));
  const std::size_t at = normal.rfind('@');
  if (at == std::string::npos) return "generic";
  // Both views point into the normalised copy, which therefore has to stay alive and unchanged to
  // the end.
  const std::string_view localpart = std::string_view(normal).substr(0, at);
  const std::string_view domain = std::string_view(normal).substr(at + 1);
  if (_is_pec(localpart, domain)) return "pec";
  if (GENERIC_LOCALPARTS.contains(localpart)) return "generic";
  const std::vector<std::string> tokens = _localpart_tokens(localpart);
  if (!_is_personal_form(tokens)) return "generic";
  // An initial form passes without a known given name, so "m.rossi" is personal; two full words
  // need one of them to be a given name.
  if (_has_given_name(tokens) || _is_initial_form(tokens)) return "personal";
  return "generic";
}

// ---- Plausibility, placeholders and site ownership -------------------------------------------

const regex::Regex& placeholder_attr_pattern() {
  // Matches only quoted values, in either kind of quotes; the match covers the attribute name as
  // well as its value.
  static const regex::Regex pattern(R"re(\bplaceholder\s*=\s*(?:"[^"]*"|'[^']*'))re", regex::kIgnoreCase);
  return pattern;
}

// Compares the address as it stands, without changing its case. A percent sign is refused
// anywhere, the local part must have 1 to 64 characters, and the domain needs a dot.
bool _is_plausible_email(std::string_view email) {
  if (email.find('%') != std::string_view::npos) return false;
  const std::size_t at = email.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view localpart = email.substr(0, at);
  const std::string_view domain = email.substr(at + 1);
  if (localpart.empty() || text::length(localpart) > 64) return false;
  if (domain.find('.') == std::string_view::npos) return false;
  if (std::any_of(ASSET_EXTENSIONS.begin(), ASSET_EXTENSIONS.end(),
                  [&](std::string_view ext) { return domain.ends_with(ext); }))
    return false;
  return !is_fake_domain(domain);
}

bool _is_placeholder_email(std::string_view email) {
  const std::string normal = text::lower(email);
  const std::size_t at = normal.find('@');
  // Without an "@" the position is npos and the whole text becomes the local part, paired with an
  // empty domain.
  const std::string_view localpart = std::string_view(normal).substr(0, at);
  const std::string_view domain =
      at == std::string::npos ? std::string_view() : std::string_view(normal).substr(at + 1);
  if (PLACEHOLDER_LOCALPARTS.contains(localpart)) return true;
  return PLACEHOLDER_FREE_MAIL_LOCALPARTS.contains(localpart) && email_domains::is_provider_domain(domain);
}

// Gives half-open offset pairs into the HTML, in text order, for _inside_spans to test positions
// against.
std::vector<std::pair<std::size_t, std::size_t>> _placeholder_spans(std::string_view html) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  try {
    placeholder_attr_pattern().for_each(html, [&](const regex::Match& m) {
      spans.emplace_back(m.start(), m.end());
      return true;
    });
  } catch (const regex::RegexLimitError&) {
    // the spans found before the pattern's step limit stand
  }
  return spans;
}

bool _inside_spans(std::size_t position, const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  // The end offset is outside: a span from 10 to 20 holds 10 and 19 but not 20.
  return std::any_of(spans.begin(), spans.end(),
                     [&](const auto& span) { return span.first <= position && position < span.second; });
}

bool _is_placeholder_domain(std::string_view domain) {
  std::string normal = text::lower(domain);
  if (normal.starts_with("www.")) normal.erase(0, 4);
  return is_fake_domain(normal);
}

// Two domains are one site when their registrable domains are equal or share the same first label
// without hyphens: "studio-rossi.it" and "studiorossi.com" both give "studiorossi". The minimum
// length applies only to this second test, since short labels coincide by chance.
bool _same_site_domain(std::string_view email_domain, std::string_view site_domain) {
  const std::string email_reg = registrable_domain(email_domain);
  const std::string site_reg = registrable_domain(site_domain);
  // Without this test two domains that both lack a registrable part would compare as equal.
  if (email_reg.empty() || site_reg.empty()) return false;
  if (email_reg == site_reg) return true;
  auto brand = [](const std::string& reg) {
    std::string label = reg.substr(0, reg.find('.'));
    std::erase(label, '-');
    return label;
  };
  const std::string email_label = brand(email_reg);
  return email_label == brand(site_reg) && text::length(email_label) >= DOMAIN_MATCH_MIN_LEN;
}

// Keeps the site's own addresses. Free-mail addresses stay only when the site shows no ordinary
// mailbox of its own and has few of them; all others are dropped.
SiteOwnership _site_ownership(const std::vector<std::pair<std::string_view, std::string_view>>& contacts,
                              std::string_view site_domain) {
  SiteOwnership result;
  // A placeholder site domain says nothing about ownership, so every contact is kept and the
  // dropped count stays at its initial value.
  if (contacts.empty() || _is_placeholder_domain(site_domain)) {
    result.kept.assign(contacts.size(), true);
    return result;
  }
  enum class Owner { own, free_mail, other };
  // The addresses of a site share a few domains: each is judged once.
  std::unordered_map<std::string_view, Owner> owner_of_domain;
  std::vector<Owner> owners;
  owners.reserve(contacts.size());
  bool own_mailbox = false;
  std::size_t free_mail = 0;
  for (const auto& [email, kind] : contacts) {
    const std::string_view domain = domain_after_last_at(email);
    // A new domain starts as "other" and is raised just below; one seen before keeps its verdict.
    // The keys are views into the caller's addresses, which must outlive the map.
    auto [known, fresh] = owner_of_domain.try_emplace(domain, Owner::other);
    if (fresh) {
      if (_same_site_domain(domain, site_domain))
        known->second = Owner::own;
      else if (email_domains::is_provider_domain(domain))
        known->second = Owner::free_mail;
    }
    owners.push_back(known->second);
    // Stands outside the cached branch because the kind belongs to the address, not to the domain.
    // A certified mailbox at the site's own domain does not push the free-mail addresses out.
    if (known->second == Owner::own && kind != "pec") own_mailbox = true;
    if (known->second == Owner::free_mail) ++free_mail;
  }
  // All or nothing: one free-mail address above the limit drops the whole group, not just the
  // surplus. Addresses are counted here, not distinct domains.
  const bool keep_free_mail = !own_mailbox && free_mail > 0 && free_mail <= FREE_MAIL_MAX_CONTACTS;
  result.kept.reserve(contacts.size());
  for (const Owner owner : owners) {
    result.kept.push_back(owner == Owner::own || (keep_free_mail && owner == Owner::free_mail));
    if (!result.kept.back()) ++result.dropped;
  }
  result.free_mail_kept = keep_free_mail ? free_mail : 0;
  return result;
}

SiteFilterResult _filter_by_site_domain(std::vector<ExtractedContact> contacts, std::string_view site_domain) {
  // These are views into the contacts, so the verdict must be complete before the loop below moves
  // any contact away.
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  keys.reserve(contacts.size());
  for (const ExtractedContact& contact : contacts) keys.emplace_back(contact.email, contact.email_kind);
  const SiteOwnership ownership = _site_ownership(keys, site_domain);
  SiteFilterResult result;
  // The flags stand in the order of the contacts, so one index serves both and the kept contacts
  // keep their order.
  for (std::size_t i = 0; i < contacts.size(); ++i)
    if (ownership.kept[i]) result.kept.push_back(std::move(contacts[i]));
  result.dropped = ownership.dropped;
  result.free_mail_kept = ownership.free_mail_kept;
  return result;
}

// ---- Names from local parts ------------------------------------------------------------------

bool _is_structural_head(std::string_view token) { return is_particle(token) || is_place_token(token); }

// Swaps two words only when the second alone is a given name and is not also usual as a surname:
// "Rossi Mario" becomes "Mario Rossi". In doubt, and for any other number of words, the page's
// order stays.
std::string _ordered_name(const std::vector<std::string>& words) {
  if (words.size() == 2 && is_given_name(words[1]) && !is_given_name(words[0]) &&
      !is_ambiguous_surname_name(words[1]))
    return words[1] + " " + words[0];
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Reduces a word to plain a to z for comparison. Apostrophes and spaces fall away too, so the
// joined pair "De Luca" can equal the token "deluca".
std::string _letters(std::string_view word) {
  std::string folded = text::fold_token(word);
  std::erase_if(folded, [](char c) { return c < 'a' || c > 'z'; });
  return folded;
}

std::string _display_word(std::string_view word) {
  // Only words wholly in capitals are rewritten; mixed case such as "McDonald" is taken as
  // intended.
  if (text::length(word) < 2 || !in_capitals(word)) return std::string(word);
  std::string out;
  out.reserve(word.size());
  std::size_t i = 0;
  while (i < word.size()) {
    text::Decoded d = text::decode_at(word, i);
    if (!d.valid || !is_display_letter(d.cp)) {
      out.append(word.substr(i, d.length));
      i += d.length;
      continue;
    }
    // The character at i has just passed the same test, so the inner loop advances at least once
    // and the outer loop cannot stall. "D'ANGELO" is handled as "D", the apostrophe and "ANGELO",
    // which gives "D'Angelo".
    std::size_t end = i;
    while (end < word.size()) {
      d = text::decode_at(word, end);
      if (!d.valid || !is_display_letter(d.cp)) break;
      end += d.length;
    }
    out += capitalize(word.substr(i, end - i));
    i = end;
  }
  return out;
}

// Reads a name from the address alone, so it answers only when the given name can be placed.
// "mario.rossi" and "rossi.mario" both give "Mario Rossi" if only "mario" is a known given name.
std::string _name_from_localpart(std::string_view localpart) {
  std::vector<std::string> tokens = _localpart_tokens(localpart);
  if (!_is_personal_form(tokens)) return "";
  for (const std::string& token : tokens)
    if (token.size() < 2 || is_trade_token(token)) return "";
  std::vector<std::string> display;
  for (const std::string& token : tokens) display.push_back(capitalize(ascii_lower(token)));
  if (tokens.size() == 2) {
    // Must come before the next test: a particle or place word followed by a given name is more
    // likely a place or a business than a person.
    if (_is_structural_head(tokens[0]) && is_given_name(tokens[1])) return "";
    if (is_given_name(tokens[0])) return display[0] + " " + display[1];
    // With an unknown first word, a second word that may also be a surname leaves the order open,
    // so no name is given.
    if (!is_given_name(tokens[1]) || is_ambiguous_surname_name(tokens[1])) return "";
    return display[1] + " " + display[0];
  }
  if (_is_structural_head(tokens[0])) return "";
  if (is_given_name(tokens[0]) && is_given_name(tokens[1])) return display[0] + " " + display[1] + " " + display[2];
  if (is_given_name(tokens[1]) && is_given_name(tokens[2])) return display[1] + " " + display[2] + " " + display[0];
  return "";
}

// ---- Names and roles from page text ----------------------------------------------------------

const regex::Regex& name_run_pattern() {
  // Needs at least two name words in a row. A run may hold more than the name, as in "Mario Rossi
  // Titolare", which is why the callers slide a window over its words.
  static const regex::Regex pattern("\\b" + std::string(kNameToken) + "(?:\\s+" + std::string(kNameToken) + ")+\\b");
  return pattern;
}

const std::array<regex::Regex, 37>& role_patterns() {
  static const std::array<regex::Regex, 37> patterns = compile_roles(std::make_index_sequence<37>());
  return patterns;
}

namespace {

// The name runs of a window in text order until `visit` says stop. A window that drives the
// pattern to its step limit gives no further runs: reading a name never fails.
void for_each_run(std::string_view window_text, const std::function<bool(const regex::Match&)>& visit) {
  try {
    name_run_pattern().for_each(window_text, visit);
  } catch (const regex::RegexLimitError&) {
  }
}

}  // namespace

// Checks one window of page words against the tokens of the address and returns the words ready
// for display, in page order, or nothing. Each full token must be present, each initial must have
// a word of its own, and no word may be left unexplained.
std::optional<std::vector<std::string>> _match_window(const std::vector<std::string>& words,
                                                      const std::set<std::string, std::less<>>& required,
                                                      const std::vector<std::string>& initials, bool needs_given) {
  if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return is_name_stopword(w); }))
    return std::nullopt;
  const std::size_t size = required_size(required, initials, needs_given);
  std::vector<std::vector<std::string>> variants;
  if (words.size() == size) {
    variants.push_back(words);
  } else if (words.size() == size + 1) {
    // One word too many may be a surname in two parts, so each neighbouring pair is joined in
    // turn. "Anna De Luca" for two words gives "Anna De" + "Luca", then "Anna" + "De Luca"; only
    // the second matches the tokens "anna" and "deluca".
    for (std::size_t j = 0; j + 1 < words.size(); ++j) {
      std::vector<std::string> variant(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(j));
      variant.push_back(words[j] + " " + words[j + 1]);
      variant.insert(variant.end(), words.begin() + static_cast<std::ptrdiff_t>(j + 2), words.end());
      variants.push_back(std::move(variant));
    }
  } else {
    return std::nullopt;
  }
  for (const std::vector<std::string>& variant : variants) {
    std::vector<std::string> folded;
    folded.reserve(variant.size());
    for (const std::string& word : variant) folded.push_back(_letters(word));
    if (!std::all_of(required.begin(), required.end(), [&](const std::string& r) {
          return std::find(folded.begin(), folded.end(), r) != folded.end();
        }))
      continue;
    std::vector<std::string> rest;
    for (const std::string& f : folded)
      if (!required.contains(f)) rest.push_back(f);
    bool initials_found = true;
    for (const std::string& initial : initials) {
      auto it = std::find_if(rest.begin(), rest.end(), [&](const std::string& w) { return w.starts_with(initial); });
      if (it == rest.end()) {
        initials_found = false;
        break;
      }
      // A word used for one initial is removed, so that two equal initials need two different
      // words.
      rest.erase(it);
    }
    if (!initials_found) continue;
    // When the address holds no given name, exactly one extra word is allowed and it must be one;
    // otherwise nothing may remain.
    if (needs_given ? !(rest.size() == 1 && is_given_name(rest.front())) : !rest.empty()) continue;
    // Keeps out pairs that fit by letters only: "Studio Rossi" fits "s.rossi" but holds no given
    // name.
    if (std::none_of(folded.begin(), folded.end(), [](const std::string& f) { return is_given_name(f); })) continue;
    std::vector<std::string> display;
    display.reserve(variant.size());
    for (const std::string& word : variant) display.push_back(_display_word(word));
    return display;
  }
  return std::nullopt;
}

// Looks for two neighbouring words that, written together, make the token: "Mario Rossi" answers
// to "mariorossi", "mrossi" and "rossim". The first pair in text order wins.
std::string _name_from_concatenated(std::string_view window_text, std::string_view token) {
  const std::string target = _letters(token);
  if (target.size() < 5) return "";
  std::string found;
  for_each_run(window_text, [&](const regex::Match& run) {
    const std::vector<std::string> words = text::split(run.group());
    // Overlapping pairs are tried, so a capitalised word before the name does not hide it.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      const std::string& first = words[i];
      const std::string& second = words[i + 1];
      if (is_name_stopword(first) || is_name_stopword(second)) continue;
      const std::string given = _letters(first);
      const std::string surname = _letters(second);
      if (!is_given_name(given) || surname.empty()) continue;
      if (target == given + surname || target == given.substr(0, 1) + surname || target == surname + given.substr(0, 1)) {
        found = _display_word(first) + " " + _display_word(second);
        return false;
      }
    }
    return true;
  });
  return found;
}

std::string _name_from_context(std::string_view window_text, std::string_view localpart) {
  const std::vector<std::string> tokens = _localpart_tokens(localpart);
  if (tokens.size() == 1) return _name_from_concatenated(window_text, tokens.front());
  std::set<std::string, std::less<>> required;
  std::vector<std::string> initials;
  bool given_token = false;
  for (const std::string& token : tokens) {
    const std::size_t len = text::length(token);
    if (len >= 2) {
      // Folded because the words of the page are compared in folded form. As a set it also merges
      // repeated tokens.
      required.insert(text::fold_token(token));
      if (is_given_name(token)) given_token = true;
    } else if (len == 1) {
      initials.push_back(token);
    }
  }
  // Stops for an empty local part and for a repeated one: "rossi.rossi" leaves a single required
  // word, too little to recognise a person by.
  if (required.size() + initials.size() < 2) return "";
  // After a leading particle or place word, a given name among the tokens is not trusted as the
  // person's own, so the page may have to supply one.
  const bool has_given = !_is_structural_head(tokens.front()) && given_token;
  // An initial stands for the given name, so "m.rossi" needs two words from the page and not
  // three.
  const bool needs_given = !has_given && initials.empty();
  const std::size_t size = required_size(required, initials, needs_given);
  std::string found;
  for_each_run(window_text, [&](const regex::Match& run) {
    const std::vector<std::string> words = text::split(run.group());
    // Within a run, windows of the exact size are tried at all positions before the wider ones, so
    // a plain match beats one with a joined pair.
    for (std::size_t width : {size, size + 1}) {
      for (std::size_t start = 0; start + width <= words.size(); ++start) {
        std::vector<std::string> window(words.begin() + static_cast<std::ptrdiff_t>(start),
                                        words.begin() + static_cast<std::ptrdiff_t>(start + width));
        if (auto match = _match_window(window, required, initials, needs_given)) {
          found = _ordered_name(*match);
          return false;
        }
      }
    }
    return true;
  });
  return found;
}

namespace {

// All keywords in one pattern, each in its own group, in list order: at a given start the first
// group that matches is the lowest-numbered keyword there.
const regex::Regex& any_role_pattern() {
  static const regex::Regex re([] {
    std::string p = "\\b(?:";
    // Group 0 is the whole match, so keyword i lies in group i + 1; _role_from_context relies on
    // this offset.
    for (std::size_t i = 0; i < ROLE_KEYWORDS.size(); ++i) {
      if (i) p += '|';
      p += '(';
      p += regex::escape(ROLE_KEYWORDS[i]);
      p += ')';
    }
    return p + ")\\b";
  }(), regex::kIgnoreCase);
  return re;
}

}  // namespace

std::string _role_from_context(std::string_view window_text) {
  // The first keyword of the list that occurs anywhere, as the patterns one by one would find it:
  // one scan that restarts after each match's first character, so that no keyword hidden inside
  // another one's match is missed.
  std::size_t best = ROLE_KEYWORDS.size();
  try {
    std::size_t pos = 0;
    while (pos <= window_text.size()) {
      const auto m = any_role_pattern().search(window_text, pos);
      if (!m) break;
      // Only groups below the best index so far are looked at, so best can only fall. In
      // "Responsabile Marketing Manager" the first match is "responsabile marketing" at index 22;
      // the restart then finds "marketing manager" at index 7, which wins.
      for (std::size_t g = 1; g <= ROLE_KEYWORDS.size() && g - 1 < best; ++g)
        if (m->matched(g)) {
          best = g - 1;
          break;
        }
      // Nothing stands before index 0, so the rest of the text need not be scanned.
      if (best == 0) break;
      // Steps over one whole character, so the next search does not start inside a UTF-8 sequence;
      // the minimum of 1 guarantees progress.
      pos = m->start() + std::max<std::size_t>(1, text::decode_at(window_text, m->start()).length);
    }
  } catch (const regex::RegexLimitError&) {
    // the combined scan gave up: decide keyword by keyword, as the list reads
    const auto& patterns = role_patterns();
    // Starts afresh without the partial result. A keyword whose own pattern reaches the limit is
    // passed over and the next one is tried.
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      try {
        if (patterns[i].search(window_text)) return std::string(ROLE_KEYWORDS[i]);
      } catch (const regex::RegexLimitError&) {
      }
    }
    return "";
  }
  // Returns the list's lower-case spelling, not the one used on the page.
  return best < ROLE_KEYWORDS.size() ? std::string(ROLE_KEYWORDS[best]) : "";
}

}  // namespace vokmar::core::scout
