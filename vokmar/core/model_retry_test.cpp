/*
 * Checks the retry policy on three levels. A parameterized table covers the decision for pairs of
 * failure and attempt, a second test covers the wait formula alone, and a third plays the caller's
 * loop to count calls and add up the waits.
 */
#include "vokmar/core/model_retry.h"

#include <gtest/gtest.h>

#include <string>

namespace vokmar::core::generation {
namespace {

using std::chrono::seconds;

struct RetryCase {
  const char* name;
  ModelFailure failure;
  int attempt;
  // Empty when the failure must be passed on without another attempt.
  std::optional<seconds> wait;
};

class RetryAfterTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryAfterTest, Decision) {
  EXPECT_EQ(retry_after(GetParam().failure, GetParam().attempt), GetParam().wait);
}

// The last argument turns each row's name into the suffix of its test name, so names must be
// unique within the table.
INSTANTIATE_TEST_SUITE_P(
    Policy, RetryAfterTest,
    ::testing::Values(RetryCase{"transient_first", ModelFailure::transient, 1, seconds(2)},
                      RetryCase{"transient_second", ModelFailure::transient, 2, seconds(2)},
                      RetryCase{"transient_last", ModelFailure::transient, 3, std::nullopt},
                      RetryCase{"timeout_first", ModelFailure::timeout, 1, seconds(2)},
                      RetryCase{"connection_second", ModelFailure::connection, 2, seconds(2)},
                      RetryCase{"rate_limit_first", ModelFailure::rate_limit, 1, seconds(2)},
                      RetryCase{"rate_limit_last", ModelFailure::rate_limit, 3, std::nullopt},
                      RetryCase{"other_first", ModelFailure::other, 1, std::nullopt},
                      RetryCase{"other_second", ModelFailure::other, 2, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The raw powers for attempts 1, 2, 3, 5 and 6 are 1, 2, 4, 16 and 32 seconds; the bounds change
// only the first, to 2, and the last, to 30. 100 would be too large a shift, and 0 lies below the
// 1-based range.
TEST(GenerateRetryWait, ExponentialBetweenBounds) {
  EXPECT_EQ(generate_retry_wait(1), seconds(2));
  EXPECT_EQ(generate_retry_wait(2), seconds(2));
  EXPECT_EQ(generate_retry_wait(3), seconds(4));
  EXPECT_EQ(generate_retry_wait(5), seconds(16));
  EXPECT_EQ(generate_retry_wait(6), seconds(30));
  EXPECT_EQ(generate_retry_wait(100), seconds(30));
  EXPECT_EQ(generate_retry_wait(0), seconds(2));
}

TEST(GenerateRetryWait, ThreeAttemptsWaitFourSecondsInAll) {
  seconds total{0};
  int calls = 1;
  // The loop ends when retry_after returns no wait, which happens at attempt 3. calls starts at 1
  // for the first call, which needs no wait, so two waits of 2 s give three calls and 4 s.
  for (int attempt = 1; auto wait = retry_after(ModelFailure::transient, attempt); ++attempt) {
    total += *wait;
    ++calls;
  }
  EXPECT_EQ(calls, GENERATE_MAX_ATTEMPTS);
  EXPECT_EQ(total, seconds(4));
}

}  // namespace
}  // namespace vokmar::core::generation
