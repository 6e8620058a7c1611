/*
 * Translates the stage reports of a run into counter updates on its shared RunState and events on
 * the campaign's channel. The handler changes the same record that the registry hands out, so
 * status reads and stream events draw on one set of numbers. A starting stage emits a single
 * event; a final stage counts first, then emits the outcome followed by the new totals.
 */
#include "vokmar/pipeline/run_events.h"

#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/http/broadcaster.h"
#include "vokmar/http/event_stream.h"

namespace vokmar::pipeline {

namespace json = boost::json;
namespace log = core::log;

void publish(const std::string& campaign_id, const char* event, json::object data) {
  http::broadcaster().publish_sync(http::run_channel(http::RunKind::pipeline, campaign_id),
                                   http::make_run_event(event, std::move(data)));
}

// The returned handler holds the record by shared_ptr, so the record stays valid even after the
// registry drops or replaces it. A stage other than the five tested below changes no counter and
// publishes nothing.
ProgressCallback progress_callback(std::shared_ptr<RunState> state) {
  return [state](const std::string& prospect_id, const std::string& stage, const std::string& message) {
    RunState& s = *state;
    // Reads the counters when called, so it has to follow the increments: from completed 2 and
    // succeeded 2 of 7, a failure publishes completed 3, total 7, succeeded 2, failed 1.
    const auto progress = [&] {
      publish(s.campaign_id, "progress",
              json::object{{"completed", s.completed}, {"total", s.total}, {"succeeded", s.succeeded}, {"failed", s.failed}});
    };
    if (stage == "researching" || stage == "generating") {
      s.current = json::object{{"prospect_id", prospect_id}, {"stage", stage}, {"message", message}};
      publish(s.campaign_id, "prospect_start", *s.current);
    } else if (stage == "drafted") {
      ++s.completed;
      ++s.succeeded;
      publish(s.campaign_id, "prospect_complete", json::object{{"prospect_id", prospect_id}, {"message", message}});
      progress();
    } else if (stage == "research_failed" || stage == "generation_failed") {
      ++s.completed;
      ++s.failed;
      const Settings& settings = get_settings();
      // For the two keys only whether they are set is logged, not their values.
      log::warning("pipeline.prospect.failed", {{"prospect_id", prospect_id},
                                                {"stage", stage},
                                                {"error", message},
                                                {"llm_provider_url", settings.llm_provider_url},
                                                {"llm_model_generation", settings.llm_model_generation},
                                                {"llm_model_research", settings.llm_model_research},
                                                {"api_key_configured", !settings.llm_provider_api_key.empty()},
                                                {"serper_key_configured", !settings.serper_api_key.empty()}});
      publish(s.campaign_id, "prospect_failed", json::object{{"prospect_id", prospect_id}, {"error", message}});
      progress();
    }
  };
}

}  // namespace vokmar::pipeline
