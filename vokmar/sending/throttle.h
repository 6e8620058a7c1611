#pragma once
// The rate limiter of outgoing campaign mail: reads the send settings at every call, takes now in
// the send zone, counts what a mailbox sent today from its send records, works out its daily cap,
// lets the pacing rules decide and words their reason for the diagnostic logs. It also performs
// the paced wait between two sends, cut short at once by the run's stop event.
//
// The free functions read the settings and the database on the calling thread (the send API's
// routes call them from worker threads). ThrottleService is what the send loop on the event loop
// uses: its database work runs on the worker pool, its wait on a timer of the loop.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/sending/window.h"
#include "vokmar/runtime/coro.h"
#include "vokmar/sending/stop_event.h"

namespace vokmar::sending {

// Answer of the send gate: allowed, or not with an Italian reason for the logs (empty when allowed).
struct ThrottleAnswer {
  bool allowed = false;
  std::string reason;
  bool operator==(const ThrottleAnswer&) const = default;
};

// Now in the zone of `send_timezone` (Europe/Rome for a name that names no zone).
core::sending::LocalInstant now_in_send_zone();
// The weekdays of `send_days`.
core::sending::WeekdaySet allowed_weekdays();
// Now lies on an allowed weekday inside the daily window. core::ValueError when the window's
// start or end is not an "HH:MM" clock time.
bool in_send_window();
// The next opening of the window after now. core::ValueError as in_send_window.
core::sending::LocalInstant next_window_start();
// The mails (status "sent") the mailbox has sent since local midnight of the send zone.
std::int64_t count_sent_today(std::string_view sender_account_id);
// `send_min_interval_seconds` as configured.
std::int64_t effective_min_interval();
// The mailbox's own cap when set and not 0, else `send_daily_cap` (also for an unknown mailbox).
std::int64_t daily_cap_for(std::string_view sender_account_id);
// The send gate; outside the window the database is not read. core::ValueError as in_send_window.
ThrottleAnswer can_send(std::string_view sender_account_id);
// The paced wait: `send_min_interval_seconds` plus a uniform jitter in [0, `send_jitter_seconds`]
// drawn anew; ended at once when `stop_event` is or becomes set. Returns the planned gap either way.
boost::asio::awaitable<double> wait_before_send(std::shared_ptr<StopEvent> stop_event = nullptr);

// What the send loop asks, on the event loop.
class ThrottleService {
 public:
  boost::asio::awaitable<ThrottleAnswer> can_send(std::string sender_account_id) const;
  boost::asio::awaitable<std::int64_t> count_sent_today(std::string sender_account_id) const;
  boost::asio::awaitable<std::int64_t> daily_cap(std::string sender_account_id) const;
  // The minimum gap without jitter, for display: the lower bound of the real pause.
  double next_gap() const;
  boost::asio::awaitable<double> wait(std::shared_ptr<StopEvent> stop_event = nullptr) const;
};

}  // namespace vokmar::sending
