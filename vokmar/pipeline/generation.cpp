/*
 * Turns a prospect, its research and its campaign into a stored pending draft. generate_draft
 * takes a settings snapshot, has load_inputs gather the stored inputs on a worker, and copies them
 * into the options of the generation core. The core sees the three records through views built
 * here. Its result is written through the shared research writer, and completion is logged only
 * once the row is in. Prospect, research, campaign and client come in by reference, so they must
 * outlive the whole coroutine, suspensions included.
 */
#include "vokmar/pipeline/generation.h"

#include "vokmar/briefs/service.h"
#include "vokmar/company_profile/profile.h"
#include "vokmar/company_profile/sender_domain.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/drafts/generation_loop.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/llm/prompt_capture.h"
#include "vokmar/core/text/py_str.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/persona/sender_profile.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/models/profiles.h"
#include "vokmar/models/users.h"
#include "vokmar/privacy/terms.h"
#include "vokmar/research/grouped_writer.h"
#include "vokmar/research/research_prospect.h"
#include "vokmar/rules/service.h"

namespace vokmar::pipeline {

namespace asio = boost::asio;
namespace gen = core::drafts::generation;
using runtime::run_blocking;

namespace {

// Flattens a parsed JSON column into strings. Anything but an array, null included, gives an empty
// list. An item that is not a string is rendered by py_str instead of dropped, so the number and
// order of items stay the same.
std::vector<std::string> texts_of(const boost::json::value& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& item : list.as_array()) out.push_back(item.is_string() ? std::string(item.as_string()) : core::text::py_str(item));
  return out;
}

// A stored research as generation reads it; the JSON columns are parsed at each call.
class StoredResearch final : public gen::ResearchView {
 public:
  explicit StoredResearch(const models::Research& r) : r_(r) {}
  std::string company_summary() const override { return r_.company_summary.get(); }
  std::optional<std::string> inferred_role() const override { return r_.inferred_role; }
  std::optional<std::int64_t> reliability_score() const override { return r_.reliability_score; }
  std::vector<std::string> signals_list() const override { return texts_of(r_.signals_list()); }
  std::vector<std::string> sources_list() const override { return texts_of(r_.sources_list()); }
  std::vector<std::string> flags_list() const override { return texts_of(r_.flags_list()); }
  std::vector<boost::json::object> facts_list() const override { return r_.facts_list(); }

 private:
  // Refers to the caller's record and copies nothing, so the record must outlive this view, also
  // while the generation is suspended on a model call.
  const models::Research& r_;
};

gen::ProspectView prospect_view(const models::Prospect& p) {
  return gen::ProspectView{.id = p.id,
                           .full_name = p.full_name.get(),
                           .company_name = p.company_name,
                           .email = p.email.get(),
                           .role_from_excel = p.role_from_excel,
                           .category = p.category.get(),
                           .email_language_override = p.email_language_override,
                           .detected_language = p.detected_language,
                           .detected_language_confidence = p.detected_language_confidence};
}

// A missing description or creator becomes an empty string, so from here on absent and empty look
// the same. The default language and the formality pass through as stored.
gen::CampaignView campaign_view(const models::Campaign& c) {
  return gen::CampaignView{.id = c.id,
                           .name = c.name.get(),
                           .description = c.description.value_or(""),
                           .event_reference = c.event_reference.get(),
                           .default_email_language = c.default_email_language,
                           .created_by_user_id = c.created_by_user_id.optional().value_or(""),
                           .formality = c.formality};
}

// Everything generation reads from the database and the settings, gathered off the loop.
struct Inputs {
  rules::PromptRules rules;
  std::vector<std::string> custom_terms;
  models::CompanyProfile profile;
  // None when the campaign has no creator or the creator saved no persona; the sender name, gender
  // and role options then keep their defaults.
  std::optional<models::SenderProfile> persona;
  std::string brief_context;
  std::string writing_style;
};

// Blocking, so it must run on a worker and not on the event loop. The lookups are separate units
// of work: a change saved between two of them can show in the later one alone.
Inputs load_inputs(const Settings& settings, const models::Campaign& campaign) {
  // An absent creator becomes "". get_sender_profile answers none for that without a query, and
  // the user lookup below is skipped.
  const std::string creator = campaign.created_by_user_id.optional().value_or("");
  Inputs in;
  in.rules = rules::resolve_prompt_rules(creator, campaign.id);
  in.custom_terms = privacy::custom_privacy_terms_for_draft(settings.privacy_tokenization_enabled);
  in.profile = company_profile::get_company_profile();
  in.persona = persona::get_sender_profile(creator);
  in.brief_context = briefs::build_brief_context(campaign.id);
  if (!creator.empty()) {
    const auto user = db::read_scope([&](db::Session& s) { return s.get<models::User>(creator); });
    // A creator id without a user row, or a user without a summary, leaves the style empty;
    // neither stops the generation.
    if (user) in.writing_style = user->writing_style_summary.value_or("");
  }
  return in;
}

}  // namespace

asio::awaitable<models::Draft> generate_draft(const models::Prospect& prospect, const models::Research& research,
                                              const models::Campaign& campaign, core::llm::LLMClient& llm,
                                              DraftRequest request) {
  // One snapshot of the settings serves the whole call: the draft's model is the one read here.
  const Settings settings = get_settings();
  // The lambda refers to settings in this coroutine's frame and to the caller's campaign, so both
  // must stay unchanged until the await returns.
  const Inputs in = co_await run_blocking([&] { return load_inputs(settings, campaign); });

  gen::GenerationOptions options;
  options.default_rules = in.rules.default_rules;
  options.operator_rules = in.rules.operator_rules;
  options.custom_privacy_terms = in.custom_terms;
  options.privacy_on = settings.privacy_tokenization_enabled;
  options.llm_model_generation = settings.llm_model_generation;
  options.user_feedback = request.user_feedback;
  options.purpose = request.purpose;
  options.unit_key = request.unit_key;
  options.brief_context = in.brief_context;
  options.writing_style_summary = in.writing_style;
  options.company_name = core::text::strip(in.profile.company_name);
  // The sender's company, domain and tagline are handed over for tokenizing only when both
  // switches are on. With either off these three keep their defaults, while company_name, set
  // above, still goes in, and the company's name reaches the system prompt in clear.
  if (settings.privacy_tokenization_enabled && settings.sender_tokenization_enabled) {
    options.sender_company = options.company_name;
    options.sender_domain = company_profile::sender_domain(in.profile.website);
    options.sender_tagline = core::text::strip(in.profile.tagline);
  }
  options.reasoning_effort = settings.llm_reasoning_effort_generation;
  options.default_email_language = settings.default_email_language;
  options.send_timezone = settings.send_timezone;
  // Captures copies of the prospect id and model name, so the callback itself holds no reference
  // to this frame or to the caller's records.
  options.capture_prompt = [prospect_id = prospect.id, model = settings.llm_model_generation](
                               std::string_view system_prompt, std::string_view user_prompt, bool tokenized) {
    core::llm::prompt_capture().record(prospect_id, std::string(system_prompt), std::string(user_prompt), tokenized,
                                  model);
  };
  if (in.persona) {
    options.sender_first_name = in.persona->first_name;
    options.sender_last_name = in.persona->last_name;
    options.sender_gender = in.persona->grammatical_gender;
    options.sender_role_title = in.persona->role_title;
  }

  const gen::ProspectView pv = prospect_view(prospect);
  const gen::CampaignView cv = campaign_view(campaign);
  const StoredResearch rv(research);
  const gen::GeneratedDraft result = co_await gen::generate_draft_core(pv, rv, cv, llm, options);

  // The reliability score is the research's own, not part of the generated result. The model name
  // comes from the snapshot taken at the start, so a settings change during the generation cannot
  // label the draft with another model.
  models::Draft draft{.prospect_id = prospect.id,
                      .campaign_id = campaign.id,
                      .subject = result.subject,
                      .body = result.body,
                      .iteration = request.iteration,
                      .prompt_version = result.prompt_version,
                      .model = settings.llm_model_generation,
                      .review_status = "pending",
                      .reliability_score = research.reliability_score,
                      .offer_relevance_score = result.offer_relevance_score,
                      .offer_relevance_verdict = result.offer_relevance_verdict};
  // Written with the other writes that arrive meanwhile (researches, other drafts), in one unit;
  // never for a prospect deleted meanwhile.
  const bool stored = co_await run_blocking([&] {
    return research::research_writer().write_result([&](db::Session& s) {
      // The model calls may have taken long enough for the prospect to be deleted. The check runs
      // in the session that inserts, since an answer from an earlier unit of work could be
      // outdated by now. False skips the insert and leads to the throw below.
      if (!research::prospect_exists(s, prospect.id)) return false;
      s.insert(draft);
      return true;
    });
  });
  if (!stored) research::throw_prospect_gone(prospect.id);

  // Only sizes are logged, not the texts. The subject is measured in code points, not bytes: "Più"
  // counts 3 though it takes 4 bytes in UTF-8. A research without a score logs an empty value.
  core::log::info("generation.complete",
                  {{"prospect_id", prospect.id},
                   {"subject_len", static_cast<std::int64_t>(core::text::to_code_points(result.subject).size())},
                   {"word_count", static_cast<std::int64_t>(core::text::split(result.body).size())},
                   {"reliability_score", research.reliability_score ? core::log::Value(*research.reliability_score)
                                                                    : core::log::Value()}});
  co_return draft;
}

}  // namespace vokmar::pipeline
