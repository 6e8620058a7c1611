#pragma once
// The application's start-up and shutdown sequence. Start-up, in this order: init the database,
// install the configured key, reset stuck participations (these three are unguarded: an error
// fails the start-up), then the guarded repairs (send runs, scout runs, scout retention, domain
// cache, leftover export folders), each logged and skipped on error, then the two background
// loops. Shutdown closes the door to new runs, cancels the reply poller, waits for it, then cancels
// and waits for the scheduled-send loop, then for the live pipeline, send and scout runs and style
// analyses (at most RUN_CANCEL_LIMIT).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vokmar/db/engine.h"
#include "vokmar/runtime/background_task.h"

namespace vokmar::app {

// How long shutdown waits for the cancelled runs to end.
inline constexpr std::chrono::seconds RUN_CANCEL_LIMIT{5};

struct StartupSteps {
  std::function<void()> init_db;
  std::function<bool()> install_configured_key;
  std::function<std::int64_t()> cleanup_stuck_prospects;
  std::function<std::int64_t()> mark_interrupted_runs;
  std::function<std::int64_t(db::Session&)> mark_interrupted_scout_runs;
  std::function<std::int64_t(db::Session&)> purge_expired_scout_runs;
  std::function<std::int64_t(db::Session&)> purge_expired_domain_cache;
  std::function<std::size_t()> remove_leftover_scout_exports;
  // The background loops; an empty function starts no task.
  std::function<boost::asio::awaitable<void>()> reply_poller;
  std::function<boost::asio::awaitable<void>()> scheduled_send_loop;
};

// The steps of this build, wired to their subsystems.
StartupSteps default_startup_steps();

// Participations left "researching" or "generating" by a previous process become
// "research_failed" in one unit of work; returns how many.
std::int64_t cleanup_stuck_prospects();

class AppLifespan {
 public:
  AppLifespan(boost::asio::any_io_executor loop, StartupSteps steps);
  boost::asio::awaitable<void> startup();
  boost::asio::awaitable<void> shutdown();

 private:
  boost::asio::any_io_executor loop_;
  StartupSteps steps_;
  std::unique_ptr<runtime::BackgroundTask> reply_poller_;
  std::unique_ptr<runtime::BackgroundTask> scheduled_send_;
};

}  // namespace vokmar::app
