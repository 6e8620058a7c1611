#pragma once
// The rate limit of the mailbox connection test: at most RATE_LIMIT_MAX_PER_WINDOW tests per
// mailbox id (as written in the request path) within RATE_LIMIT_WINDOW_SECONDS, so that a
// mistyped credential does not hammer the provider's server. Instants come from the wall clock
// (core::now_utc); the state lives in memory for the life of the process and ids are never
// dropped. Safe from any thread: one mutex guards the whole read, trim, decide and record.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "vokmar/core/time.h"

namespace vokmar::mailboxes {

inline constexpr std::int64_t RATE_LIMIT_WINDOW_SECONDS = 60;
inline constexpr std::size_t RATE_LIMIT_MAX_PER_WINDOW = 5;

class TestAttempts {
 public:
  // Decides one attempt for the id and records it when let through: (true, 0), or (false, the
  // seconds to wait, at least 1) with nothing recorded. An instant exactly
  // RATE_LIMIT_WINDOW_SECONDS old still counts.
  std::pair<bool, std::int64_t> check(const std::string& account_id);

 private:
  std::mutex mu_;
  std::map<std::string, std::deque<core::Instant>> attempts_;
};

// The process-wide attempts of the connection test route.
TestAttempts& test_attempts();

// check() on the process-wide attempts.
std::pair<bool, std::int64_t> _check_rate_limit(const std::string& account_id);

// "Troppi tentativi di test. Riprova tra <seconds> secondi."
std::string rate_limit_detail(std::int64_t retry_after);

}  // namespace vokmar::mailboxes
