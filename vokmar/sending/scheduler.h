#pragma once
// Scheduled sends: a background loop that, every minute, turns the campaigns whose scheduled
// instant has come into send runs started through the launcher, exactly as a manual start would
// (no dry run, no cap, throttle enforced). A schedule fires at most once: the run's record and
// the cleared schedule are committed together.

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace vokmar::sending {

// The wait before each check: 60 s. A developer build honours VOKMAR_SCHEDULER_INTERVAL_SECONDS
// (tests shorten it).
std::chrono::steady_clock::duration scheduler_interval();

// Never returns on its own; a cancellation ends it ("scheduler.send_loop.cancelled"), any other
// error of a check is logged and the next check comes after the next wait.
boost::asio::awaitable<void> scheduled_send_loop();

// One check: every due campaign gets its "scheduled" run record and loses its schedule in one
// unit of work, then each is fired in the order read.
boost::asio::awaitable<void> _check_and_fire();

// Starts the run of one due campaign, or deletes its record when it cannot start.
boost::asio::awaitable<void> _fire_scheduled_send(std::string campaign_id, std::string run_row_id);

}  // namespace vokmar::sending
