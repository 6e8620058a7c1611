#include "vokmar/core/scout/result_filters.h"

#include <algorithm>
#include <bitset>
#include <span>
#include <unordered_set>
#include <vector>

#include "vokmar/core/scout/domains.h"
#include "vokmar/core/text/fold_pieces.h"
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
  if (domain.empty()) return false;
  // Each entry is compared only where its first (last) character is in place.
  for (std::string_view prefix : _BLACKLIST_PREFIXES)
    if (prefix.front() == domain.front() && domain.starts_with(prefix)) return true;
  for (std::string_view suffix : _BLACKLIST_TLD_SUFFIXES)
    if (suffix.back() == domain.back() && domain.ends_with(suffix)) return true;
  if (domain.starts_with("ordine") && search_or_false(professional_order_pattern(), domain, true)) return true;
  // The host itself, then every tail that follows a dot: a listed domain or a host under it.
  // Every listed domain holds a dot, so the last label alone is never one.
  const auto& listed = blacklist_set();
  std::string_view tail = domain;
  for (std::size_t dot = tail.find('.'); dot != std::string_view::npos; dot = tail.find('.')) {
    if (listed.contains(tail)) return true;
    tail.remove_prefix(dot + 1);
  }
  return false;
}

ResultUrl::ResultUrl(std::string_view url) : text_(text::strip(url)), plain_(url::plain_web_origin(text_)) {}

std::size_t ResultUrl::origin_length() const {
  if (!plain_ || (plain_->scheme != "http" && plain_->scheme != "https")) return 0;
  return plain_->scheme.size() + 3 + plain_->netloc.size();
}

std::string_view ResultUrl::domain(std::string& buffer) const {
  return plain_ ? domain_of_plain_netloc(plain_->netloc, buffer) : domain_of_url(text_, buffer);
}

const std::optional<url::SplitResult>& ResultUrl::split() {
  if (!split_) split_ = url::urlsplit(text_);
  return *split_;
}

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// False only when no path taken from the text can end with a document extension: the text is
// ASCII without the tab and line breaks that splitting removes, and holds no "." followed by the
// first three letters of an extension in any case. Other texts are left to the split.
bool may_name_a_document(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\t' || c == '\r' || c == '\n') return true;
    if (c != '.' || url.size() - i < 4) continue;
    const char a = ascii_lower(url[i + 1]), b = ascii_lower(url[i + 2]), d = ascii_lower(url[i + 3]);
    for (std::string_view extension : _DOCUMENT_EXTENSIONS)
      if (extension[1] == a && extension[2] == b && extension[3] == d) return true;
  }
  return false;
}

}  // namespace

namespace {

// ASCII without the tab and line breaks that splitting removes.
bool is_plain_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\t' || c == '\r' || c == '\n') return false;
  return true;
}

// An ASCII path ends with a document extension in any case. Each extension is a dot and letters,
// so it can only be what follows the path's last dot.
bool ascii_path_names_a_document(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view end = path.substr(dot);
  for (std::string_view extension : _DOCUMENT_EXTENSIONS) {
    if (end.size() != extension.size()) continue;
    bool same = true;
    for (std::size_t i = 1; i < end.size() && same; ++i) same = ascii_lower(end[i]) == extension[i];
    if (same) return true;
  }
  return false;
}

bool document_title(std::string_view title) {
  return title.find('[') != std::string_view::npos && search_or_false(document_title_pattern(), title, true);
}

}  // namespace

bool is_document_url(ResultUrl& url, std::string_view title) {
  if (const std::optional<url::WebOrigin>& plain = url.plain()) {
    // A plain web link always splits, and its path is what follows the network location up to
    // the query or the fragment: read in place where it is ASCII and loses nothing to the split.
    const std::string_view text = url.text();
    const std::string_view rest = text.substr(static_cast<std::size_t>(plain->netloc.data() - text.data()) +
                                              plain->netloc.size());
    std::size_t path_end = 0;
    while (path_end < rest.size() && rest[path_end] != '?' && rest[path_end] != '#') ++path_end;
    const std::string_view path = rest.substr(0, path_end);
    if (is_plain_ascii(path)) return ascii_path_names_a_document(path) || document_title(title);
  }
  // The title pattern needs a "[": without one, and without an extension in sight, no split.
  if (title.find('[') == std::string_view::npos && !may_name_a_document(url.text())) return false;
  const std::optional<url::SplitResult>& split = url.split();
  if (!split) return false;
  const std::string path = text::lower(split->path);
  for (std::string_view extension : _DOCUMENT_EXTENSIONS)
    if (path.ends_with(extension)) return true;
  return document_title(title);
}

bool _is_document_result(std::string_view url, std::string_view title) {
  ResultUrl result_url(url);
  return is_document_url(result_url, title);
}

namespace {

// Words one of which every listing title holds: each form of the pattern has one of the first
// list, or a decimal digit and one of the second (a number of firms, "top" and a number).
constexpr std::array<std::string_view, 11> kListingWords = {"miglior",   "classifica", "ranking", "elenco",
                                                            "lista",     "directory",  "annunci", "recensioni",
                                                            "confronta", "preventivi", "trova"};
constexpr std::array<std::string_view, 14> kNumberedWords = {
    "top",      "studi",    "aziende",  "imprese",  "agenzie",      "professionisti", "architetti",
    "avvocati", "dentisti", "idraulici", "elettricisti", "ristoranti", "hotel",        "negozi"};

static_assert(std::ranges::all_of(kListingWords, [](std::string_view w) { return w.size() >= 3 && w.size() <= 16; }) &&
              std::ranges::all_of(kNumberedWords, [](std::string_view w) { return w.size() >= 3 && w.size() <= 16; }));

// The two word lists by first letter, and the first three letters of their words.
struct ListingWordIndex {
  std::array<std::vector<std::string_view>, 26> listing, numbered;
  std::bitset<26 * 26 * 26> begins;
  static std::size_t key(char a, char b, char c) {
    return (static_cast<std::size_t>(a - 'a') * 26 + static_cast<std::size_t>(b - 'a')) * 26 +
           static_cast<std::size_t>(c - 'a');
  }
  ListingWordIndex() {
    for (std::string_view w : kListingWords) listing[static_cast<std::size_t>(w[0] - 'a')].push_back(w);
    for (std::string_view w : kNumberedWords) numbered[static_cast<std::size_t>(w[0] - 'a')].push_back(w);
    for (const auto& words : {std::span<const std::string_view>(kListingWords), std::span<const std::string_view>(kNumberedWords)})
      for (std::string_view w : words) begins.set(key(w[0], w[1], w[2]));
  }
};

const ListingWordIndex& listing_word_index() {
  static const ListingWordIndex index;
  return index;
}

bool ascii_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The quick test that spares most titles the pattern: false only when the pattern cannot match
// the folded title. It looks for the words above, each of which in the pattern follows a word
// boundary or a space, so none starts right after an ASCII letter, digit or underscore; it reads
// the fold as folding gives it, piece by piece, without the folded text being built.
class ListingWordScan {
 public:
  // The next bytes of the folded title, ASCII letters lower-cased first when `lower`. True once
  // a listing word is found.
  bool feed(std::string_view bytes, bool lower) {
    auto letter = [lower](unsigned char c) {
      if (lower) c = static_cast<unsigned char>(ascii_lower(static_cast<char>(c)));
      return c >= 'a' && c <= 'z';
    };
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c >= 0x80) {
        if (end_word()) return true;
        const text::Decoded d = text::decode_at(bytes, i);
        digit_ = digit_ || (d.valid && text::is_digit(d.cp));  // a superset of the pattern's \d
        after_word_char_ = false;
        i += d.length;
        continue;
      }
      if (!letter(c)) {
        if (end_word()) return true;
        if (c >= '0' && c <= '9') digit_ = true;
        after_word_char_ = ascii_word_char(c);
        ++i;
        continue;
      }
      // Letters: of a word begun in an earlier piece, inside a word, or a word's first.
      std::size_t end = i + 1;
      while (end < n && letter(static_cast<unsigned char>(bytes[end]))) ++end;
      const std::string_view letters = bytes.substr(i, end - i);
      if (reading_) {
        keep(letters, lower);
      } else if (!after_word_char_) {
        if (end == n) {
          // The word may go on in the next piece: its letters are kept until it ends.
          reading_ = true;
          length_ = 0;
          keep(letters, lower);
        } else if (letters.size() >= 3 && may_begin_a_listed_word(lowered(letters[0], lower), lowered(letters[1], lower),
                                                                  lowered(letters[2], lower))) {
          std::array<char, 16> word;
          const std::size_t length = std::min(letters.size(), word.size());
          for (std::size_t k = 0; k < length; ++k) word[k] = lowered(letters[k], lower);
          if (begins_with_listing_word(std::string_view(word.data(), length))) return true;
        }
      }
      after_word_char_ = true;
      i = end;
    }
    return false;
  }

  // At the end of the title: a listing word, or a digit and a word of firms.
  bool finish() { return end_word() || (digit_ && numbered_); }

 private:
  static char lowered(char c, bool lower) { return lower ? ascii_lower(c) : c; }

  void keep(std::string_view letters, bool lower) {
    for (std::size_t k = 0; k < letters.size() && length_ < word_.size(); ++k)
      word_[length_++] = lowered(letters[k], lower);
  }

  // The word whose letters were kept has ended.
  bool end_word() {
    if (!reading_) return false;
    reading_ = false;
    return begins_with_listing_word(std::string_view(word_.data(), length_));
  }

  bool may_begin_a_listed_word(char a, char b, char c) const {
    return index_.begins.test(ListingWordIndex::key(a, b, c));
  }

  // The first letters (lower case, at most 16) of a word: true when they begin with a listing
  // word; a word of firms is remembered.
  bool begins_with_listing_word(std::string_view word) {
    if (word.size() < 3 || !may_begin_a_listed_word(word[0], word[1], word[2])) return false;
    const auto first = static_cast<std::size_t>(word[0] - 'a');
    for (std::string_view w : index_.listing[first])
      if (word.starts_with(w)) return true;
    if (!numbered_)
      for (std::string_view w : index_.numbered[first])
        if (word.starts_with(w)) numbered_ = true;
    return false;
  }

  const ListingWordIndex& index_ = listing_word_index();
  std::array<char, 16> word_{};  // the first letters of a word that goes on in the next piece
  std::size_t length_ = 0;
  bool reading_ = false;          // such a word is being read
  bool after_word_char_ = false;  // the last byte was an ASCII letter, digit or underscore
  bool digit_ = false, numbered_ = false;
};

}  // namespace

bool _is_listing_title(std::string_view title) {
  thread_local std::string folded;  // one buffer for every title a thread tests
  ListingWordScan scan;
  bool found = false;
  const bool by_pieces = text::for_each_fold_piece(text::strip(title), [&](std::string_view piece, bool ascii) {
    found = found || scan.feed(piece, ascii);
  });
  if (by_pieces) {
    if (!found && !scan.finish()) return false;
    text::fold_token_into(title, folded);
  } else {
    text::fold_token_into(title, folded);
    if (!scan.feed(folded, false) && !scan.finish()) return false;
  }
  return search_or_false(listing_title_pattern(), folded, false);
}

std::size_t title_separator_at(std::string_view title) {
  // The pattern's first match begins with the white space before the first separator character
  // that has white space on both sides; the name is what precedes it, trimmed, so the position of
  // that character is all that is needed.
  for (std::size_t i = 0; i < title.size(); ++i) {
    std::size_t length = 0;
    const unsigned char c = static_cast<unsigned char>(title[i]);
    if (c == '|' || c == '-')
      length = 1;
    else if (c == 0xe2 && title.compare(i, 3, "\u2013") == 0)
      length = 3;
    else if (c == 0xe2 && title.compare(i, 3, "\u2014") == 0)
      length = 3;
    else if (c == 0xc2 && title.compare(i, 2, "\u00b7") == 0)
      length = 2;
    if (length == 0 || i + length >= title.size()) continue;
    if (text::space_length_before(title, i) > 0 && text::space_length_at(title, i + length) > 0) return i;
  }
  return std::string_view::npos;
}

std::string_view company_name_in_title(std::string_view title) {
  const std::string_view trimmed = text::strip(title);
  return text::strip(trimmed.substr(0, title_separator_at(trimmed)));
}

std::string _company_name_from_title(std::string_view title, std::string_view domain) {
  const std::string_view name = company_name_in_title(title);
  return std::string(name.empty() ? domain : name);
}

namespace {

std::string origin_of(const url::SplitResult& split) {
  return (split.scheme.empty() ? std::string("https") : split.scheme) + "://" + split.netloc;
}

}  // namespace

std::string _origin_from_url(std::string_view url) {
  const std::optional<url::SplitResult> split = url::urlsplit(text::strip(url));
  return split ? origin_of(*split) : std::string();
}

std::string candidate_origin_of(ResultUrl& url, std::string_view domain) {
  if (const std::optional<url::WebOrigin>& plain = url.plain()) {
    std::string origin;
    origin.reserve(plain->scheme.size() + 3 + plain->netloc.size());
    for (char c : plain->scheme) origin += ascii_lower(c);
    return origin.append("://").append(plain->netloc);
  }
  const std::optional<url::SplitResult>& split = url.split();
  if (!split || split->netloc.empty()) return "https://" + std::string(domain);
  return origin_of(*split);
}

std::string candidate_origin(std::string_view url, std::string_view domain) {
  ResultUrl result_url(url);
  return candidate_origin_of(result_url, domain);
}

}  // namespace vokmar::core::scout
