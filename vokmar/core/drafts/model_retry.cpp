/*
 * Calls the model client in a loop and decides after each failure whether to wait and try again or
 * to raise that same failure. An exception is first sorted by type, then the attempt number gives
 * the wait or ends the loop. The process-wide closing state is read before a call, after a failure
 * and after a wait.
 */
#include "vokmar/core/drafts/model_retry.h"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vokmar/core/closing.h"
#include "vokmar/core/llm/errors.h"

namespace vokmar::core::drafts::generation {

bool is_retryable(const std::exception& error) noexcept {
  return dynamic_cast<const llm::LLMTransientError*>(&error) != nullptr ||
         dynamic_cast<const llm::APITimeoutError*>(&error) != nullptr ||
         dynamic_cast<const llm::APIConnectionError*>(&error) != nullptr ||
         dynamic_cast<const llm::RateLimitError*>(&error) != nullptr;
}

// The type can only be seen by rethrowing; a null pointer, which must not be rethrown, and a
// thrown non-exception such as an int count as not retryable.
bool is_retryable(const std::exception_ptr& error) noexcept {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return is_retryable(e);
  } catch (...) {
    return false;
  }
}

std::chrono::seconds generate_retry_wait(int attempt) noexcept {
  // 2^(attempt-1), computed without overflow: anything past the upper bound is the upper bound.
  using Rep = std::chrono::seconds::rep;
  const Rep upper = GENERATE_RETRY_MAX_WAIT.count();
  // Attempt 5 gives 1 << 4 = 16; attempt 6 gives 32, which the next line cuts to 30. Attempt 1
  // gives 1, raised to 2.
  const Rep exponential = attempt <= 1 ? 1 : attempt >= 32 ? upper : Rep{1} << (attempt - 1);
  return std::chrono::seconds(std::max(GENERATE_RETRY_MIN_WAIT.count(), std::min(upper, exponential)));
}

std::optional<std::chrono::seconds> retry_after(bool retryable, int attempt) noexcept {
  if (!retryable || attempt >= GENERATE_MAX_ATTEMPTS) return std::nullopt;
  return generate_retry_wait(attempt);
}

boost::asio::awaitable<void> sleep_on_timer(std::chrono::seconds wait) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<std::string> generate_with_retry(
    llm::LLMClient& llm, std::string system, std::string user, std::optional<std::string> model,
    std::int64_t max_tokens, std::optional<std::string> purpose, std::optional<std::string> unit_key,
    std::optional<std::string> reasoning_effort, RetrySleep sleep) {
  // Every awaited operation is held in a named variable first: g++ 12 mishandles the frames of
  // temporaries awaited directly inside a try block.
  for (int attempt = 1;; ++attempt) {
    std::optional<std::string> reply;
    // Carried out of the handler because co_await is not allowed inside a catch block.
    std::exception_ptr failure;
    try {
      // Inside the try, so a refusal takes the same path as a failed call.
      refuse_when_closing();
      llm::GenerateOptions options{model, max_tokens, reasoning_effort, purpose, unit_key};
      // The prompts are passed without a move, since a later attempt needs them again.
      auto call = llm.generate(system, user, std::move(options));
      reply = co_await std::move(call);
    } catch (...) {
      failure = std::current_exception();
    }
    if (reply) co_return std::move(*reply);
    const auto wait = retry_after(is_retryable(failure), attempt);
    // Closing: the failure is the answer, no wait and no new attempt.
    if (!wait || closing()) std::rethrow_exception(failure);
    auto pause = sleep ? sleep(*wait) : sleep_on_timer(*wait);
    co_await std::move(pause);
    // Closing may have begun during the wait; the model's own failure is then raised, not the
    // refusal of the next attempt.
    if (closing()) std::rethrow_exception(failure);
  }
}

}  // namespace vokmar::core::drafts::generation
