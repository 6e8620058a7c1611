/*
 * Decides whether a failed model call gets another attempt and how long to wait first; it holds no
 * state, so the caller must count the attempts.
 */
#include "vokmar/core/model_retry.h"

#include <algorithm>

namespace vokmar::core::generation {

bool is_retryable(ModelFailure failure) noexcept { return failure != ModelFailure::other; }

std::chrono::seconds generate_retry_wait(int attempt) noexcept {
  // 2^(attempt-1), computed without overflow: anything past the upper bound is the upper bound.
  using Rep = std::chrono::seconds::rep;
  const Rep upper = GENERATE_RETRY_MAX_WAIT.count();
  // Attempts from 32 on skip the shift, which keeps it in range. Attempt 6 shifts to 32 and is cut
  // to 30 below; 0 and negative numbers count as 1 and are raised to 2.
  const Rep exponential = attempt <= 1 ? 1 : attempt >= 32 ? upper : Rep{1} << (attempt - 1);
  return std::chrono::seconds(std::max(GENERATE_RETRY_MIN_WAIT.count(), std::min(upper, exponential)));
}

std::optional<std::chrono::seconds> retry_after(ModelFailure failure, int attempt) noexcept {
  if (!is_retryable(failure) || attempt >= GENERATE_MAX_ATTEMPTS) return std::nullopt;
  return generate_retry_wait(attempt);
}

}  // namespace vokmar::core::generation
