#pragma once
// What draft generation reads and returns: read-only views of a prospect, a campaign and a
// research, the prompt-capture port and the immutable result of one generation. The caller fills
// the views from its stored records; generation never sees those records.

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/drafts/validation.h"
#include "vokmar/core/language/resolution.h"
#include "vokmar/core/privacy/tokenizer.h"

namespace vokmar::core::drafts::generation {

// A prospect as generation reads it. Empty text means "not given".
struct ProspectView {
  std::string id;  // always present; logged and part of the unit key
  std::string full_name;
  std::string company_name;  // as imported; may say "no company" ("privato")
  std::string email;
  std::optional<std::string> role_from_excel;  // declared role; none or empty: use the research's
  std::string category;
  std::string email_language_override;        // language forced by the operator
  std::string detected_language;              // language found at research time
  double detected_language_confidence = 0.0;  // 0 to 1
};

// A campaign as generation reads it.
struct CampaignView {
  std::string id;
  std::string name;
  std::string description;      // the offer(s); blank: no offer stated
  std::string event_reference;  // only replaced by the privacy tokenizer
  std::string default_email_language;
  std::string created_by_user_id;  // not read here; the caller loads rules and style with it
  std::string formality;           // "lei", "tu" or empty (no register instruction)
};

// A prospect's research. The list members are operations: a stored research parses its JSON
// columns at each call, and a call may fail (the failure reaches whoever asked, unless that
// caller says otherwise).
class ResearchView {
 public:
  virtual ~ResearchView() = default;
  virtual std::string company_summary() const = 0;
  virtual std::optional<std::string> inferred_role() const = 0;
  virtual std::optional<std::int64_t> reliability_score() const = 0;  // 0-100
  virtual std::vector<std::string> signals_list() const = 0;
  virtual std::vector<std::string> sources_list() const = 0;
  virtual std::vector<std::string> flags_list() const = 0;
  // Inferred facts: objects with "field", "value", "confidence" (0-1) and "source".
  virtual std::vector<boost::json::object> facts_list() const = 0;
};

// A research held in memory, lists already parsed.
struct ResearchRecord final : ResearchView {
  std::string summary;
  std::optional<std::string> role;
  std::optional<std::int64_t> reliability;
  std::vector<std::string> signals;
  std::vector<std::string> sources;
  std::vector<std::string> flags;
  std::vector<boost::json::object> facts;

  std::string company_summary() const override { return summary; }
  std::optional<std::string> inferred_role() const override { return role; }
  std::optional<std::int64_t> reliability_score() const override { return reliability; }
  std::vector<std::string> signals_list() const override { return signals; }
  std::vector<std::string> sources_list() const override { return sources; }
  std::vector<std::string> flags_list() const override { return flags; }
  std::vector<boost::json::object> facts_list() const override { return facts; }
};

// Called once per drafting attempt, just before the model call, with the system prompt and the
// user prompt exactly as sent and whether the user prompt went through privacy tokenization.
// It must not fail: what it throws ends the generation.
using CapturePrompt =
    std::function<void(std::string_view system_prompt, std::string_view user_prompt, bool privacy_tokenized)>;

// The result of one generation; every field is given at construction.
struct GeneratedDraft {
  const std::string subject;
  const std::string body;
  const std::string prompt_version;
  const std::optional<std::int64_t> offer_relevance_score;  // 0-100; none: the judge gave none
  const std::string offer_relevance_verdict;                // empty when there is none
  // What the last attempt found wrong (empty for a clean draft), kept for the review.
  const std::vector<drafts::validation::ValidationError> findings;
};

// The subsets the privacy tokenizer and the language resolution read.
privacy::ProspectView privacy_view(const ProspectView& prospect);
privacy::CampaignView privacy_view(const CampaignView& campaign);
language::ProspectView language_view(const ProspectView& prospect);
language::CampaignView language_view(const CampaignView& campaign);

}  // namespace vokmar::core::drafts::generation
