#include "vokmar/app/startup_sequence.h"

#include "vokmar/core/log/log.h"
#include "vokmar/db/init.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/runtime/run_tasks.h"
#include "vokmar/scout/contacts_export.h"
#include "vokmar/scout/domain_cache.h"
#include "vokmar/scout/run_records.h"
#include "vokmar/security/sources.h"
#include "vokmar/sending/runs.h"
#include "vokmar/sending/scheduler.h"
#include "vokmar/tracking/reply_poller.h"

namespace vokmar::app {

namespace asio = boost::asio;
namespace log = core::log;

std::int64_t cleanup_stuck_prospects() {
  return db::session_scope([](db::Session& s) {
    auto stuck = s.select<models::CampaignProspect>("WHERE status IN ('researching', 'generating')");
    for (auto& cp : stuck) {
      cp.status = "research_failed";
      s.update(cp);
    }
    return static_cast<std::int64_t>(stuck.size());
  });
}

StartupSteps default_startup_steps() {
  StartupSteps steps;
  steps.init_db = [] { db::init_db(); };
  steps.install_configured_key = [] { return security::install_configured_key(); };
  steps.cleanup_stuck_prospects = [] { return cleanup_stuck_prospects(); };
  steps.mark_interrupted_runs = [] { return sending::mark_interrupted_runs(); };
  steps.mark_interrupted_scout_runs = [](db::Session& s) { return scout::mark_interrupted_scout_runs(s); };
  steps.purge_expired_scout_runs = [](db::Session& s) { return scout::purge_expired_scout_runs(s); };
  steps.purge_expired_domain_cache = [](db::Session& s) { return scout::purge_expired_domain_cache(s); };
  steps.remove_leftover_scout_exports = [] {
    return scout::remove_leftover_export_folders(scout::export_work_parent());
  };
  steps.reply_poller = [] { return tracking::reply_poller_background(); };
  steps.scheduled_send_loop = [] { return sending::scheduled_send_loop(); };
  return steps;
}

AppLifespan::AppLifespan(asio::any_io_executor loop, StartupSteps steps)
    : loop_(std::move(loop)), steps_(std::move(steps)) {}

namespace {

// Runs one guarded step: any ordinary error is logged with its traceback and start-up goes on.
template <typename F>
void guarded(const char* failure_event, F&& step) {
  try {
    step();
  } catch (const std::exception&) {
    log::exception(failure_event);
  }
}

}  // namespace

asio::awaitable<void> AppLifespan::startup() {
  log::info("api.startup");
  steps_.init_db();
  steps_.install_configured_key();
  if (std::int64_t count = steps_.cleanup_stuck_prospects(); count > 0)
    log::info("api.startup.cleanup_stuck_prospects", {{"count", count}});
  guarded("api.startup.mark_interrupted_runs_failed", [&] { steps_.mark_interrupted_runs(); });
  guarded("api.startup.scout_mark_interrupted_failed",
          [&] { db::session_scope([&](db::Session& s) { steps_.mark_interrupted_scout_runs(s); }); });
  guarded("api.startup.scout_purge_failed",
          [&] { db::session_scope([&](db::Session& s) { steps_.purge_expired_scout_runs(s); }); });
  guarded("api.startup.scout_domain_cache_purge_failed",
          [&] { db::session_scope([&](db::Session& s) { steps_.purge_expired_domain_cache(s); }); });
  guarded("api.startup.scout_export_cleanup_failed", [&] { steps_.remove_leftover_scout_exports(); });
  if (steps_.reply_poller)
    reply_poller_ = std::make_unique<runtime::BackgroundTask>(loop_, "reply_poller", steps_.reply_poller);
  if (steps_.scheduled_send_loop)
    scheduled_send_ =
        std::make_unique<runtime::BackgroundTask>(loop_, "scheduled_send_loop", steps_.scheduled_send_loop);
  co_return;
}

asio::awaitable<void> AppLifespan::shutdown() {
  // From here on no run starts, a queued scout run included.
  runtime::close_run_tasks();
  // The reply poller has ended before the scheduled-send loop is cancelled.
  // A reply check inside a slow server's call is left behind as runs are.
  if (reply_poller_) {
    auto waiting = reply_poller_->cancel_and_wait(RUN_CANCEL_LIMIT);
    if (!co_await std::move(waiting)) runtime::leave_behind(reply_poller_->name());
  }
  reply_poller_.reset();
  if (scheduled_send_) co_await scheduled_send_->cancel_and_wait();
  scheduled_send_.reset();
  // The live pipeline, send and scout runs and style analyses: their rows stay as they are, for
  // the next start's repairs. A run still inside a blocking call at the limit is left behind.
  co_await runtime::cancel_run_tasks(RUN_CANCEL_LIMIT);
  log::info("api.shutdown");
}

}  // namespace vokmar::app
