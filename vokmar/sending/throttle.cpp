/*
 * Decides whether a mailbox may send now and paces the sends. A gate question takes the time in
 * the send zone, tests the window first and reads the database only inside it; count and cap then
 * go to the pacing rules, whose refusal is put into words. The service runs the database-bound
 * free functions on the worker pool, while the paced wait stays on the event loop.
 */
#include "vokmar/sending/throttle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/send_policy_words.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::sending {

namespace rules = core::sending;

namespace {

// "17/03 09:00": day/month hour:minute of the wall clock, no year and no zone.
std::string opening_text(const rules::LocalInstant& at) {
  return date::format("%d/%m %H:%M", date::floor<std::chrono::minutes>(at.wall));
}

double jitter(double upper) {
  if (upper == 0.0) return 0.0;
  // One generator per thread, seeded at its first draw, so that threads share no state and need no
  // lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Ordering the bounds keeps the range valid for a negative upper: -5 draws from -5 to 0, 5 from
  // 0 to 5.
  std::uniform_real_distribution<double> uniform(std::min(0.0, upper), std::max(0.0, upper));
  return uniform(generator);
}

// Beyond what the loop's timer can hold; a gap this long is a wait until stopped.
constexpr double MAX_TIMER_SECONDS = 1e9;

}  // namespace

rules::LocalInstant now_in_send_zone() {
  return rules::LocalInstant::of(core::now_utc(), core::resolve_timezone(get_settings().send_timezone));
}

rules::WeekdaySet allowed_weekdays() { return rules::resolve_allowed_weekdays(get_settings().send_days); }

bool in_send_window() {
  const Settings& s = get_settings();
  return rules::is_within_window(now_in_send_zone(), rules::parse_clock_time(s.send_window_start),
                                 rules::parse_clock_time(s.send_window_end), allowed_weekdays());
}

rules::LocalInstant next_window_start() {
  return rules::next_window_start(
      now_in_send_zone(), rules::parse_clock_time(get_settings().send_window_start), allowed_weekdays());
}

std::int64_t count_sent_today(std::string_view sender_account_id) {
  // sent_at holds UTC without a zone, so the local midnight is converted likewise: on 15 July in
  // Rome the count starts at 14 July 22:00 UTC.
  const core::DateTime since = rules::local_midnight_as_utc_naive(now_in_send_zone());
  return db::read_scope([&](db::Session& s) {
    // One aggregate over the mailbox's rows of the day, answered from the index
    // (sender_account_id, status, sent_at) alone.
    return s
        .scalar<std::int64_t>(
            "SELECT count(*) FROM send_record WHERE sender_account_id = ? AND status = ? AND sent_at >= ?",
            sender_account_id, std::string_view(core::SEND_STATUS_SENT), since)
        .value_or(0);
  });
}

std::int64_t effective_min_interval() {
  return rules::effective_min_interval(get_settings().send_min_interval_seconds);
}

std::int64_t daily_cap_for(std::string_view sender_account_id) {
  // The mailbox's own cap alone; no row and a row without override both give none.
  auto override_cap = db::read_scope([&](db::Session& s) {
    // Two optionals meet here: the outer is empty without a row, the inner when the column is
    // NULL. value_or folds both into no override.
    return s
        .scalar<std::optional<std::int64_t>>(
            "SELECT daily_cap_override FROM sender_account WHERE id = ? LIMIT 1", sender_account_id)
        .value_or(std::nullopt);
  });
  return rules::effective_daily_cap(override_cap, get_settings().send_daily_cap);
}

ThrottleAnswer can_send(std::string_view sender_account_id) {
  const bool in_window = in_send_window();
  std::int64_t sent = 0, cap = 0;
  // Outside the window both numbers stay 0, which spares the two reads.
  if (in_window) {
    sent = count_sent_today(sender_account_id);
    cap = daily_cap_for(sender_account_id);
  }
  rules::SendGate gate = rules::evaluate_send_gate(in_window, sent, cap);
  if (gate.allowed) return {true, ""};
  if (gate.reason == rules::BLOCKED_OUTSIDE_WINDOW)
    return {false, "Fuori finestra di invio (prossima apertura: " + opening_text(next_window_start()) + ")"};
  if (gate.reason == rules::BLOCKED_DAILY_CAP)
    return {false, "Cap giornaliero raggiunto (" + std::to_string(sent) + "/" + std::to_string(cap) + ")"};
  return {false, gate.reason};
}

boost::asio::awaitable<double> wait_before_send(std::shared_ptr<StopEvent> stop_event) {
  const Settings& s = get_settings();
  const double gap = static_cast<double>(rules::effective_min_interval(s.send_min_interval_seconds)) +
                     jitter(static_cast<double>(s.send_jitter_seconds));
  core::log::debug("throttle.wait", {{"seconds", std::round(gap * 10.0) / 10.0}});
  // Only the timer gets the clamped value: a negative gap becomes 0, and the upper limit keeps the
  // cast in range, as 1e9 seconds are 1e18 nanoseconds and a signed 64-bit count ends near 9.2e18.
  // The gap returned and logged is not clamped.
  const auto duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::clamp(gap, 0.0, MAX_TIMER_SECONDS)));
  if (stop_event) {
    // The result is dropped: the caller gets the same gap whether the wait ran out or was stopped,
    // and has to ask the event which it was.
    co_await stop_event->wait(duration);
  } else {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return gap;
}

// Each call is named before it is awaited: g++ 12 mishandles a capturing lambda made as a
// temporary inside a co_await expression.
boost::asio::awaitable<ThrottleAnswer> ThrottleService::can_send(std::string sender_account_id) const {
  // The lambda owns the id, so the string_view passed on stays valid on the worker thread. The
  // sending:: prefix is needed, since the plain name would find this member function.
  auto unit = [id = std::move(sender_account_id)] { return sending::can_send(id); };
  ThrottleAnswer answer = co_await runtime::run_blocking(std::move(unit));
  co_return answer;
}

boost::asio::awaitable<std::int64_t> ThrottleService::count_sent_today(std::string sender_account_id) const {
  auto unit = [id = std::move(sender_account_id)] { return sending::count_sent_today(id); };
  std::int64_t count = co_await runtime::run_blocking(std::move(unit));
  co_return count;
}

boost::asio::awaitable<std::int64_t> ThrottleService::daily_cap(std::string sender_account_id) const {
  auto unit = [id = std::move(sender_account_id)] { return daily_cap_for(id); };
  std::int64_t cap = co_await runtime::run_blocking(std::move(unit));
  co_return cap;
}

double ThrottleService::next_gap() const { return static_cast<double>(effective_min_interval()); }

boost::asio::awaitable<double> ThrottleService::wait(std::shared_ptr<StopEvent> stop_event) const {
  double gap = co_await wait_before_send(std::move(stop_event));
  co_return gap;
}

}  // namespace vokmar::sending
