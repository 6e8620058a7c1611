#include "vokmar/pipeline/orchestrator.h"

#include <algorithm>
#include <unordered_set>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <fmt/format.h>

#include "vokmar/account/errors.h"
#include "vokmar/campaigns/participation.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/closing.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/humanize.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/llm/rate_limit_message.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/runtime/background_task.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/pipeline/fifo_semaphore.h"
#include "vokmar/research/grouped_writer.h"

namespace vokmar::pipeline {

namespace asio = boost::asio;
namespace log = core::log;
using runtime::run_blocking;

namespace {

const std::vector<std::string> ELIGIBLE = {"new", "research_failed"};

struct Run {
  std::string campaign_id;
  models::Campaign campaign;
  ProspectWork work;
  FifoSemaphore semaphore;
  std::shared_ptr<StopSignal> stop;
  ProgressCallback on_progress;

  void report(const std::string& prospect_id, const std::string& stage, const std::string& message) const {
    if (on_progress) on_progress(prospect_id, stage, message);
  }
};

// Stores the outcome of a prospect's work, but only over the `researching` the claim wrote: an
// approval, a send or an opt-out that landed meanwhile is never overwritten. Written with the
// other prospects' writes that arrive meanwhile, in one unit of work.
asio::awaitable<void> store_outcome(const std::string& campaign_id, const std::string& prospect_id,
                                    const char* status) {
  // The status found instead of `researching`, when the outcome was not written.
  const auto kept = co_await run_blocking([&] {
    return research::research_writer().write_result([&](db::Session& s) -> std::optional<std::string> {
      const auto link = campaigns::get_link(s, campaign_id, prospect_id);
      if (link && link->status != "researching") return link->status;
      campaigns::set_status(s, campaign_id, prospect_id, std::string(status));
      return std::nullopt;
    });
  });
  if (kept)
    log::warning("pipeline.status.kept", {{"campaign_id", campaign_id},
                                           {"prospect_id", prospect_id},
                                           {"current_status", *kept},
                                           {"refused_status", std::string(status)}});
}

// The claim: the prospect, when its participation is still eligible, now `researching`.
asio::awaitable<std::optional<models::Prospect>> claim(const std::string& campaign_id,
                                                       const std::string& prospect_id) {
  co_return co_await run_blocking([&] {
    return research::research_writer().write_result([&](db::Session& s) -> std::optional<models::Prospect> {
      auto prospect = s.get<models::Prospect>(prospect_id);
      if (!prospect) return std::nullopt;
      auto link = campaigns::get_link(s, campaign_id, prospect_id);
      if (!link || std::find(ELIGIBLE.begin(), ELIGIBLE.end(), link->status) == ELIGIBLE.end()) return std::nullopt;
      // Written directly: the test above keeps an opted-out participation from ever being claimed.
      link->status = "researching";
      s.update(*link);
      return prospect;
    });
  });
}

void log_failure(const char* event, const std::string& prospect_id, const std::exception_ptr& e) {
  log::error(event, {{"prospect_id", prospect_id},
                     {"error", core::exception_message(e)},
                     {"error_type", core::exception_type_name(e)},
                     {"exc_info", log::ExceptionRef{e}}});
}

asio::awaitable<void> process_one_in_slot(const std::string& prospect_id, Run& run) {
  if (run.stop->is_set()) co_return;
  // Closing: nothing is claimed any more; the run ends as it does when shutdown cancels it.
  core::refuse_when_closing();
  const auto prospect = co_await claim(run.campaign_id, prospect_id);
  if (!prospect) co_return;

  log::info("pipeline.research.start", {{"prospect_id", prospect_id}});
  run.report(prospect_id, "researching", prospect->company_name);

  std::optional<models::Research> research;
  std::exception_ptr failure;
  try {
    research = co_await run.work.research(*prospect, run.campaign);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (runtime::is_cancellation(failure)) std::rethrow_exception(failure);
    log_failure("pipeline.research.failed", prospect_id, failure);
    co_await store_outcome(run.campaign_id, prospect_id, "research_failed");
    run.report(prospect_id, "research_failed", _failure_message(failure));
    co_return;
  }

  if (run.stop->is_set()) {
    // Given back to the next start, which reuses the research stored here: left `researching`,
    // no later start would take it again.
    co_await store_outcome(run.campaign_id, prospect_id, "research_failed");
    co_return;
  }

  log::info("pipeline.generation.start", {{"prospect_id", prospect_id}});
  run.report(prospect_id, "generating", prospect->company_name);

  std::optional<models::Draft> draft;
  try {
    draft = co_await run.work.generate(*prospect, *research, run.campaign);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (runtime::is_cancellation(failure)) std::rethrow_exception(failure);
    log_failure("pipeline.generation.failed", prospect_id, failure);
    co_await store_outcome(run.campaign_id, prospect_id, "research_failed");
    run.report(prospect_id, "generation_failed", _failure_message(failure));
    co_return;
  }

  co_await store_outcome(run.campaign_id, prospect_id, "drafted");
  run.report(prospect_id, "drafted", "Draft: " + std::string(core::text::head(draft->subject.get(), 40)));
  log::info("pipeline.prospect.complete", {{"prospect_id", prospect_id}, {"draft_id", draft->id}});
}

// Runs in the slot its starter took for it, and gives it back on every path, an escaping error or a
// cancellation included.
asio::awaitable<void> _process_one(std::string prospect_id, std::shared_ptr<Run> run) {
  struct Slot {
    FifoSemaphore& s;
    ~Slot() { s.release(); }
  } slot{run->semaphore};
  co_await process_one_in_slot(prospect_id, *run);
}

// Waits for every task started; their escaping errors and their cancellations, by position.
struct Join {
  explicit Join(const asio::any_io_executor& ex, std::size_t n) : timer(ex), errors(n), cancels(n) {}
  asio::steady_timer timer;
  std::size_t remaining = 0;  // started and not ended yet
  std::vector<std::exception_ptr> errors;
  std::vector<asio::cancellation_signal> cancels;
};

bool being_cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// Waits until every task started has ended, woken by the last one; false when the run itself is
// cancelled meanwhile.
asio::awaitable<bool> wait_for_tasks(Join& join) {
  while (join.remaining > 0) {
    co_await join.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (being_cancelled(state)) co_return false;
    join.timer.expires_at(asio::steady_timer::time_point::max());
  }
  co_return true;
}

}  // namespace

boost::json::object RunStatistics::to_json() const {
  return boost::json::object{{"total", total}, {"drafted", drafted}, {"failed", failed}, {"stopped", stopped}};
}

std::int64_t effective_concurrency(std::optional<std::int64_t> given, std::int64_t setting) {
  const std::int64_t chosen = (given && *given != 0) ? *given : setting;
  return std::max<std::int64_t>(chosen, 1);
}

std::string _failure_message(const std::exception_ptr& exc) {
  try {
    std::rethrow_exception(exc);
  } catch (const account::RateLimitedError& e) {
    return core::llm::rate_limit_user_message(e.retry_after_seconds);
  } catch (const core::llm::APIError& e) {
    return core::llm::humanize_llm_error(e).second;
  } catch (...) {
  }
  return core::exception_type_name(exc) + ": " + core::exception_message(exc);
}

asio::awaitable<RunStatistics> run_pipeline(std::string campaign_id, ProspectWork work, RunOptions options) {
  const std::int64_t concurrency =
      effective_concurrency(options.concurrency, vokmar::get_settings().pipeline_concurrency);
  auto stop = options.stop_event ? options.stop_event : std::make_shared<StopSignal>();

  auto [campaign, selected] = co_await run_blocking([&] {
    return db::session_scope([&](db::Session& s) {
      auto found = s.get<models::Campaign>(campaign_id);
      if (!found) throw core::ValueError(fmt::format("Campaign {} not found", campaign_id));
      auto ids = campaigns::prospect_ids_in_campaign(s, campaign_id, ELIGIBLE);
      if (!options.prospect_ids.empty()) {
        const std::unordered_set<std::string> wanted(options.prospect_ids.begin(), options.prospect_ids.end());
        std::erase_if(ids, [&](const std::string& id) { return !wanted.contains(id); });
      }
      return std::make_pair(std::move(*found), std::move(ids));
    });
  });

  log::info("pipeline.run.start", {{"campaign_id", campaign_id},
                                   {"total", static_cast<std::int64_t>(selected.size())},
                                   {"concurrency", concurrency}});

  auto run = std::make_shared<Run>(Run{.campaign_id = campaign_id,
                                       .campaign = std::move(campaign),
                                       .work = std::move(work),
                                       .semaphore = FifoSemaphore(concurrency),
                                       .stop = stop,
                                       .on_progress = std::move(options.on_progress)});
  const auto ex = co_await asio::this_coro::executor;
  auto join = std::make_shared<Join>(ex, selected.size());
  join->timer.expires_at(asio::steady_timer::time_point::max());
  // Each prospect's task is started once it has its slot, in the order of the selection: a large
  // run never starts all its tasks at once, which would hold the loop for as long.
  std::size_t started = 0;
  bool cancelled = false;
  try {
    for (; started < selected.size(); ++started) {
      co_await run->semaphore.acquire();
      const std::size_t i = started;
      ++join->remaining;
      asio::co_spawn(ex, _process_one(selected[i], run),
                     asio::bind_cancellation_slot(join->cancels[i].slot(), [join, i](std::exception_ptr e) {
                       join->errors[i] = e;
                       if (--join->remaining == 0) join->timer.cancel();
                     }));
    }
    auto all_ended = wait_for_tasks(*join);  // named: see send_runner.cpp
    const bool ended = co_await std::move(all_ended);
    cancelled = !ended;
  } catch (...) {
    if (!runtime::is_cancellation(std::current_exception())) throw;
    cancelled = true;
  }
  if (cancelled) {
    // The run is cancelled (shutdown): so is every prospect's task, and the run ends with them.
    for (std::size_t i = 0; i < started; ++i) join->cancels[i].emit(asio::cancellation_type::terminal);
    co_await asio::this_coro::reset_cancellation_state();
    auto rest = wait_for_tasks(*join);
    co_await std::move(rest);
    throw boost::system::system_error(asio::error::operation_aborted);
  }

  for (std::size_t i = 0; i < selected.size(); ++i) {
    const auto& e = join->errors[i];
    if (!e) continue;
    if (runtime::is_cancellation(e)) std::rethrow_exception(e);
    log::error("pipeline.task.unhandled_exception",
               {{"prospect_id", selected[i]}, {"error", core::exception_message(e)}, {"error_type", core::exception_type_name(e)}});
  }

  RunStatistics stats = co_await run_blocking([&] {
    return db::read_scope([&](db::Session& s) {
      RunStatistics st;
      st.drafted = static_cast<std::int64_t>(
          campaigns::prospect_ids_in_campaign(s, campaign_id, std::vector<std::string>{"drafted"}).size());
      st.failed = static_cast<std::int64_t>(
          campaigns::prospect_ids_in_campaign(s, campaign_id, std::vector<std::string>{"research_failed"}).size());
      return st;
    });
  });
  stats.total = static_cast<std::int64_t>(selected.size());
  stats.stopped = stop->is_set();
  log::info("pipeline.run.complete",
            {{"total", stats.total}, {"drafted", stats.drafted}, {"failed", stats.failed}, {"stopped", stats.stopped}});
  co_return stats;
}

}  // namespace vokmar::pipeline
