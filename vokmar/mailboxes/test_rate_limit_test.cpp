// The connection test's rate limit on a fixed clock: five let through, the wait of the sixth,
// the window's edge, refusals that record nothing, ids counted apart, a clock set back.

#include "vokmar/mailboxes/test_rate_limit.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "vokmar/core/clock.h"

namespace vokmar::mailboxes {
namespace {

using std::chrono::milliseconds;
using Answer = std::pair<bool, std::int64_t>;

core::Instant t0() { return core::Instant(std::chrono::seconds(1'800'000'000)); }

TEST(TestRateLimitTest, WindowOfFivePerId) {
  struct Step {
    milliseconds at;  // after t0
    const char* id;
    Answer answer;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Answer pass{true, 0};
  auto five_at_zero = [&](const char* id) {
    return std::vector<Step>{{milliseconds(0), id, pass}, {milliseconds(0), id, pass}, {milliseconds(0), id, pass},
                             {milliseconds(0), id, pass}, {milliseconds(0), id, pass}};
  };
  auto with = [](std::vector<Step> head, std::vector<Step> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<Case> cases = {
      {"sixth_names_47_when_the_first_is_12_7_s_old",
       with(five_at_zero("a"), {{milliseconds(12'700), "a", {false, 47}}})},
      {"one_second_between_59_and_60",
       with(five_at_zero("a"), {{milliseconds(59'000), "a", {false, 1}},
                                {milliseconds(59'500), "a", {false, 1}},
                                {milliseconds(59'999), "a", {false, 1}}})},
      {"exactly_60_s_old_still_counts", with(five_at_zero("a"), {{milliseconds(60'000), "a", {false, 1}}})},
      {"over_60_s_a_new_test_runs",
       with(five_at_zero("a"), {{milliseconds(60'001), "a", pass}, {milliseconds(60'001), "a", pass}})},
      // The refusals at 10 and 50 s are not recorded: once the first five are out of the window,
      // five new tests run again.
      {"a_refusal_records_nothing",
       with(five_at_zero("a"), {{milliseconds(10'000), "a", {false, 50}},
                                {milliseconds(50'000), "a", {false, 10}},
                                {milliseconds(60'500), "a", pass},
                                {milliseconds(60'500), "a", pass},
                                {milliseconds(60'500), "a", pass},
                                {milliseconds(60'500), "a", pass},
                                {milliseconds(60'500), "a", pass},
                                {milliseconds(60'500), "a", {false, 60}}})},
      {"ids_as_written_count_apart",
       with(five_at_zero("a"), {{milliseconds(1'000), "A", pass},
                                {milliseconds(1'000), " a", pass},
                                {milliseconds(1'000), "a", {false, 59}}})},
      {"oldest_decides_the_wait",
       {{milliseconds(0), "a", pass},
        {milliseconds(20'000), "a", pass},
        {milliseconds(20'000), "a", pass},
        {milliseconds(20'000), "a", pass},
        {milliseconds(20'000), "a", pass},
        {milliseconds(30'000), "a", {false, 30}},
        {milliseconds(60'001), "a", pass},
        {milliseconds(60'002), "a", {false, 19}}}},
      // A clock set back keeps the attempts in the window, and the wait can exceed 60.
      {"clock_set_back", with(five_at_zero("a"), {{milliseconds(-30'000), "a", {false, 90}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::FixedClock clock(t0());
    TestAttempts attempts;
    milliseconds at(0);
    int n = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(++n));
      clock.advance(s.at - at);
      at = s.at;
      EXPECT_EQ(attempts.check(s.id), s.answer);
    }
  }
}

TEST(TestRateLimitTest, DetailText) {
  EXPECT_EQ(rate_limit_detail(47), "Troppi tentativi di test. Riprova tra 47 secondi.");
}

}  // namespace
}  // namespace vokmar::mailboxes
