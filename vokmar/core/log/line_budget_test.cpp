#include "vokmar/core/log/line_budget.h"

#include <gtest/gtest.h>

namespace vokmar::core::log {
namespace {

Instant at_ms(std::int64_t ms) { return Instant{std::chrono::milliseconds(1'800'000'000'000 + ms)}; }

TEST(LineBudget, OneLinePerNameAndSecondWithTheCountLeftOut) {
  LineBudget budget;
  struct Step {
    const char* name;
    std::int64_t ms;
    std::optional<std::int64_t> admitted;
  };
  const Step steps[] = {
      {"a", 0, 0},      {"a", 10, std::nullopt}, {"b", 20, 0},  // another name has its own second
      {"a", 999, std::nullopt}, {"a", 1000, 2},  // the next second tells of the two left out
      {"a", 1001, std::nullopt}, {"a", 5000, 1},  {"a", 5001, std::nullopt},
      {"b", 5002, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(s.ms));
    EXPECT_EQ(budget.admit(s.name, at_ms(s.ms)), s.admitted);
  }
}

}  // namespace
}  // namespace vokmar::core::log
