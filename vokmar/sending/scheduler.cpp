#include "vokmar/sending/scheduler.h"

#include <cstdlib>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vokmar/campaigns/participation.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/users.h"
#include "vokmar/runtime/background_task.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/sending/runs.h"
#include "vokmar/sending/send_runner.h"
#include "vokmar/sending/send_state.h"

namespace vokmar::sending {

namespace asio = boost::asio;
namespace log = core::log;
using runtime::run_blocking;

std::chrono::steady_clock::duration scheduler_interval() {
  if (is_dev_build())
    if (const char* v = std::getenv("VOKMAR_SCHEDULER_INTERVAL_SECONDS")) {
      char* end = nullptr;
      const double s = std::strtod(v, &end);
      if (end != v && s > 0 && s < 3600)
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
    }
  return std::chrono::seconds(60);
}

asio::awaitable<void> _fire_scheduled_send(std::string campaign_id, std::string run_row_id) {
  // The running test and the campaign's reservation in one step, as a manual start takes them.
  send_state::Reservation reservation(campaign_id);
  if (!reservation.held()) {
    log::info("scheduler.send.already_running", {{"campaign_id", campaign_id}});
    co_await run_blocking([&] { discard_run(run_row_id); });
    co_return;
  }
  struct Read {
    bool found = false;
    std::int64_t total = 0;
    std::string actor;
  };
  const Read r = co_await run_blocking([&] {
    Read out;
    std::string sender_account_id;
    db::read_scope([&](db::Session& s) {
      const auto campaign = s.get<models::Campaign>(campaign_id);
      if (!campaign) return;
      out.found = true;
      out.total = static_cast<std::int64_t>(campaigns::sendable_approved_drafts(s, campaign_id).size());
      sender_account_id = campaign->sender_account_id.get();
      out.actor = campaign->created_by_user_id.get();
    });
    if (out.found && out.total > 0) {
      const auto account =
          db::read_scope([&](db::Session& s) { return s.get<models::SenderAccount>(sender_account_id); });
      if (account) out.actor = account->owner_user_id.get();
    }
    return out;
  });
  if (!r.found || r.total == 0) {
    if (!r.found)
      log::warning("scheduler.send.campaign_not_found", {{"campaign_id", campaign_id}});
    else
      log::info("scheduler.send.no_approved_drafts", {{"campaign_id", campaign_id}});
    co_await run_blocking([&] { discard_run(run_row_id); });
    co_return;
  }
  const auto loop = co_await asio::this_coro::executor;
  start_send_run(loop, SendRunParams{.campaign_id = campaign_id,
                                                                    .actor_user_id = r.actor,
                                                                    .total = r.total,
                                                                    .run_row_id = run_row_id,
                                                                    .origin = core::RUN_ORIGIN_SCHEDULED});
}

asio::awaitable<void> _check_and_fire() {
  const core::Instant now = core::now_utc();
  using Due = std::vector<std::pair<std::string, std::string>>;
  const Due due = co_await run_blocking([&] {
    return db::session_scope([&](db::Session& s) {
      Due out;
      for (auto& campaign : s.select<models::Campaign>("WHERE scheduled_send_at IS NOT NULL")) {
        if (!campaign.scheduled_send_at) continue;
        if (core::ensure_utc(*campaign.scheduled_send_at).instant() > now) continue;
        out.emplace_back(campaign.id, create_run(campaign.id, core::RUN_ORIGIN_SCHEDULED, s));
        campaign.scheduled_send_at.reset();
        s.update(campaign);
      }
      return out;
    });
  });
  for (const auto& [campaign_id, run_row_id] : due) {
    log::info("scheduler.send.fire", {{"campaign_id", campaign_id}});
    std::exception_ptr failure;
    try {
      auto fire = _fire_scheduled_send(campaign_id, run_row_id);  // named: see send_runner.cpp
      co_await std::move(fire);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    if (runtime::is_cancellation(failure)) std::rethrow_exception(failure);
    log::error("scheduler.send.fire_failed",
               {{"campaign_id", campaign_id}, {"exc_info", log::ExceptionRef{failure}}});
    const std::string row = run_row_id;
    co_await run_blocking([&] { finalize_run(row, core::RUN_ERROR); });
  }
}

asio::awaitable<void> scheduled_send_loop() {
  log::info("scheduler.send_loop.start");
  const auto interval = scheduler_interval();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    std::exception_ptr failure;
    try {
      timer.expires_after(interval);
      co_await timer.async_wait(asio::use_awaitable);
      co_await _check_and_fire();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    if (runtime::is_cancellation(failure)) {
      log::info("scheduler.send_loop.cancelled");
      std::rethrow_exception(failure);
    }
    log::error("scheduler.send_loop.error", {{"exc_info", log::ExceptionRef{failure}}});
  }
}

}  // namespace vokmar::sending
