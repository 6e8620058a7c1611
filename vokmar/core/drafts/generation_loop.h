#pragma once
// One personal first e-mail for one prospect of one campaign: up to three drafting attempts, each
// with the user prompt tokenized afresh, handed to the capture port, sent to the model with retry,
// parsed, restored to real values, capitalised and held against the hard rules and the lints; the
// findings of an attempt are the corrections of the next. Then a soft check for invented names and
// one call of the offer-relevance judge.
//
// Pure logic: no database, settings or HTTP; every setting comes in as an option.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/drafts/generation_inputs.h"
#include "vokmar/core/drafts/model_retry.h"
#include "vokmar/core/drafts/validation.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/llm/client.h"
#include "vokmar/core/llm/purpose.h"
#include "vokmar/core/time.h"

namespace vokmar::core::drafts::generation {

inline constexpr std::string_view GENERATION_PROMPT = "generation.txt";
inline constexpr int GENERATION_MAX_ATTEMPTS = 3;
inline constexpr std::string_view SENDER_COMPANY_FALLBACK = "la nostra azienda";
inline constexpr std::string_view FEEDBACK_CORRECTIONS_HEADING =
    "CORREZIONI TECNICHE OBBLIGATORIE (dal validatore, da rispettare INSIEME all'istruzione sopra):";
inline constexpr std::string_view TOKEN_LEAK_MESSAGE =
    "Placeholder non riconciliati: usa i token {{...}} ESATTAMENTE come compaiono nel prompt, non "
    "sostituirli e non "
    "inventarne.";

using drafts::validation::ValidationError;

// Everything besides the four views and the client. The first five have no meaningful default and
// must be set by the caller.
struct GenerationOptions {
  std::vector<std::string> default_rules;
  std::vector<std::string> operator_rules;
  std::vector<std::string> custom_privacy_terms;
  bool privacy_on = true;
  std::string llm_model_generation;

  std::string user_feedback;
  std::string purpose = std::string(llm::PURPOSE_INITIAL);
  std::optional<std::string> unit_key;  // none: "<campaign id>:<prospect id>"
  std::string brief_context;
  std::string writing_style_summary;
  std::string company_name;
  std::string sender_company;
  std::string sender_domain;
  std::string sender_tagline;
  std::optional<std::string> reasoning_effort;
  std::string default_email_language = "it";
  std::string send_timezone = std::string(FALLBACK_TZ);
  CapturePrompt capture_prompt;  // empty: no capture
  std::string sender_first_name;
  std::string sender_last_name;
  std::string sender_gender;
  std::string sender_role_title;

  // Seams: the prompt loader (empty: the packaged prompts), the instant of the greeting (none: the
  // project clock) and the wait between model retries (empty: a timer).
  std::function<std::string(std::string_view)> read_prompt;
  std::optional<Instant> now;
  RetrySleep retry_sleep;
};

// A generation that has no usable draft after its last attempt: the subject or the body is empty,
// or the reply kept placeholders that could not be restored. Carries the last attempt's findings.
class GenerationFailedError : public Error {
 public:
  explicit GenerationFailedError(std::vector<ValidationError> findings);
  const char* type_name() const noexcept override { return "GenerationFailedError"; }
  const std::vector<ValidationError>& findings() const noexcept { return findings_; }

 private:
  std::vector<ValidationError> findings_;
};

// "- [field] message" per finding, one a line; empty for none.
std::string validation_feedback(const std::vector<ValidationError>& errors);
// The reviewer's instruction and the validator's corrections, as one attempt's feedback.
std::string combined_feedback(const std::string& user_feedback, const std::string& validation_feedback);
// "field:code" per finding ("unspecified" for a finding without a code), for the log.
std::vector<std::string> finding_codes(const std::vector<ValidationError>& errors);
// Known names of the register lint, in their fixed order.
std::vector<std::string> lint_known_names(const ProspectView& prospect, const CampaignView& campaign,
                                          const GenerationOptions& options);
// The offer the judge rates: description and brief, stripped, the non-empty ones joined by a blank line.
std::string offering_for_score(const CampaignView& campaign, const std::string& brief_context);

// The views, the client and the options must outlive the returned operation. Throws
// GenerationFailedError when no usable draft results, and lets through the prompt loader's
// failures, RealDataLeakError, the capture port's errors and the model errors that survive retry.
boost::asio::awaitable<GeneratedDraft> generate_draft_core(const ProspectView& prospect,
                                                           const ResearchView& research,
                                                           const CampaignView& campaign, llm::LLMClient& llm,
                                                           const GenerationOptions& options);

}  // namespace vokmar::core::drafts::generation
