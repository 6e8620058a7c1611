#include "vokmar/scout/run_start.h"

#include <algorithm>
#include <limits>

#include "vokmar/config/settings.h"
#include "vokmar/db/engine.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/models/record.h"
#include "vokmar/models/scout.h"
#include "vokmar/pipeline/fifo_semaphore.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/scout/run_events.h"
#include "vokmar/scout/runner.h"

namespace vokmar::scout {

namespace asio = boost::asio;
namespace log = core::log;

namespace {

// One start at a time from the queue check to the submission; a concurrent start waits its turn.
pipeline::FifoSemaphore& start_slot() {
  static pipeline::FifoSemaphore slot(1);
  return slot;
}

std::string trimmed(const std::string& s) { return std::string(core::text::strip(s)); }

core::scout::OnProgress progress_callback(std::weak_ptr<ScoutRunState> weak, std::shared_ptr<RunMemories> memories) {
  return [weak = std::move(weak), memories = std::move(memories)](const core::scout::ScoutProgress& p) {
    auto state = weak.lock();
    if (!state) return;
    state->stage = p.stage;
    state->companies_done = p.companies_done;
    state->companies_total = p.companies_total;
    state->contacts_found = p.contacts_found;
    // The run's own count of stored people, not the engine's figure.
    state->people_found = static_cast<std::int64_t>(memories->people_found());
    publish_scout_event(state->run_id, progress_event(p, state->people_found, state->target_kind, state->target_count));
  };
}

// The run's body: the runner, then the report of its end to the registry on every way out.
asio::awaitable<void> launch_run(std::shared_ptr<ScoutRunContext> ctx, ScoutRunRegistry* registry) {
  struct Finish {
    ScoutRunRegistry* registry;
    std::string run_id;
    ~Finish() { registry->on_finished(run_id); }
  } finish{registry, ctx->run_id};
  auto state = ctx->state.lock();
  if (!state) co_return;
  auto body = run_scout(ctx, state);
  co_await std::move(body);
}

}  // namespace

std::int64_t company_cap(const StartScoutRequest& req, std::int64_t setting) {
  if (req.target_kind == "people") {
    // Saturating: a count past the setting's reach needs no exact product.
    const std::int64_t count = req.target_count.value_or(0);
    const std::int64_t per_person = PEOPLE_MODE_COMPANIES_PER_PERSON;
    const std::int64_t wanted = count > std::numeric_limits<std::int64_t>::max() / per_person
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : count * per_person;
    return std::max<std::int64_t>(1, std::min(setting, wanted));
  }
  return std::max<std::int64_t>(1, std::min(req.max_companies, setting));
}

PreparedRun prepare_run(const StartScoutRequest& req, const Settings& settings, bool will_queue, core::Instant now,
                        ScoutRunRegistry& registry) {
  models::ScoutRun row{.query_text = trimmed(req.query_text),
                       .target_role = trimmed(req.target_role),
                       .zone = trimmed(req.zone),
                       .purpose = trimmed(req.purpose),
                       .status = will_queue ? "queued" : "running",
                       .dry_run = req.dry_run,
                       .created_at = core::utc_datetime(now),
                       .expires_at = core::utc_datetime(now + std::chrono::days(settings.scout_retention_days))};
  const std::string run_id = row.id;
  const std::string query_text = *row.query_text;

  auto ctx = std::make_shared<ScoutRunContext>();
  ctx->run_id = run_id;
  ctx->settings = &settings;
  ctx->query_text = query_text;
  ctx->target_role = row.target_role;
  ctx->zone = row.zone;
  ctx->dry_run = req.dry_run;
  ctx->include_generic = req.include_generic;
  ctx->include_personal = req.include_personal;
  ctx->one_per_company = req.one_per_company;
  ctx->exclude_known = req.exclude_known && !req.dry_run;
  ctx->target_kind = req.target_kind;
  if (req.target_kind == "people") {
    if (!req.target_count || *req.target_count < 1) throw PeopleTargetError(PEOPLE_MODE_NEEDS_COUNT);
    ctx->target_count = req.target_count;
    ctx->include_personal = true;
    ctx->one_per_company = true;
  }
  ctx->max_companies = company_cap(req, settings.scout_max_companies);

  auto state = std::make_shared<ScoutRunState>(run_id, core::utc_datetime(now));
  state->query_text = query_text;
  state->zone = ctx->zone;
  state->target_kind = ctx->target_kind;
  state->target_count = ctx->target_count;
  ctx->memories = std::make_shared<RunMemories>();
  ctx->memories->people_companies.emplace();
  if (ctx->one_per_company) ctx->memories->included_companies.emplace();
  ctx->state = state;
  ctx->on_progress = progress_callback(state, ctx->memories);
  state->launch = [ctx, registry = &registry] { return launch_run(ctx, registry); };

  return PreparedRun{std::move(row), std::move(ctx), std::move(state)};
}

asio::awaitable<StartOutcome> start_scout(ScoutRunRegistry& registry, StartScoutRequest req) {
  const std::string query_text = trimmed(req.query_text);
  if (query_text.empty()) throw BlankQueryError(BLANK_QUERY_TEXT);
  if (req.dry_run && !is_dev_build()) throw DryRunNotAllowedError(DRY_RUN_NOT_ALLOWED);
  const Settings& settings = get_settings();

  if (!registry.executor()) registry.set_executor(co_await asio::this_coro::executor);
  co_await start_slot().acquire();
  struct Release {
    ~Release() { start_slot().release(); }
  } release;

  const bool will_queue = registry.is_running();
  if (will_queue && registry.queue_length() >= settings.scout_queue_max)
    throw ScoutQueueFullError("La coda Scout è piena (" + std::to_string(settings.scout_queue_max) +
                              " run in attesa): attendi che un run finisca o rimuovine uno dalla coda.");

  PreparedRun run = prepare_run(req, settings, will_queue, core::now_utc(), registry);
  const std::string run_id = run.row.id;
  const ScoutRunContext* ctx = run.context.get();

  auto write = runtime::run_blocking([&row = run.row] { db::session_scope([&](db::Session& s) { s.insert(row); }); });
  co_await std::move(write);

  const std::int64_t position = registry.submit(run.state, settings.scout_queue_max);
  log::info("scout.run.submitted",
            {{"run_id", run_id},
             {"dry_run", ctx->dry_run},
             {"max_companies", ctx->max_companies},
             {"exclude_known", ctx->exclude_known},
             {"include_generic", ctx->include_generic},
             {"include_personal", ctx->include_personal},
             {"one_per_company", ctx->one_per_company},
             {"target_kind", ctx->target_kind},
             {"target_count", ctx->target_count ? log::Value(*ctx->target_count) : log::Value(nullptr)},
             {"position", position}});
  co_return StartOutcome{run_id, position > 0, position};
}

}  // namespace vokmar::scout
