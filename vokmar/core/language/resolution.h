#pragma once
// The language an outreach e-mail is written and sent in, chosen by a fixed chain: the operator's
// override for the prospect, the campaign's default, the detected language when its confidence
// is high enough, the configured fallback, and "en" last. Pure and stateless.

#include <string>
#include <string_view>

namespace vokmar::core::language {

// The prospect's language fields, as the resolution reads them.
struct ProspectView {
  std::string email_language_override;        // empty when unset
  std::string detected_language;              // empty when none
  double detected_language_confidence = 0.0;  // 0.0 when none
};

struct CampaignView {
  std::string default_email_language;  // empty when unset
};

// The step of the chain that chose the language.
enum class ResolutionSource { override_, campaign, detected, fallback };

// "override", "campaign", "detected" or "fallback".
std::string_view to_string(ResolutionSource source) noexcept;

struct LanguageResolution {
  const std::string lang;  // a supported code, never empty
  const ResolutionSource source;
  const double detected_confidence = 0.0;  // the stored confidence when source is detected
};

// The primary code of `lang` when it is supported, else the empty text ("it-IT" -> "it",
// " EN " -> "en", "it_IT" -> "").
std::string normalize(std::string_view lang);

// `fallback_lang` is the globally preset language (the setting default_email_language).
LanguageResolution resolve_email_language(const ProspectView& prospect, const CampaignView& campaign,
                                          std::string_view fallback_lang = "it");

}  // namespace vokmar::core::language
