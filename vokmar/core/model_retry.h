#pragma once
// When a drafting model call is tried again: only on the four transient kinds of failure, at most
// three calls in all, with a fixed wait between them. A pure decision; the caller sleeps and
// calls again.

#include <chrono>
#include <optional>

namespace vokmar::core::generation {

// How a model call failed, as far as retrying is concerned. The first four are the model
// client's transient failures (in this order: a transient answer of the model service, a time
// limit, an unreachable endpoint, a rate-limit answer); everything else (authentication,
// permission, bad request, a reply without usable choices, cancellation) is `other`.
enum class ModelFailure { transient, timeout, connection, rate_limit, other };

inline constexpr int GENERATE_MAX_ATTEMPTS = 3;
inline constexpr std::chrono::seconds GENERATE_RETRY_MIN_WAIT{2};
inline constexpr std::chrono::seconds GENERATE_RETRY_MAX_WAIT{30};

bool is_retryable(ModelFailure failure) noexcept;

// The wait after failed attempt `attempt` (1-based): 2^(attempt-1) seconds held between the two
// bounds, so 2 s after the first and after the second attempt.
std::chrono::seconds generate_retry_wait(int attempt) noexcept;

// After attempt `attempt` failed with `failure`: the wait before the next attempt, or none when
// the failure is to be raised again as it is (not retryable, or the last attempt).
std::optional<std::chrono::seconds> retry_after(ModelFailure failure, int attempt) noexcept;

}  // namespace vokmar::core::generation
