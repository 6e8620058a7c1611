/*
 * Turns one prospect into one checked e-mail inside a coroutine. The system prompt, language and
 * privacy tools are prepared once; a bounded loop then builds, tokenizes, sends, parses, restores
 * and checks. What crosses attempts is the latest parsed text, the latest findings and a flag for
 * unrestored placeholders. Findings go back into the prompt through the feedback helpers, and the
 * same list ends up in the returned draft or the thrown error. Restoring, capitalising and
 * validating run in that order so that the checks see the text the caller will get.
 */
#include "vokmar/core/drafts/generation_loop.h"

#include <exception>
#include <utility>
#include <variant>

#include "vokmar/core/drafts/generation_prompt.h"
#include "vokmar/core/drafts/lints.h"
#include "vokmar/core/drafts/offer_relevance.h"
#include "vokmar/core/drafts/register_lint.h"
#include "vokmar/core/drafts/reply.h"
#include "vokmar/core/llm/prompts.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/privacy/privacy.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::generation {
namespace {

// Puts a colon before the first code and commas before the others, so a single parse failure ends
// in "tentativo: body:json_parse_error." and an empty list adds just the full stop. The finding
// messages are left out.
std::string failure_message(const std::vector<ValidationError>& findings) {
  std::string out = "La bozza generata non è utilizzabile dopo l'ultimo tentativo";
  const auto codes = finding_codes(findings);
  for (std::size_t i = 0; i < codes.size(); ++i) out += (i == 0 ? ": " : ", ") + codes[i];
  return out + ".";
}

log::List as_log_list(const std::vector<std::string>& items) {
  log::List out;
  out.reserve(items.size());
  for (const auto& item : items) out.emplace_back(item);
  return out;
}

// An empty pattern is turned away because find would match it wherever it starts and the loop
// would never end. The search resumes after the inserted text, so a replacement that contains the
// pattern is not expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

// The base class is built before findings_, so the message is composed while the vector is still
// intact; only then is it moved.
GenerationFailedError::GenerationFailedError(std::vector<ValidationError> findings)
    : Error(failure_message(findings)), findings_(std::move(findings)) {}

std::string validation_feedback(const std::vector<ValidationError>& errors) {
  std::string out;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += '\n';
    out += "- [" + errors[i].field + "] " + errors[i].message;
  }
  return out;
}

std::string combined_feedback(const std::string& user_feedback, const std::string& validation_feedback) {
  // The heading appears only when both parts exist. With one part missing the other goes through
  // unchanged, and two empty parts give an empty string.
  if (!user_feedback.empty() && !validation_feedback.empty()) {
    return user_feedback + "\n\n" + std::string(FEEDBACK_CORRECTIONS_HEADING) + "\n" + validation_feedback;
  }
  return user_feedback.empty() ? validation_feedback : user_feedback;
}

std::vector<std::string> finding_codes(const std::vector<ValidationError>& errors) {
  std::vector<std::string> out;
  out.reserve(errors.size());
  for (const auto& e : errors)
    out.push_back(e.field + ":" + (e.code.empty() ? std::string("unspecified") : e.code));
  return out;
}

std::vector<std::string> lint_known_names(const ProspectView& prospect, const CampaignView& campaign,
                                          const GenerationOptions& options) {
  // Unset options stay in the list as empty strings, which keeps the first six positions fixed.
  // The custom terms follow even when privacy is off, since this function does not look at that
  // switch.
  std::vector<std::string> names{prospect.full_name, prospect.company_name, options.company_name,
                                 campaign.name,      options.sender_domain, options.sender_tagline};
  names.insert(names.end(), options.custom_privacy_terms.begin(), options.custom_privacy_terms.end());
  return names;
}

std::string offering_for_score(const CampaignView& campaign, const std::string& brief_context) {
  // Stripping comes before the emptiness tests, so a description of spaces counts as missing. If
  // both parts are blank the result is empty, which leads to no judge request and no score.
  const std::string description(text::strip(campaign.description));
  const std::string brief(text::strip(brief_context));
  if (description.empty()) return brief;
  if (brief.empty()) return description;
  return description + "\n\n" + brief;
}

boost::asio::awaitable<GeneratedDraft> generate_draft_core(const ProspectView& prospect,
                                                           const ResearchView& research,
                                                           const CampaignView& campaign, llm::LLMClient& llm,
                                                           const GenerationOptions& options) {
  const std::string& prospect_id = prospect.id;
  const std::string unit_key = options.unit_key ? *options.unit_key : campaign.id + ":" + prospect.id;

  std::string system_prompt =
      options.read_prompt ? options.read_prompt(GENERATION_PROMPT) : llm::read_prompt(GENERATION_PROMPT);
  const std::string prompt_version_header = prompt_version(system_prompt);
  if (!options.default_rules.empty() || !options.operator_rules.empty()) {
    system_prompt += "\n\n" + format_rules_block(options.default_rules, options.operator_rules);
  }

  // The two optionals double as the privacy switch: left empty, no text is tokenized or restored,
  // here or in the judge call.
  std::optional<privacy::Tokenizer> tokenizer;
  std::optional<privacy::Detokenizer> detokenizer;
  std::vector<std::string> custom_terms;
  if (options.privacy_on) {
    tokenizer.emplace();
    detokenizer.emplace();
    custom_terms = options.custom_privacy_terms;
  }
  // With no sender company the placeholder becomes plain text: company_name first, the fixed
  // phrase if that is empty too. This runs after the rules block is appended, so a placeholder
  // inside that block is filled as well.
  if (options.sender_company.empty()) {
    replace_all(
        system_prompt, privacy::wrap("S_COMPANY"),
        options.company_name.empty() ? SENDER_COMPANY_FALLBACK : std::string_view(options.company_name));
  }

  const auto resolution = language::resolve_email_language(language_view(prospect), language_view(campaign),
                                                           options.default_email_language);
  const std::string target_language = resolution.lang;
  log::info("generation.language", {{"prospect_id", prospect_id},
                                    {"lang", target_language},
                                    {"source", language::to_string(resolution.source)}});

  const privacy::ProspectView privacy_prospect = privacy_view(prospect);
  const privacy::CampaignView privacy_campaign = privacy_view(campaign);
  const std::vector<std::string> known_names = lint_known_names(prospect, campaign, options);

  // These live outside the loop because an attempt that fails to parse leaves the text alone. If
  // attempt 1 parses with a flawed subject and attempts 2 and 3 do not parse, the returned text is
  // from attempt 1 while errors describes attempt 3.
  std::string subject;
  std::string body;
  std::vector<ValidationError> errors;
  std::optional<privacy::TokenizationContext> ctx;
  // The last attempt that got past parsing left placeholders it could not restore.
  bool unrestored = false;

  for (int attempt = 1; attempt <= GENERATION_MAX_ATTEMPTS; ++attempt) {
    UserPromptOptions prompt_options;
    // On the first attempt errors is empty and only the user's instruction goes in. Later attempts
    // see the findings of the one just before, because errors is replaced each time and does not
    // grow.
    prompt_options.feedback = combined_feedback(options.user_feedback, validation_feedback(errors));
    prompt_options.brief_context = options.brief_context;
    prompt_options.writing_style_summary = options.writing_style_summary;
    prompt_options.target_language = target_language;
    prompt_options.company_name = options.company_name;
    prompt_options.operator_rules = options.operator_rules;
    prompt_options.send_timezone = options.send_timezone;
    prompt_options.sender_first_name = options.sender_first_name;
    prompt_options.sender_last_name = options.sender_last_name;
    prompt_options.sender_gender = options.sender_gender;
    prompt_options.sender_role_title = options.sender_role_title;
    prompt_options.now = options.now;
    std::string user_prompt = build_user_prompt(prospect, research, campaign, prompt_options);

    ctx.reset();
    std::string prompt_to_send = std::move(user_prompt);
    // Covers the whole user prompt, feedback included. A RealDataLeakError from here leaves the
    // coroutine at once: this attempt's prompt is neither captured nor sent, and no further
    // attempt follows.
    if (tokenizer) {
      ctx = tokenizer->tokenize(prompt_to_send, privacy_prospect, privacy_campaign, custom_terms,
                                options.sender_company, options.sender_domain, options.sender_tagline);
      prompt_to_send = ctx->tokenized_text;
      log::info(
          "generation.privacy.tokenized",
          {{"prospect_id", prospect_id}, {"attempt", attempt}, {"placeholders", ctx->token_map.size()}});
    }

    // Sits between tokenizing and sending, so the port sees the exact texts of the request and an
    // exception from it prevents the call. Retries inside generate_with_retry do not capture
    // again.
    if (options.capture_prompt) options.capture_prompt(system_prompt, prompt_to_send, ctx.has_value());

    std::optional<std::string> model;
    if (!options.llm_model_generation.empty()) model = options.llm_model_generation;
    // Retries in here do not use up a drafting attempt. An error that survives them is not caught,
    // so it ends the whole generation and an earlier draft is lost with it.
    auto call = generate_with_retry(llm, system_prompt, std::move(prompt_to_send), std::move(model),
                                    GENERATE_MAX_TOKENS, options.purpose, unit_key, options.reasoning_effort,
                                    options.retry_sleep);
    const std::string raw = co_await std::move(call);

    auto parsed = parse_draft_reply(raw);
    if (auto* failure = std::get_if<ReplyParseFailure>(&parsed)) {
      log::warning("generation.json_parse_error", {{"prospect_id", prospect_id},
                                                   {"attempt", attempt},
                                                   {"error_type", failure->error_type},
                                                   {"error", failure->error},
                                                   {"raw_len", failure->raw_len},
                                                   {"raw_shape", failure->raw_shape}});
      // The parse error becomes the sole finding. unrestored must keep its value: after a leak in
      // attempt 2, an unparsable attempt 3 still leaves the text of attempt 2 with its
      // placeholders, and the flag is what turns that into a failure.
      errors = {ValidationError{"body", "JSON parse error: " + failure->error, "json_parse_error"}};
      continue;
    }
    auto& reply = std::get<DraftReply>(parsed);
    subject = std::move(reply.subject);
    body = std::move(reply.body);
    // Cleared only when new text replaces the old, because the flag describes what subject and
    // body hold now.
    unrestored = false;

    if (ctx && detokenizer) {
      try {
        subject = detokenizer->detokenize(subject, *ctx);
        body = detokenizer->detokenize(body, *ctx);
      } catch (const privacy::TokenLeakError& e) {
        log::warning("generation.privacy.token_leak",
                     {{"prospect_id", prospect_id}, {"attempt", attempt}, {"error", std::string(e.what())}});
        errors = {ValidationError{"body", std::string(TOKEN_LEAK_MESSAGE), "privacy_token_leak"}};
        unrestored = true;
        continue;
      }
    }

    subject = drafts::validation::normalize_capitalization(subject);
    body = drafts::validation::normalize_capitalization(body);

    // The assignment drops the previous attempt's findings; the lints then append, which puts the
    // hard rules first in the feedback and the log.
    errors = drafts::validation::validate_draft(subject, body);
    for (auto& e : drafts::validation::lint_register_consistency(body, target_language, known_names)) {
      errors.push_back(std::move(e));
    }
    for (auto& e : drafts::validation::lint_closing_redundancy(body, target_language))
      errors.push_back(std::move(e));
    for (auto& e : drafts::validation::lint_shouting(body)) errors.push_back(std::move(e));

    if (errors.empty()) break;
    const log::List codes = as_log_list(finding_codes(errors));
    log::info("generation.validation_failed",
              {{"prospect_id", prospect_id}, {"attempt", attempt}, {"errors", codes}});
    // Reached only by a last attempt that was parsed and restored but still has findings. With
    // subject and body non-empty, that draft is returned along with them.
    if (attempt >= GENERATION_MAX_ATTEMPTS) {
      log::warning("generation.max_retries", {{"prospect_id", prospect_id}, {"errors", codes}});
    }
  }

  // No usable draft: an empty subject or body (no attempt parsed, or the model left one out), or
  // placeholders the last restoration could not reconcile. Such a text must never reach review as a
  // normal draft.
  if (subject.empty() || body.empty() || unrestored) throw GenerationFailedError(errors);

  // A soft check that logs a count and leaves the draft as it is. Leftover braces or a broken hard
  // rule skip it, while lint findings do not.
  if (ctx && (subject + body).find("{{") == std::string::npos &&
      drafts::validation::validate_draft(subject, body).empty()) {
    std::vector<std::string> allowlist;
    if (!options.company_name.empty()) allowlist.push_back(options.company_name);
    const auto suspects = privacy::find_suspect_inventions(subject + "\n" + body, *ctx, allowlist);
    if (!suspects.empty()) {
      log::warning("generation.privacy.suspect_inventions",
                   {{"prospect_id", prospect_id}, {"suspect_count", suspects.size()}});
    }
  }

  OfferRelevanceOptions judge_options;
  // The judge borrows these tools through raw pointers, null when privacy is off. They point into
  // this coroutine's frame, which stays alive while the judge is awaited.
  judge_options.tokenizer = tokenizer ? &*tokenizer : nullptr;
  judge_options.detokenizer = detokenizer ? &*detokenizer : nullptr;
  judge_options.custom_terms = custom_terms;
  judge_options.sender_company = options.sender_company;
  judge_options.sender_domain = options.sender_domain;
  judge_options.sender_tagline = options.sender_tagline;
  judge_options.model = options.llm_model_generation;
  judge_options.read_prompt = options.read_prompt;
  const std::string offering = offering_for_score(campaign, options.brief_context);
  auto judge = score_offer_relevance(offering, prospect, research, campaign, llm, judge_options);
  const OfferRelevance offer = co_await std::move(judge);

  co_return GeneratedDraft{std::move(subject), std::move(body), prompt_version_header,
                           offer.score,        offer.verdict,   std::move(errors)};
}

}  // namespace vokmar::core::drafts::generation
