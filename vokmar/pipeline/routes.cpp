/*
 * Serves a campaign's pipeline over HTTP: start, stop, reset of stuck prospects, status and a live
 * event stream. A start reserves the campaign, checks that there is something to run, registers a
 * RunState and hands `runner` to a background task, then answers without waiting for it. From then
 * on the runner and the other handlers meet through that RunState, looked up by campaign id, and
 * through the campaign's event channel. Handlers run on the event loop and move their database
 * work to the worker pool.
 */
#include "vokmar/pipeline/routes.h"

#include <chrono>
#include <cstdlib>
#include <set>

#include <boost/asio/this_coro.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/briefs/service.h"
#include "vokmar/campaigns/participation.h"
#include "vokmar/company_profile/profile.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/runtime/background_task.h"
#include "vokmar/runtime/run_tasks.h"
#include "vokmar/http/broadcaster.h"
#include "vokmar/http/event_stream.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/llm/get_llm.h"
#include "vokmar/models/record.h"
#include "vokmar/pipeline/generation.h"
#include "vokmar/pipeline/orchestrator.h"
#include "vokmar/pipeline/run_events.h"
#include "vokmar/pipeline/run_registry.h"
#include "vokmar/pipeline/shared_contacts.h"
#include "vokmar/research/research_options.h"
#include "vokmar/research/research_prospect.h"
#include "vokmar/search/search_service.h"

namespace vokmar::pipeline {

namespace asio = boost::asio;
namespace json = boost::json;
namespace log = core::log;
using http::HttpError;
using http::RequestContext;
using http::Response;
using runtime::run_blocking;

namespace {

// Neither status is among those a start selects, so a participation left in one of them waits for
// a reset.
const std::vector<std::string> STUCK = {"researching", "generating"};

std::string channel_of(const std::string& campaign_id) { return http::run_channel(http::RunKind::pipeline, campaign_id); }


// Campaigns whose start or reset is between its checks and its end. Taken before the first
// suspension of the handler, so two starts (or a start and a reset) never interleave. Loop only.
std::set<std::string, std::less<>>& busy_campaigns() {
  static std::set<std::string, std::less<>> busy;
  return busy;
}
// Holds the campaign until the handler's coroutine ends, by a response or by an error, so no exit
// needs to release it by hand.
class CampaignSlot {
 public:
  // False when a run is active or another start or reset holds the campaign.
  bool take(const std::string& campaign_id) {
    // Test and insert happen with no suspension between them, which is what makes the hold
    // exclusive on the loop. A refused slot leaves held_ empty; if it were set, the destructor
    // would drop the hold of the request that owns the campaign.
    if (is_running(campaign_id) || !busy_campaigns().insert(campaign_id).second) return false;
    held_ = campaign_id;
    return true;
  }
  ~CampaignSlot() {
    if (held_) busy_campaigns().erase(*held_);
  }

 private:
  std::optional<std::string> held_;
};

std::string run_id_hex() {
  std::string id = models::new_uuid();
  std::erase(id, '-');
  return id;
}

// No body, or a JSON null, is a request with every default.
StartRequest read_start_body(const RequestContext& ctx) {
  if (ctx.body_text().empty()) return StartRequest{};
  const auto ct = ctx.header("Content-Type");
  const json::value body = http::parse_json_body(ctx.body_text(), ct ? *ct : std::string_view{});
  if (body.is_null()) return StartRequest{};
  return http::from_json<StartRequest>(body);
}

// Parameters are taken by value because the task goes on after the handler that started it has
// returned. An empty `selection` means every eligible prospect.
asio::awaitable<void> runner(std::shared_ptr<RunState> state, bool dry_run, research::ResearchOptions options,
                             std::vector<std::string> selection, std::optional<std::string> starter_scope) {
  // The run is over on every way out, a cancellation at shutdown included (then without an event).
  struct Finish {
    // A reference is enough: the coroutine keeps `state` as a parameter, and parameters outlive
    // its locals.
    RunState& s;
    ~Finish() { s.finished = true; }
  } finish{*state};
  const std::string campaign_id = state->campaign_id;
  std::exception_ptr failure;
  try {
    // Built inside the try, so a client that cannot be made is reported to viewers as an error
    // event like any other failure of the run.
    std::shared_ptr<core::llm::LLMClient> llm = llm::get_llm(dry_run);
    std::shared_ptr<search::SerperClient> web = search::get_search(dry_run);
    // A lambda coroutine reads its captures from the lambda object, not from its own frame, so
    // that object must outlive the step. run_pipeline moves this work into the Run that every
    // prospect's task shares, which keeps the captures and both clients alive.
    ProspectWork work{
        .research = [llm, web, options, starter_scope](
                        const models::Prospect& p, const models::Campaign& c) -> asio::awaitable<models::Research> {
          // Asked first: when a record comes back it is used as the result, and neither the search
          // nor the model is called for this prospect's research.
          std::optional<models::Research> kept =
              co_await run_blocking([&] { return research_kept_from_starter(p.id, starter_scope); });
          if (kept) co_return std::move(*kept);
          // Named, not a temporary in the awaited call: the compiler mishandles the destruction of
          // such temporaries in coroutines.
          research::ResearchRequest request{.options = options};
          co_return co_await research::research_prospect(p, &c, *llm, *web, std::move(request));
        },
        .generate = [llm](const models::Prospect& p, const models::Research& r,
                          const models::Campaign& c) -> asio::awaitable<models::Draft> {
          DraftRequest request;
          co_return co_await generate_draft(p, r, c, *llm, std::move(request));
        }};
    // Concurrency is left unset, so the run takes it from the settings. Sharing the state's
    // stop_event is what lets a stop request reach the prospects' tasks.
    RunOptions run_options{
        .stop_event = state->stop_event, .on_progress = progress_callback(state), .prospect_ids = selection};
    const RunStatistics stats = co_await run_pipeline(campaign_id, std::move(work), std::move(run_options));
    publish(campaign_id, "done", stats.to_json());
    log::info("pipeline.runner.done", {{"campaign_id", campaign_id},
                                       {"total", stats.total},
                                       {"drafted", stats.drafted},
                                       {"failed", stats.failed},
                                       {"stopped", stats.stopped}});
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancellation goes back to the task's owner without an error log or event. Other failures end
  // here: they are logged, published and not rethrown.
  if (runtime::is_cancellation(failure)) std::rethrow_exception(failure);
  const std::string text = core::exception_message(failure);
  log::error("pipeline.runner.error",
             {{"campaign_id", campaign_id}, {"error", text}, {"exc_info", log::ExceptionRef{failure}}});
  publish(campaign_id, "error", json::object{{"message", text}});
}

// The checks run in a fixed order, and the first that fails decides the answer: body, campaign
// busy (409), dry run (403), campaign missing (404), sender company or offer missing (403),
// nothing eligible (400). Nothing is registered until all of them have passed.
asio::awaitable<Response> start_pipeline(RequestContext& ctx) {
  const std::string campaign_id = ctx.path_param("campaign_id");
  // A body that does not fit is refused before anything else, as the request validator does.
  const StartRequest body = co_await run_blocking([&] { return read_start_body(ctx); });
  CampaignSlot slot;
  if (!slot.take(campaign_id)) throw HttpError(409, PIPELINE_RUNNING);
  if (body.dry_run && !is_dev_build()) throw HttpError(403, DRY_RUN_DEV_ONLY);

  std::optional<std::string> starter_scope;
  // Runs on the worker pool while this coroutine is suspended, so capturing locals by reference
  // and filling starter_scope from there is sound. An HttpError thrown inside comes out of the
  // co_await and ends the request.
  const std::vector<std::string> selected = co_await run_blocking([&] {
    // Whose edits the run may make: the contacts its starter may not edit keep their research.
    starter_scope = access::member_scope_user_id(ctx);
    auto [offer, ids] = db::read_scope([&](db::Session& s) {
      const auto campaign = s.get<models::Campaign>(campaign_id);
      if (!campaign) throw HttpError(404, CAMPAIGN_NOT_FOUND);
      // Stripped so that a description of spaces alone counts as no offer.
      std::string offer(core::text::strip(campaign->description.value_or("")));
      auto ids = campaigns::prospect_ids_in_campaign(s, campaign_id, std::vector<std::string>{"new", "research_failed"});
      return std::make_pair(std::move(offer), std::move(ids));
    });
    // A selection narrows the run to the eligible prospects it names, in the eligible order.
    if (body.prospect_ids && !body.prospect_ids->empty()) {
      const std::set<std::string> wanted(body.prospect_ids->begin(), body.prospect_ids->end());
      // With a, b and d eligible and b and c asked for, only b remains. Ids that are not eligible
      // are dropped silently; if none is left, the request ends in the 400 below.
      std::erase_if(ids, [&](const std::string& id) { return !wanted.contains(id); });
    }
    if (core::text::strip(company_profile::get_company_profile().company_name).empty())
      throw HttpError(403, SENDER_COMPANY_MISSING);
    // A campaign needs a description or an active brief; the briefs are looked up only when the
    // description is blank.
    if (offer.empty() && briefs::active_briefs(campaign_id).empty()) throw HttpError(403, OFFER_MISSING);
    if (ids.empty()) throw HttpError(400, NOTHING_TO_PROCESS);
    return ids;
  });

  // The total shown in status is fixed here. run_pipeline reads the eligible prospects again when
  // it starts, so the total in its own statistics comes from that later read.
  auto state = std::make_shared<RunState>(run_id_hex(), campaign_id, core::utc_datetime(core::now_utc()),
                                          static_cast<std::int64_t>(selected.size()));
  // Registered before the task starts, so the state can already be found by campaign id when the
  // first progress arrives.
  register_run(state);
  const auto options = research::ResearchOptions::resolve(
      body.cross_validate, body.time_window ? std::optional<std::string_view>(*body.time_window) : std::nullopt);
  log::info("pipeline.research_options", {{"campaign_id", campaign_id},
                                          {"cross_validate", options.cross_validate},
                                          {"time_window", options.time_window}});
  const auto ex = co_await asio::this_coro::executor;
  try {
    // `selected` is passed on only when the body has prospect_ids; an empty list there passes the
    // whole eligible set found above. Without it the vector is empty and run_pipeline chooses for
    // itself.
    state->task = runtime::start_run_task(
        ex, "pipeline:" + campaign_id,
        runner(state, body.dry_run, options, body.prospect_ids ? selected : std::vector<std::string>{},
               std::move(starter_scope)));
  } catch (const runtime::ShuttingDownError&) {
    // No task will end this run: it must not look running.
    state->finished = true;
    throw;
  }
  co_return Response::json(json::object{{"run_id", state->run_id}, {"total", state->total}, {"dry_run", body.dry_run}});
}

// Asks for the stop and answers at once, without waiting for the run to end. Prospects under way
// count as remaining: with a total of 10 and 4 completed, it answers 6.
asio::awaitable<Response> stop_pipeline(RequestContext& ctx) {
  const std::string campaign_id = ctx.path_param("campaign_id");
  if (!stop(campaign_id)) throw HttpError(404, NO_RUNNING_PIPELINE);
  const auto state = get(campaign_id);
  const std::int64_t processed = state ? state->completed : 0;
  const std::int64_t remaining = state ? state->total - state->completed : 0;
  co_return Response::json(json::object{{"stopped", true}, {"processed", processed}, {"remaining", remaining}});
}

// The campaign must be held here, because in a live run `researching` marks a prospect being
// worked on. Resetting it would make it eligible again, and the run would then refuse to store its
// own outcome over the changed status.
asio::awaitable<Response> reset_stuck_prospects(RequestContext& ctx) {
  const std::string campaign_id = ctx.path_param("campaign_id");
  CampaignSlot slot;
  if (!slot.take(campaign_id)) throw HttpError(409, RESET_WHILE_RUNNING);
  const std::int64_t n = co_await run_blocking([&] {
    // The campaign check, the selection and all the writes share one session scope, and a missing
    // campaign throws before anything is written.
    return db::session_scope([&](db::Session& s) {
      if (!s.get<models::Campaign>(campaign_id)) throw HttpError(404, CAMPAIGN_NOT_FOUND);
      const auto ids = campaigns::prospect_ids_in_campaign(s, campaign_id, STUCK);
      // `research_failed` is a status the next start selects, so these prospects are taken up
      // again without further action.
      for (const auto& id : ids) campaigns::set_status(s, campaign_id, id, "research_failed");
      return static_cast<std::int64_t>(ids.size());
    });
  });
  log::info("pipeline.reset_stuck", {{"campaign_id", campaign_id}, {"count", n}});
  co_return Response::json(json::object{{"reset", n}});
}

// The answer when no run state is found for the campaign: zeros and nulls, so a client can poll
// status before any start without handling an error.
json::object idle_status() {
  return json::object{{"run_id", nullptr},   {"running", false}, {"started_at", nullptr}, {"total", 0},
                      {"completed", 0},      {"succeeded", 0},   {"failed", 0},           {"current", nullptr},
                      {"cost_estimate_eur", 0.0}, {"cost_actual_eur", 0.0}};
}

asio::awaitable<Response> pipeline_status(RequestContext& ctx) {
  const auto state = get(ctx.path_param("campaign_id"));
  co_return Response::json(state ? state->to_status_dict() : idle_status());
}

}  // namespace

// Rebuilds from the state what a viewer who connects late has missed: the counters first, then the
// prospect in hand, if there is one. Empty when the campaign has no run state.
std::vector<http::RunEventPtr> _snapshot_events(const std::string& campaign_id) {
  std::vector<http::RunEventPtr> out;
  const auto state = get(campaign_id);
  if (!state) return out;
  out.push_back(http::make_run_event("progress", json::object{{"completed", state->completed},
                                                              {"total", state->total},
                                                              {"succeeded", state->succeeded},
                                                              {"failed", state->failed}}));
  if (state->current) out.push_back(http::make_run_event("prospect_start", *state->current));
  return out;
}

namespace {

asio::awaitable<Response> pipeline_stream(RequestContext& ctx) {
  const std::string campaign_id = ctx.path_param("campaign_id");
  // Captures the id by value because the replay is handed to the response and may run after this
  // handler has returned. The snapshot is built when the replay runs, so it shows the run as it is
  // then.
  http::StreamProducer replay = [campaign_id](const http::StreamWriter& write) -> asio::awaitable<void> {
    // A write that returns false ends the replay, and the events left are not sent.
    for (const auto& e : _snapshot_events(campaign_id))
      if (!co_await write(e->wire)) co_return;
  };
  co_return http::event_stream_response(http::broadcaster(), channel_of(campaign_id), std::move(replay),
                                        http::stream_ping_interval(), http::stream_comment_interval());
}

}  // namespace

// Access is checked by the guard, not in the handlers, so a new route belongs on this router. Each
// path must keep the name {campaign_id}, which the handlers read.
http::Router router() {
  http::Router r;
  r.guard(access::require_campaign_access_dep);
  http::Route& start = r.post("/{campaign_id}/pipeline/start", start_pipeline);
  start.name = "start_pipeline";
  // Start parses its body by hand, so the schema is declared here, from the same StartRequest type
  // that read_start_body fills.
  start.body_schema = [] { return http::body_detail::schema_of<StartRequest>(); };
  r.post("/{campaign_id}/pipeline/stop", stop_pipeline).name = "stop_pipeline";
  r.post("/{campaign_id}/pipeline/reset-stuck", reset_stuck_prospects).name = "reset_stuck_prospects";
  r.get("/{campaign_id}/pipeline/status", pipeline_status).name = "pipeline_status";
  r.get("/{campaign_id}/pipeline/stream", pipeline_stream).name = "pipeline_stream";
  return r;
}

}  // namespace vokmar::pipeline
