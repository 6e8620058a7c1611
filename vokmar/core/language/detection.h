#pragma once
// Guesses the language a prospect should be written to from data already held: the country
// domain of the e-mail address, the country domain of the company's web site and the language of
// the company summary. No model, no network, no state; the same inputs give the same answer.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vokmar/core/language/detector.h"

namespace vokmar::core::language {

inline constexpr double TLD_CONFIDENCE = 0.7;         // a domain signal (e-mail or web site)
inline constexpr double TEXT_PROB_THRESHOLD = 0.85;   // least top probability for a text signal
inline constexpr double TEXT_BASE_CONFIDENCE = 0.55;  // text signal at exactly the threshold
inline constexpr double CONFLICT_PENALTY = 0.15;      // off the winner when another language has a signal
inline constexpr double AGREEMENT_BOOST_TWO = 0.8;    // least confidence of two agreeing signals
inline constexpr double AGREEMENT_BOOST_ALL = 0.95;   // all three signals agree
inline constexpr double TEXT_CONFIDENCE_SLOPE = 0.4;
inline constexpr double TEXT_CONFIDENCE_CAP = 0.85;
inline constexpr std::size_t TEXT_MIN_LENGTH = 20;  // code points, after trimming

// The outcome: a supported code and its confidence (0.0 to 1.0, unrounded), or ("", 0.0).
struct DetectedLanguage {
  std::string lang;
  double confidence = 0.0;
  bool operator==(const DetectedLanguage&) const = default;
};

// Top-level domain of the address's domain (after the first "@"), lower case, or nothing.
std::optional<std::string> tld_from_email(std::string_view email);

// Top-level domain of a web site's host ("https://WWW.Example.IT:443/x" -> "it"), or nothing.
// The site is cut only at its first "/" and ":", so a query or fragment right after the host
// ("example.it?x") leaves no usable domain.
std::optional<std::string> tld_from_url(std::optional<std::string_view> url);

// The text's most probable language and its probability, or nothing: no detector, a text under
// TEXT_MIN_LENGTH code points after trimming (the detector is not asked), a detector failure or
// an empty answer.
std::optional<std::pair<std::string, double>> text_language_top(std::optional<std::string_view> text,
                                                                const TextLanguageDetector* detector);

// The prospect's likely language. Logs "language.detect" when a language was found.
DetectedLanguage detect_language(std::string_view email, std::optional<std::string_view> company_website,
                                 std::optional<std::string_view> company_summary,
                                 const TextLanguageDetector* detector);

// The same with the detector of this build.
DetectedLanguage detect_language(std::string_view email, std::optional<std::string_view> company_website,
                                 std::optional<std::string_view> company_summary);

}  // namespace vokmar::core::language
