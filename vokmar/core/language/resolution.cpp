/*
 * Walks the candidates for an e-mail's language in a fixed order and returns the first usable one
 * as a supported code, with the step that gave it. An unset, blank or unsupported value normalizes
 * to the empty code and so passes the turn to the next step.
 */
#include "vokmar/core/language/resolution.h"

#include "vokmar/core/language/table.h"

namespace vokmar::core::language {

std::string_view to_string(ResolutionSource source) noexcept {
  switch (source) {
    case ResolutionSource::override_: return "override";
    case ResolutionSource::campaign: return "campaign";
    case ResolutionSource::detected: return "detected";
    case ResolutionSource::fallback: return "fallback";
  }
  return "fallback";
}

std::string normalize(std::string_view lang) {
  if (lang.empty()) return "";
  std::string code = primary_code(lang);
  return is_supported(code) ? code : "";
}

LanguageResolution resolve_email_language(const ProspectView& prospect, const CampaignView& campaign,
                                          std::string_view fallback_lang) {
  if (auto code = normalize(prospect.email_language_override); !code.empty()) {
    return {std::move(code), ResolutionSource::override_};
  }
  if (auto code = normalize(campaign.default_email_language); !code.empty()) {
    return {std::move(code), ResolutionSource::campaign};
  }
  // A high confidence does not rescue an unsupported code: "tl" at 0.9 falls through, and so does
  // "fr" at 0.59, while 0.6 itself passes.
  if (auto code = normalize(prospect.detected_language);
      !code.empty() && prospect.detected_language_confidence >= DETECTION_USABLE_CONFIDENCE) {
    return {std::move(code), ResolutionSource::detected, prospect.detected_language_confidence};
  }
  std::string code = normalize(fallback_lang);
  // The "en" keeps the result non-empty when the configured fallback is itself empty or
  // unsupported, such as "xx".
  return {code.empty() ? std::string("en") : std::move(code), ResolutionSource::fallback};
}

}  // namespace vokmar::core::language
