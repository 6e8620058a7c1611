#pragma once
// A drafting model call with retry: only the model client's four transient kinds of failure are
// tried again (a transient answer of the model service, a time limit, an unreachable endpoint, a
// rate-limit answer), at most three calls in all, with a fixed wait between them. After the last
// call the last error itself is raised, unchanged; any other failure is raised at once, and so is
// every failure once the process is closing (core/closing.h), when no call starts any more.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/llm/client.h"

namespace vokmar::core::drafts::generation {

inline constexpr int GENERATE_MAX_ATTEMPTS = 3;
inline constexpr std::chrono::seconds GENERATE_RETRY_MIN_WAIT{2};
inline constexpr std::chrono::seconds GENERATE_RETRY_MAX_WAIT{30};
inline constexpr std::int64_t GENERATE_MAX_TOKENS = 8192;

// True for LLMTransientError, APITimeoutError, APIConnectionError and RateLimitError (and their
// subtypes); false for every other failure, cancellation included.
bool is_retryable(const std::exception& error) noexcept;
bool is_retryable(const std::exception_ptr& error) noexcept;

// The wait after failed attempt `attempt` (1-based): 2^(attempt-1) seconds held between the two
// bounds, so 2 s after the first and after the second attempt.
std::chrono::seconds generate_retry_wait(int attempt) noexcept;

// After attempt `attempt` failed: the wait before the next attempt, or none when the failure is to
// be raised again as it is (not retryable, or the last attempt).
std::optional<std::chrono::seconds> retry_after(bool retryable, int attempt) noexcept;

// How the wait between two calls is spent; the default sleeps on a timer of the running executor
// without blocking it. Tests pass one that records the waits.
using RetrySleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

boost::asio::awaitable<void> sleep_on_timer(std::chrono::seconds wait);

// `llm.generate` with these values under the retry policy; returns the reply text unchanged.
boost::asio::awaitable<std::string> generate_with_retry(
    llm::LLMClient& llm, std::string system, std::string user, std::optional<std::string> model,
    std::int64_t max_tokens = GENERATE_MAX_TOKENS, std::optional<std::string> purpose = std::nullopt,
    std::optional<std::string> unit_key = std::nullopt,
    std::optional<std::string> reasoning_effort = std::nullopt, RetrySleep sleep = {});

}  // namespace vokmar::core::drafts::generation
