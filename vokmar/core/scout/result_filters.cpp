#include "vokmar/core/scout/result_filters.h"

#include <unordered_set>

#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace vokmar::core::scout {

namespace regex = text::regex;

const std::array<std::string_view, 110> _BLACKLIST_DOMAINS = {
    // Social networks and media sharing: professional and general networks, video, photo,
    // blogging, portfolio, questions and answers, forums (17).
    "linkedin.com", "facebook.com", "instagram.com", "twitter.com", "x.com", "threads.net", "tiktok.com",
    "snapchat.com", "youtube.com", "vimeo.com", "pinterest.com", "flickr.com", "medium.com", "behance.net",
    "dribbble.com", "quora.com", "reddit.com",
    // Encyclopedias and knowledge bases (2).
    "wikipedia.org", "wikidata.org",
    // Document and research sharing (5).
    "issuu.com", "slideshare.net", "scribd.com", "academia.edu", "researchgate.net",
    // Business directories, yellow and white pages, review sites (15).
    "paginegialle.it", "paginebianche.it", "yelp.com", "yelp.it", "tripadvisor.com", "tripadvisor.it",
    "trustpilot.com", "foursquare.com", "kompass.com", "europages.it", "cylex.it", "infobel.com", "hotfrog.it",
    "misterimprese.it", "guidamonaci.it",
    // Business registers and company-information services (9).
    "registroimprese.it", "ufficiocamerale.it", "reportaziende.it", "fatturatoitalia.it", "companyreports.it",
    "informazione-aziende.it", "atoka.io", "opencorporates.com", "dnb.com",
    // General Italian web portals (3).
    "virgilio.it", "libero.it", "tiscali.it",
    // Marketplaces of professional and home services (6).
    "prontopro.it", "instapro.it", "habitissimo.it", "starofservice.it", "fixa.it", "cronoshare.it",
    // Architecture, design and building portals and magazines (15).
    "archilovers.com", "archdaily.com", "archiportale.com", "edilportale.com", "houzz.com", "houzz.it",
    "infobuild.it", "infobuildenergia.it", "floornature.it", "designboom.com", "dezeen.com", "domusweb.it",
    "ingenio-web.it", "architetti.com", "professionearchitetto.it",
    // Real-estate portals (8).
    "immobiliare.it", "idealista.it", "casa.it", "wikicasa.it", "tecnocasa.it", "trovacasa.it", "gabetti.it",
    "risorseimmobiliari.it",
    // App stores: one host each of two platform makers (2).
    "apps.apple.com", "play.google.com",
    // Job portals (6).
    "indeed.com", "infojobs.it", "monster.it", "glassdoor.com", "glassdoor.it", "jobrapido.com",
    // Shopping marketplaces and classifieds (8).
    "amazon.com", "amazon.it", "ebay.com", "ebay.it", "etsy.com", "subito.it", "kijiji.it", "bakeca.it",
    // Travel and accommodation (7).
    "booking.com", "expedia.com", "expedia.it", "airbnb.com", "airbnb.it", "trivago.it", "hotels.com",
    // Italian public bodies as whole zones: government, chambers of commerce, national agencies and
    // institutes (6).
    "gov.it", "camcom.it", "inps.it", "inail.it", "istat.it", "agenziaentrate.it",
    // The site of one city's order of architects (1).
    "architettiroma.it",
};

const std::array<std::string_view, 9> _BLACKLIST_PREFIXES = {"google.",   "maps.",    "bing.",
                                                             "comune.",   "regione.", "provincia.",
                                                             "collegio.", "tribunale.", "prefettura."};

const std::array<std::string_view, 5> _BLACKLIST_TLD_SUFFIXES = {".gov", ".edu", ".mil", ".ac.uk", ".edu.it"};

const std::array<std::string_view, 11> _DOCUMENT_EXTENSIONS = {".pdf", ".doc",  ".docx", ".xls", ".xlsx", ".ppt",
                                                               ".pptx", ".odt", ".ods",  ".zip", ".rtf"};

const regex::Regex& professional_order_pattern() {
  static const regex::Regex pattern(
      "^ordine[-.]?(?:dei|degli|delle|architetti|ingegneri|avvocati|medici|geologi|commercialisti|psicologi|"
      "farmacisti|veterinari|geometri|periti|agronomi|chimici|biologi|infermieri|giornalisti|notai|assistenti|"
      "consulenti|tecnologi)");
  return pattern;
}

const regex::Regex& document_title_pattern() {
  static const regex::Regex pattern(R"(^\s*\[(?:pdf|doc|docx|xls|xlsx|ppt|pptx)\])", regex::kIgnoreCase);
  return pattern;
}

const regex::Regex& listing_title_pattern() {
  static const regex::Regex pattern(
      R"(\b(?:i |le |gli |la |il )?(?:\d+ )?(?:migliori|migliore|top ?\d+|classifica|ranking|elenco|lista|)"
      R"(directory|annunci|recensioni|confronta|preventivi(?: gratuiti)?|)"
      R"(trova (?:un|uno|una|il|i|le|la|gli)? ?\w+ (?:a|in|vicino)|)"
      R"(\d+ (?:studi|aziende|imprese|agenzie|professionisti|architetti|avvocati|dentisti|idraulici|elettricisti|)"
      R"(ristoranti|hotel|negozi))\b)");
  return pattern;
}

const regex::Regex& title_separator_pattern() {
  static const regex::Regex pattern("\\s+[|\\-\u2013\u2014\u00b7]\\s+");
  return pattern;
}

namespace {

const std::unordered_set<std::string_view>& blacklist_set() {
  static const std::unordered_set<std::string_view> set(_BLACKLIST_DOMAINS.begin(), _BLACKLIST_DOMAINS.end());
  return set;
}

// Python's re on a pattern that gave up at a limit: the filters answer "no match".
bool search_or_false(const regex::Regex& pattern, std::string_view subject, bool anchored) {
  try {
    return anchored ? pattern.match(subject).has_value() : pattern.search(subject).has_value();
  } catch (const regex::RegexLimitError&) {
    return false;
  }
}

}  // namespace

bool _is_blacklisted(std::string_view domain) {
  for (std::string_view prefix : _BLACKLIST_PREFIXES)
    if (domain.starts_with(prefix)) return true;
  for (std::string_view suffix : _BLACKLIST_TLD_SUFFIXES)
    if (domain.ends_with(suffix)) return true;
  if (domain.starts_with("ordine") && search_or_false(professional_order_pattern(), domain, true)) return true;
  // The host itself, then every tail that follows a dot: a listed domain or a host under it.
  const auto& listed = blacklist_set();
  std::string_view tail = domain;
  while (true) {
    if (listed.contains(tail)) return true;
    const std::size_t dot = tail.find('.');
    if (dot == std::string_view::npos) return false;
    tail.remove_prefix(dot + 1);
  }
}

bool _is_document_result(std::string_view url, std::string_view title) {
  const std::optional<url::SplitResult> split = url::urlsplit(text::strip(url));
  if (!split) return false;
  const std::string path = text::lower(split->path);
  for (std::string_view extension : _DOCUMENT_EXTENSIONS)
    if (path.ends_with(extension)) return true;
  return search_or_false(document_title_pattern(), title, true);
}

bool _is_listing_title(std::string_view title) {
  return search_or_false(listing_title_pattern(), text::fold_token(title), false);
}

std::string _company_name_from_title(std::string_view title, std::string_view domain) {
  std::string_view trimmed = text::strip(title);
  std::optional<regex::Match> separator;
  try {
    separator = title_separator_pattern().search(trimmed);
  } catch (const regex::RegexLimitError&) {
  }
  std::string_view name = text::strip(separator ? trimmed.substr(0, separator->start()) : trimmed);
  return std::string(name.empty() ? domain : name);
}

std::string _origin_from_url(std::string_view url) {
  const std::optional<url::SplitResult> split = url::urlsplit(text::strip(url));
  if (!split) return {};
  return (split->scheme.empty() ? std::string("https") : split->scheme) + "://" + split->netloc;
}

std::string candidate_origin(std::string_view url, std::string_view domain) {
  const std::optional<url::SplitResult> split = url::urlsplit(text::strip(url));
  if (!split || split->netloc.empty()) return "https://" + std::string(domain);
  return (split->scheme.empty() ? std::string("https") : split->scheme) + "://" + split->netloc;
}

}  // namespace vokmar::core::scout
