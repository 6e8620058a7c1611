/*
 * Collects up to three language signals, from the e-mail domain, the web site domain and the
 * summary text, and settles them into one language with a confidence. Domains go through the
 * country table, the text through the detector, and a language that is not supported gives no
 * signal. Signals are grouped by language and ranked; the final confidence then depends on whether
 * the languages disagree and on how many signals back the winner. The order in which signals are
 * added matters, as it breaks ties.
 */
#include "vokmar/core/language/detection.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <vector>

#include "vokmar/core/language/table.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::language {
namespace {

// Python's round(x, 2): the exact binary value rounded half to even, read back.
double round2(double x) {
  // Formatting and parsing replace multiplying by 100, which could itself move a value across a
  // rounding boundary. The confidences passed here lie between 0 and 1 and fit the buffer easily.
  char buf[64];
  const auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
  double out = x;
  std::from_chars(buf, written.ptr, out);
  return out;
}

struct Signal {
  std::string lang;
  double confidence;
};

struct LanguageSignals {
  std::string lang;
  std::vector<double> confidences;
  // Needs at least one confidence; each group is created with its first signal, so the list is
  // never empty.
  double best() const { return *std::max_element(confidences.begin(), confidences.end()); }
};

}  // namespace

std::optional<std::string> tld_from_email(std::string_view email) {
  const auto at = email.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string domain = text::lower(text::strip(email.substr(at + 1)));
  if (domain.empty()) return std::nullopt;
  const auto dot = domain.rfind('.');
  if (dot == std::string::npos) return std::nullopt;  // a single part
  std::string tld = domain.substr(dot + 1);
  if (tld.empty()) return std::nullopt;
  return tld;
}

std::optional<std::string> tld_from_url(std::optional<std::string_view> url) {
  if (!url || url->empty()) return std::nullopt;
  std::string site = text::lower(text::strip(*url));
  if (site.starts_with("http://")) {
    site.erase(0, 7);
  } else if (site.starts_with("https://")) {
    site.erase(0, 8);
  }
  // The scheme must be gone by now, or these cuts would stop at its own colon or slashes.
  // "example.es:80/x" becomes "example.es:80", then "example.es".
  site = site.substr(0, site.find('/'));
  site = site.substr(0, site.find(':'));
  const auto dot = site.rfind('.');
  if (site.empty() || dot == std::string::npos) return std::nullopt;
  std::string tld = site.substr(dot + 1);
  if (tld.empty()) return std::nullopt;
  return tld;
}

std::optional<std::pair<std::string, double>> text_language_top(std::optional<std::string_view> text,
                                                                const TextLanguageDetector* detector) {
  if (detector == nullptr || !text || text->empty()) return std::nullopt;
  // The minimum counts code points, not bytes, so accented letters do not help a short text over
  // it.
  if (text::length(text::strip(*text)) < TEXT_MIN_LENGTH) return std::nullopt;
  std::vector<LanguageGuess> guesses;
  try {
    guesses = detector->detect(*text);  // untrimmed, as given
  } catch (const std::exception&) {
    return std::nullopt;  // a text the detector cannot classify gives no signal, silently
  }
  if (guesses.empty()) return std::nullopt;
  return std::make_pair(guesses.front().code, guesses.front().probability);
}

DetectedLanguage detect_language(std::string_view email, std::optional<std::string_view> company_website,
                                 std::optional<std::string_view> company_summary,
                                 const TextLanguageDetector* detector) {
  std::vector<Signal> signals;

  const auto email_tld = tld_from_email(email);
  if (email_tld) {
    const auto lang = tld_language(*email_tld);
    if (lang && is_supported(*lang)) signals.push_back({std::string(*lang), TLD_CONFIDENCE});
  }

  // The same domain is never counted twice: the comparison is between domains, not languages.
  const auto site_tld = tld_from_url(company_website);
  if (site_tld && site_tld != email_tld) {
    const auto lang = tld_language(*site_tld);
    if (lang && is_supported(*lang)) signals.push_back({std::string(*lang), TLD_CONFIDENCE});
  }

  const auto top = text_language_top(company_summary, detector);
  if (top && top->second >= TEXT_PROB_THRESHOLD) {
    // A region or script suffix is dropped: "zh-hant" becomes "zh". A code without a hyphen stays
    // whole, as find then returns npos.
    const std::string primary = top->first.substr(0, top->first.find('-'));
    if (is_supported(primary)) {  // exact: the detector's codes are lower case already
      // Confidence grows from 0.55 at probability 0.85 to 0.61 at 1.0, so a text signal ranks
      // below a domain signal of 0.7.
      const double confidence =
          std::min(TEXT_CONFIDENCE_CAP,
                   TEXT_BASE_CONFIDENCE + (top->second - TEXT_PROB_THRESHOLD) * TEXT_CONFIDENCE_SLOPE);
      signals.push_back({primary, confidence});
    }
  }

  if (signals.empty()) return {"", 0.0};

  std::vector<LanguageSignals> by_lang;  // in the order of each language's first signal
  for (const auto& s : signals) {
    auto it = std::find_if(by_lang.begin(), by_lang.end(), [&](const auto& g) { return g.lang == s.lang; });
    if (it == by_lang.end()) {
      by_lang.push_back({s.lang, {s.confidence}});
    } else {
      it->confidences.push_back(s.confidence);
    }
  }
  // Highest single confidence, then number of signals, both descending; ties keep the order of
  // the first signal (e-mail domain, then web site, then text).
  std::stable_sort(by_lang.begin(), by_lang.end(), [](const LanguageSignals& a, const LanguageSignals& b) {
    // Two domain signals carry the same constant, so exact comparison is reliable. With Italian at
    // 0.7 and German at 0.7 and 0.57, the best values tie and German wins on its two signals.
    if (a.best() != b.best()) return a.best() > b.best();
    return a.confidences.size() > b.confidences.size();
  });
  const LanguageSignals& winner = by_lang.front();
  const bool conflict = by_lang.size() > 1;
  double confidence;
  // Conflict is tested first, so a winner backed by two signals gets no agreement boost while
  // another language is present: 0.7 becomes 0.55.
  if (conflict) {
    confidence = winner.best() - CONFLICT_PENALTY;
  } else if (winner.confidences.size() >= 3) {
    confidence = AGREEMENT_BOOST_ALL;
  } else if (winner.confidences.size() == 2) {
    // Two agreeing domains at 0.7 give 0.8; the maximum keeps agreement from lowering a stronger
    // single signal.
    confidence = std::max(AGREEMENT_BOOST_TWO, winner.best());
  } else {
    confidence = winner.confidences.front();
  }
  confidence = std::clamp(confidence, 0.0, 1.0);

  log::info("language.detect", {{"lang", winner.lang},
                                {"confidence", round2(confidence)},
                                {"signals", static_cast<std::int64_t>(signals.size())},
                                {"conflict", conflict}});
  return {winner.lang, confidence};
}

DetectedLanguage detect_language(std::string_view email, std::optional<std::string_view> company_website,
                                 std::optional<std::string_view> company_summary) {
  return detect_language(email, company_website, company_summary, default_text_language_detector());
}

}  // namespace vokmar::core::language
