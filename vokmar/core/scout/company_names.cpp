/*
 * Turns raw page text or a domain into a candidate company name and judges whether the candidate
 * is fit to be one. A page title goes from _name_from_title through _title_content to
 * _best_segment, which cleans it, splits it at separators, drops the segments _acceptable_identity
 * refuses and keeps the best score. Cleaning comes before judging, because stray edge marks would
 * count towards the length and upset the patterns that are tied to the start or end. Some checks
 * read folded text and others need the original capitals, so the two forms cannot be swapped.
 */
#include "vokmar/core/scout/company_names.h"

#include <array>
#include <set>
#include <vector>

#include "vokmar/core/scout/domains.h"
#include "vokmar/core/scout/names.h"
#include "vokmar/core/scout/page_text.h"
#include "vokmar/core/text/html_unescape.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {

namespace regex = text::regex;

namespace {

// Held as code points because several of these marks take more than one byte in UTF-8, and
// trimming by bytes could cut a character in half. The full stop is left out, so "S.r.l." keeps
// its last dot.
const std::u32string kEdgePunct =
    U" \t\r\n-\u2013\u2014|\u00B7:;,\u00AB\u00BB\"'\u201C\u201D\u2018\u2019";

// Matched against folded text, so entries must be lower case and without accents. Keep the stated
// size equal to the number of entries: a larger one leaves empty strings at the end, and an empty
// alternative in the pattern would match at any word boundary.
constexpr std::array<std::string_view, 40> kListingWords = {
    "migliori",   "migliore",  "elenco",     "lista",     "classifica", "ranking",   "top 10",    "top ten",
    "aziende di", "agenzie di", "societa di", "imprese di", "ditte di",  "studi di",  "professionisti",
    "directory",  "portale",   "recensioni", "confronta", "preventivi", "preventivo", "risultati", "ricerca",
    "search",     "not found", "errore",     "error",     "trova",      "cerca",     "scopri",    "prezzi",
    "offerte",    "come",      "cosa",       "perche",    "quale",      "quali",     "dove",      "qual",
    "guida"};

// A text is refused as a page title when every piece is here or in kPageFiller, so one other word
// is enough to save it.
const std::set<std::string, std::less<>> kPageWords = {
    "404",       "about",     "accedi",    "area",        "articoli",     "articolo",  "azienda",  "benvenuti",
    "benvenuto", "blog",      "careers",   "carrello",    "cart",         "checkout",  "chi",      "clienti",
    "company",   "contact",   "contacts",  "contattaci",  "contatti",     "contatto",  "cookie",   "cookies",
    "dicono",    "download",  "eventi",    "events",      "faq",          "galleria",  "gallery",  "history",
    "home",      "homepage",  "index",     "lavora",      "lavori",       "legali",    "login",    "mappa",
    "menu",      "mission",   "negozio",   "news",        "newsletter",   "note",      "page",     "pagina",
    "partner",   "partners",  "policy",    "portfolio",   "privacy",      "prodotti",  "products", "progetti",
    "projects",  "riservata", "services",  "servizi",     "shop",         "siamo",     "sitemap",  "sito",
    "staff",     "storia",    "team",      "testimonianze", "valori",     "values",    "vision",   "welcome",
    "works"};

const std::set<std::string, std::less<>> kPageFiller = {
    "&",   "a",     "al",     "alla",   "and",    "con",    "degli", "dei", "del", "della", "delle",
    "di",  "e",     "gli",    "i",      "il",     "l",      "la",    "le",  "lo",  "noi",   "nostra",
    "nostre", "nostri", "nostro", "on", "our",    "su",     "the",   "un",  "una", "us"};

// The entries are escaped and joined into one alternation between word boundaries, so "come"
// matches as a word but not inside "comet".
const regex::Regex& listing_pattern() {
  static const regex::Regex re([] {
    std::string p = "\\b(?:";
    for (std::size_t i = 0; i < kListingWords.size(); ++i) {
      if (i) p += '|';
      p += regex::escape(kListingWords[i]);
    }
    return p + ")\\b";
  }());
  return re;
}
// Catches headings such as "le piscine in toscana": a plural article, something, then "a" or "in"
// and one more word. The lower-case article means it needs folded text.
const regex::Regex& plural_article_place_pattern() {
  static const regex::Regex re(R"(^(?:le|i|gli)\s+\S+.*\s(?:a|in)\s+\S+)");
  return re;
}
// Finds the number in "Officina 21" but not in "Studio3", where the digits touch a letter.
const regex::Regex& isolated_digits_pattern() {
  static const regex::Regex re(R"(\b\d+\b)");
  return re;
}
// Tied to both ends, so a text with a space between words never fits. "S.r.l." does not fit
// either, since each dot must be followed by more characters.
const regex::Regex& domain_like_pattern() {
  static const regex::Regex re(R"(^(?:www\.)?[\w-]+(?:\.[\w-]+)+$)");
  return re;
}
// Whitespace is required on both sides, which keeps "Valmarin-Impianti" in one piece.
const regex::Regex& title_separator_pattern() {
  static const regex::Regex re("\\s+[|\\-\u2013\u2014\u00B7]\\s+");
  return re;
}
const regex::Regex& title_close_pattern() {
  static const regex::Regex re(R"(</title\s*>)", regex::kIgnoreCase);
  return re;
}

bool all_letters(std::string_view word) {
  const std::u32string cps = text::to_code_points(word);
  if (cps.empty()) return false;
  for (char32_t cp : cps)
    if (!text::is_alpha(cp)) return false;
  return true;
}

}  // namespace

// Case matters: a lower-case preposition before a capital, as in "a Torino". Folded text would
// never match.
const regex::Regex& place_tagline_pattern() {
  static const regex::Regex re("\\b(?:a|in|per|di)\\s+[A-Z\u00C0-\u00DE]");
  return re;
}

const regex::Regex& title_open_pattern() {
  static const regex::Regex re(R"(<title\b)", regex::kIgnoreCase);
  return re;
}

std::string _clean_candidate(std::string_view raw) {
  // Tags are stripped before entities are decoded, so an escaped "&lt;" in the text cannot be
  // mistaken for markup.
  const std::string decoded = text::html::unescape(strip_tags(raw));
  std::string spaced;
  // Splitting and rejoining with single spaces also flattens line breaks, which titles often
  // contain.
  for (const std::string& word : text::split(decoded)) {
    if (!spaced.empty()) spaced += ' ';
    spaced += word;
  }
  std::u32string cps = text::to_code_points(spaced);
  std::size_t begin = 0, end = cps.size();
  while (begin < end && kEdgePunct.find(cps[begin]) != std::u32string::npos) ++begin;
  while (end > begin && kEdgePunct.find(cps[end - 1]) != std::u32string::npos) --end;
  return text::from_code_points(std::u32string_view(cps).substr(begin, end - begin));
}

bool _has_company_suffix(std::string_view text) {
  for (const std::string& word : text::split(text)) {
    std::string folded = text::fold_token(word);
    // Without dots "S.r.l." and "Srl" give the same token. The loops below then turn "(ltd)" into
    // "ltd"; a colon is not among the trimmed marks, so "Srl:" is not recognised.
    std::erase(folded, '.');
    std::string_view w = folded;
    while (!w.empty() && std::string_view("(),;").find(w.front()) != std::string_view::npos) w.remove_prefix(1);
    while (!w.empty() && std::string_view("(),;").find(w.back()) != std::string_view::npos) w.remove_suffix(1);
    if (COMPANY_SUFFIX_TOKENS.contains(std::string(w))) return true;
  }
  return false;
}

// Expects folded input: a capital or an accented letter would act as a separator here and break
// its word up.
bool _is_page_title(std::string_view folded) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : folded) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '&') {
      piece += c;
    } else if (!piece.empty()) {
      pieces.push_back(std::move(piece));
      // A moved-from string has no guaranteed content, so it is cleared before reuse.
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  for (const std::string& p : pieces)
    if (!kPageFiller.contains(p) && !kPageWords.contains(p)) return false;
  // Also reached when there are no pieces at all, so a text without a single ASCII letter, digit
  // or "&" counts as a page title.
  return true;
}

bool _is_bare_person_name(std::string_view text) {
  const std::vector<std::string> words = text::split(text);
  if (words.size() != 2) return false;
  std::string second = words[1];
  // Dropping the straight apostrophe lets "D'Ulvena" pass as all letters. The typographic one
  // stays, so a name written with it is not taken for a person.
  std::erase(second, '\'');
  if (!all_letters(words[0]) || !all_letters(second)) return false;
  // Only the order given name, then surname is recognised: "Nadia Vessarin" is a person, "Vessarin
  // Nadia" is not, and neither are two given names.
  if (!is_given_name(words[0])) return false;
  if (is_role_token(words[1])) return false;
  return !is_given_name(words[1]);
}

bool _is_plausible_company_name(std::string_view text) {
  // The length and word limits come first, so even a legal form cannot rescue an overlong text.
  if (text.empty() || text::length(text) > _IDENTITY_MAX_LEN) return false;
  if (text::split(text).size() > _IDENTITY_MAX_WORDS) return false;
  if (domain_like_pattern().search(text)) return false;
  // A legal form settles the matter before the digit, page and listing checks: "Officina 21
  // S.p.A." passes here, while "Officina 21" fails on the next line.
  if (_has_company_suffix(text)) return true;
  if (isolated_digits_pattern().search(text)) return false;
  const std::string folded = text::fold_token(text);
  if (_is_page_title(folded)) return false;
  if (listing_pattern().search(folded) || plural_article_place_pattern().match(folded)) return false;
  return !_is_bare_person_name(text);
}

std::string _name_from_domain(std::string_view domain) {
  const std::string label = registrable_label(domain);
  if (label.empty()) return std::string(domain);
  std::vector<std::string> parts;
  std::string part;
  for (char c : label) {
    if (c == '-' || c == '_') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ' ';
    // Parts are never empty, so there is a first character to raise. Working on code points keeps
    // an accented initial whole.
    const std::u32string cps = text::to_code_points(p);
    out += text::upper(text::from_code_points(cps.substr(0, 1)));
    out += text::lower(text::from_code_points(cps.substr(1)));
  }
  return out;
}

std::string _collapse(std::string_view text) {
  std::string out;
  for (char c : text::fold_token(text))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

bool _matches_domain(std::string_view candidate, std::string_view label) {
  const std::string a = _collapse(candidate), b = _collapse(label);
  // Without this guard two texts that collapse to nothing would count as equal.
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  // Short texts must be equal, because a few letters turn up inside many labels by chance: "Val"
  // matches "val" but not "valmarin".
  if (std::min(a.size(), b.size()) < DOMAIN_MATCH_MIN_LEN) return false;
  return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

// With the label "valmarinimpianti", "Valmarin Impianti Srl" earns 4 for the label, 2 for the
// legal form and 1 for its three words, 7 in all. "Impianti elettrici a Torino" gets nothing for
// four words and loses 1 for the place, ending at -1.
int _title_segment_score(std::string_view segment, std::string_view label) {
  int score = 0;
  if (_matches_domain(segment, label)) score += 4;
  if (_has_company_suffix(segment)) score += 2;
  const std::size_t words = text::split(segment).size();
  if (words <= 3) score += 1;
  if (words >= 5) score -= 1;
  if (place_tagline_pattern().search(segment)) score -= 1;
  return score;
}

bool _acceptable_identity(std::string_view text, std::string_view label) {
  if (_is_plausible_company_name(text)) return true;
  // A bare person name is accepted only when the domain carries it too, as for a professional's
  // own site.
  return _is_bare_person_name(text) && _matches_domain(text, label);
}

std::string _best_segment(std::string_view text, std::string_view label) {
  const std::string cleaned = _clean_candidate(text);
  if (cleaned.empty()) return "";
  const std::vector<std::string> segments = title_separator_pattern().split(cleaned);
  std::string best;
  bool found = false;
  int best_score = 0;
  for (const std::string& raw_segment : segments) {
    // Cleaned again because splitting exposes new edges: in "Alfa" | "Beta", both quoted, the
    // inner quotes survive the first cleaning.
    const std::string segment = _clean_candidate(raw_segment);
    if (!_acceptable_identity(segment, label)) continue;
    const int score = _title_segment_score(segment, label);
    // Ties keep the earlier segment: the key is (score, -position).
    if (!found || score > best_score) {
      best = segment;
      best_score = score;
      found = true;
    }
  }
  // A lone segment can still lose: five plain words score -1 and give nothing, while four score 0
  // and are kept.
  if (!found || best_score < 0) return "";
  return best;
}

std::optional<std::string_view> _title_content(std::string_view html) {
  // The opening tag cannot cross a ">", so it ends at the first one after "<title"; the lazy
  // content ends at the first closing tag after it. Without either, no later title can match.
  const auto open = title_open_pattern().search(html);
  if (!open) return std::nullopt;
  const std::size_t tag_end = html.find('>', open->end());
  if (tag_end == std::string_view::npos) return std::nullopt;
  const auto close = title_close_pattern().search(html, tag_end + 1);
  if (!close) return std::nullopt;
  // Match positions count from the start of html, hence the subtraction. The result is a view into
  // html and must not outlive it.
  return html.substr(tag_end + 1, close->start() - (tag_end + 1));
}

std::string _name_from_title(std::string_view html, std::string_view label) {
  const auto content = _title_content(html);
  return content ? _best_segment(*content, label) : "";
}

}  // namespace vokmar::core::scout
