#pragma once
// The texts that tell the drafting model which first e-mail to write: the user prompt of one
// attempt, the block of writing rules appended to the system prompt, and the greeting that fits
// the time of day where the mail is sent. The system prompt refers to the user prompt's headings
// by name, so every heading and sentence here is fixed, byte for byte.
//
// Plain computations over their arguments (and the clock, when no instant is given); they store
// nothing and log nothing. A failing view operation reaches the caller.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/drafts/generation_inputs.h"
#include "vokmar/core/time.h"

namespace vokmar::core::drafts::generation {

// A research reliability below this adds the low-reliability warning.
inline constexpr std::int64_t RELIABILITY_WARNING_BELOW = 65;
// A fact at least this confident is usable; below it the fact is hidden.
inline constexpr double FACT_CONFIDENCE_THRESHOLD = 0.6;
// Data the model must never invent; each one without a usable fact is listed as not confirmed.
inline constexpr std::array<std::string_view, 4> DANGER_FIELDS = {"work_city", "role_seniority",
                                                                  "company_size", "team_size"};

// Part of the day in the sending zone and its Italian greeting.
struct TimeGreeting {
  std::string_view fascia;       // "mattina", "pomeriggio" or "sera"
  std::string_view greeting_it;  // "Buongiorno", "Buon pomeriggio" or "Buonasera"
  bool operator==(const TimeGreeting&) const = default;
};

// 05:00-13:59 mattina, 14:00-17:59 pomeriggio, otherwise sera.
TimeGreeting time_greeting_for_hour(int hour) noexcept;
// The greeting at `now` on the wall clock of `tz_name` (an unknown zone counts as Europe/Rome).
TimeGreeting time_greeting(Instant now, std::string_view tz_name = FALLBACK_TZ);
// The same at the current time of the project clock.
TimeGreeting time_greeting(std::string_view tz_name = FALLBACK_TZ);

// The rules block: the built-in rules, then the operator's own, each under its heading, one
// "- " line per rule, unchanged and in order; a blank line between the two; empty when both
// lists are.
std::string format_rules_block(const std::vector<std::string>& default_rules,
                               const std::vector<std::string>& operator_rules);

// Everything of the user prompt that is not a view.
struct UserPromptOptions {
  std::string feedback;               // reviewer's and validator's corrections; empty: none
  std::string brief_context;          // campaign materials, already joined
  std::string writing_style_summary;  // the operator's style guide
  std::string target_language = "it";
  std::string company_name;  // the sender's own company
  std::vector<std::string> operator_rules;
  std::string send_timezone = std::string(FALLBACK_TZ);
  std::string sender_first_name;
  std::string sender_last_name;
  std::string sender_gender;  // "femminile", "maschile", "neutro" or empty
  std::string sender_role_title;
  std::optional<Instant> now;  // none: the project clock
};

// The user prompt of one drafting attempt, with real values (tokenization comes after), without
// white space at either end. A prospect whose full name holds no word gets an empty first name.
std::string build_user_prompt(const ProspectView& prospect, const ResearchView& research,
                              const CampaignView& campaign, const UserPromptOptions& options);

}  // namespace vokmar::core::drafts::generation
