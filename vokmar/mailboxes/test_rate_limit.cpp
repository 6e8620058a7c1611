/*
 * Keeps, per id, a queue of the instants that were let through, oldest first. check() drops the
 * expired ones from the front, then either refuses with a wait taken from the oldest or records
 * the new attempt.
 */
#include "vokmar/mailboxes/test_rate_limit.h"

#include <algorithm>
#include <chrono>

namespace vokmar::mailboxes {

std::pair<bool, std::int64_t> TestAttempts::check(const std::string& account_id) {
  constexpr core::Micros window = std::chrono::seconds(RATE_LIMIT_WINDOW_SECONDS);
  const core::Instant now = core::now_utc();
  std::lock_guard lock(mu_);
  std::deque<core::Instant>& queue = attempts_[account_id];
  while (!queue.empty() && now - queue.front() > window) queue.pop_front();
  if (queue.size() >= RATE_LIMIT_MAX_PER_WINDOW) {
    // Whole seconds left, cut toward zero; never 0 while still refused.
    const core::Micros left = window - (now - queue.front());
    // With the oldest attempt 12.7 s old, 47.3 s are left and 47 is returned. At exactly 60 s old
    // nothing is left, and the max below lifts 0 to 1.
    const std::int64_t retry = std::chrono::duration_cast<std::chrono::seconds>(left).count();
    return {false, std::max<std::int64_t>(retry, 1)};
  }
  queue.push_back(now);
  return {true, 0};
}

TestAttempts& test_attempts() {
  static TestAttempts attempts;
  return attempts;
}

std::pair<bool, std::int64_t> _check_rate_limit(const std::string& account_id) {
  return test_attempts().check(account_id);
}

std::string rate_limit_detail(std::int64_t retry_after) {
  return "Troppi tentativi di test. Riprova tra " + std::to_string(retry_after) + " secondi.";
}

}  // namespace vokmar::mailboxes
