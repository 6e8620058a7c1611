/*
 * Covers the retry policy in three layers: which exceptions are retryable, how long the waits are,
 * and how the full loop behaves. The loop runs against a scripted client that yields its failures
 * and answers in order and records requests, while a replaced sleep records the waits so that no
 * time passes. Only the last test uses the real timer. One test changes the process-wide closing
 * state and has to restore it.
 */
#include "vokmar/core/drafts/model_retry.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/system/system_error.hpp>

#include "tests/support/scripted_llm_client.h"
#include "vokmar/core/closing.h"
#include "vokmar/core/llm/errors.h"

namespace vokmar::core::drafts::generation {
namespace {

using std::chrono::seconds;
using vokmar::testing::run_coroutine;
using vokmar::testing::ScriptedLLMClient;

// One failure of the model client and whether it is tried again.
struct ErrorCase {
  const char* name;
  // Throws the error itself, so that each row raises its exact type and no copy through a base
  // class loses it.
  std::function<void()> raise;
  bool retryable;
};

class RetryableErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RetryableErrors, ClassifiesTheClientsFailures) {
  try {
    GetParam().raise();
    FAIL() << "no error raised";
  } catch (...) {
    // Goes through the exception_ptr overload, which lets the row that throws an int be checked in
    // the same way.
    EXPECT_EQ(is_retryable(std::current_exception()), GetParam().retryable);
  }
}

// A rate limit is retried although other status errors, such as 400 and 401, are not.
INSTANTIATE_TEST_SUITE_P(
    ModelRetry, RetryableErrors,
    ::testing::Values(
        ErrorCase{"transient", [] { throw llm::LLMTransientError("503"); }, true},
        ErrorCase{"timeout", [] { throw llm::APITimeoutError("slow", llm::LLMRoute::direct); }, true},
        ErrorCase{"connection", [] { throw llm::APIConnectionError("down", llm::LLMRoute::gateway); }, true},
        ErrorCase{"rate_limit", [] { throw llm::RateLimitError(llm::LLMRoute::direct, 429, "{}"); }, true},
        ErrorCase{"status_401", [] { throw llm::APIStatusError(llm::LLMRoute::direct, 401, "{}"); }, false},
        ErrorCase{"status_400", [] { throw llm::APIStatusError(llm::LLMRoute::gateway, 400, "{}"); }, false},
        ErrorCase{"insecure_endpoint",
                  [] { throw llm::InsecureEndpointError("http", llm::LLMRoute::direct); }, false},
        ErrorCase{"response_error", [] { throw llm::LLMResponseError("no choices"); }, false},
        ErrorCase{"runtime_error", [] { throw std::runtime_error("x"); }, false},
        ErrorCase{"not_an_exception", [] { throw 7; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GenerateRetryWait, ExponentialBetweenBounds) {
  EXPECT_EQ(generate_retry_wait(1), seconds(2));
  EXPECT_EQ(generate_retry_wait(2), seconds(2));
  EXPECT_EQ(generate_retry_wait(3), seconds(4));
  EXPECT_EQ(generate_retry_wait(5), seconds(16));
  // 2^5 = 32 is over the upper bound, so this is the first attempt held at 30.
  EXPECT_EQ(generate_retry_wait(6), seconds(30));
  EXPECT_EQ(generate_retry_wait(100), seconds(30));
  // An attempt number below 1 is treated like the first.
  EXPECT_EQ(generate_retry_wait(0), seconds(2));
  EXPECT_EQ(retry_after(true, 3), std::nullopt);
  EXPECT_EQ(retry_after(false, 1), std::nullopt);
}

// Runs generate_with_retry against a script, recording the waits instead of sleeping.
struct RetryRun {
  ScriptedLLMClient llm;
  std::vector<seconds> waits;

  std::string run() {
    // The lambda's coroutine reads its capture through the closure, so the function object must
    // outlive each wait; the copy held by generate_with_retry does.
    RetrySleep sleep = [this](seconds wait) -> boost::asio::awaitable<void> {
      waits.push_back(wait);
      co_return;
    };
    // Each argument has a value of its own, so a swapped parameter shows up in the recorded
    // request.
    return run_coroutine(generate_with_retry(llm, "sys", "usr", std::string("m-gen"), 8192,
                                             std::string("initial_generation"), std::string("c:p"),
                                             std::string("low"), sleep));
  }
};

TEST(GenerateWithRetry, TwoTransientFailuresThenSuccess) {
  RetryRun r;
  r.llm.fail(llm::LLMTransientError("502"))
      .fail(llm::RateLimitError(llm::LLMRoute::gateway, 429, "{}"))
      .answer("{\"a\":1}");
  EXPECT_EQ(r.run(), "{\"a\":1}");
  // Both waits are 2 s: 1 s is raised to the lower bound and 2 s already meets it.
  EXPECT_EQ(r.waits, (std::vector<seconds>{seconds(2), seconds(2)}));
  ASSERT_EQ(r.llm.requests.size(), 3u);
  // The last request is checked because it shows that the values survive two earlier attempts.
  const auto& q = r.llm.requests.back();
  EXPECT_EQ(q.system, "sys");
  EXPECT_EQ(q.user, "usr");
  EXPECT_EQ(q.model, "m-gen");
  EXPECT_EQ(q.max_tokens, 8192);
  EXPECT_EQ(q.purpose, "initial_generation");
  EXPECT_EQ(q.unit_key, "c:p");
  EXPECT_EQ(q.reasoning_effort, "low");
}

TEST(GenerateWithRetry, ThirdTransientFailureIsRaisedItself) {
  RetryRun r;
  r.llm.fail(llm::APITimeoutError("t1", llm::LLMRoute::direct))
      .fail(llm::APIConnectionError("c2", llm::LLMRoute::direct))
      .fail(llm::APITimeoutError("t3", llm::LLMRoute::direct))
      .answer("never");
  try {
    r.run();
    FAIL() << "no error";
  } catch (const llm::APITimeoutError& e) {
    // The text tells the third error from the first, which has the same type.
    EXPECT_STREQ(e.what(), "t3");
  }
  EXPECT_EQ(r.llm.requests.size(), 3u);
  EXPECT_EQ(r.waits.size(), 2u);
}

TEST(GenerateWithRetry, OtherFailureIsRaisedAfterOneCall) {
  RetryRun r;
  r.llm.fail(llm::APIStatusError(llm::LLMRoute::direct, 401, "{}")).answer("never");
  EXPECT_THROW(r.run(), llm::APIStatusError);
  EXPECT_EQ(r.llm.requests.size(), 1u);
  EXPECT_TRUE(r.waits.empty());
}

// Once the process is closing the failure is the answer: no wait, no further call; and a call
// that would start then is not made.
TEST(GenerateWithRetry, NoCallStartsOnceTheProcessIsClosing) {
  struct Reset {
    // Runs however the test is left, so the closing state does not leak into later tests of the
    // process.
    ~Reset() { core::reset_closing_for_testing(); }
  } reset;
  RetryRun r;
  r.llm.fail(llm::LLMTransientError("502")).answer("never");
  core::begin_closing();
  // The refusal surfaces as it is, and the scripted failure is not even reached.
  EXPECT_THROW(r.run(), boost::system::system_error);
  EXPECT_TRUE(r.llm.requests.empty());
  core::reset_closing_for_testing();
  RetryRun during;
  during.llm.fail(llm::LLMTransientError("502")).answer("never");
  RetrySleep closing = [&](seconds wait) -> boost::asio::awaitable<void> {
    during.waits.push_back(wait);
    // Closing begins within the wait, after the first failure, so the check after the pause has to
    // stop the loop.
    core::begin_closing();
    co_return;
  };
  // The type matters: a second attempt would be refused with system_error instead.
  EXPECT_THROW(run_coroutine(generate_with_retry(during.llm, "s", "u", std::nullopt, 8192, std::nullopt, std::nullopt,
                                                 std::nullopt, closing)),
               llm::LLMTransientError);
  EXPECT_EQ(during.llm.requests.size(), 1u);
  EXPECT_EQ(during.waits.size(), 1u);
}

TEST(GenerateWithRetry, DefaultSleepWaitsOnTheTimer) {
  // The real timer: one retry costs the two-second wait.
  ScriptedLLMClient llm;
  llm.fail(llm::LLMTransientError("503")).answer("ok");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_coroutine(generate_with_retry(llm, "s", "u", std::nullopt)), "ok");
  // Only a lower bound, so a slow machine cannot fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, seconds(2));
}

}  // namespace
}  // namespace vokmar::core::drafts::generation
