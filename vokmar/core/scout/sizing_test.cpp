#include "vokmar/core/scout/sizing.h"

#include <climits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vokmar::core::scout {
namespace {

TEST(ScoutSizing, ResultsPerPage) {
  const std::vector<std::pair<int, int>> cases = {{INT_MIN, 10}, {-5, 10}, {0, 10},  {1, 10},   {7, 10},
                                                  {8, 11},       {9, 12},  {10, 13}, {20, 26},  {30, 39},
                                                  {50, 65},      {76, 99}, {77, 100}, {199, 100}, {1000, 100},
                                                  {INT_MAX, 100}};
  for (const auto& [remaining, num] : cases) EXPECT_EQ(_results_per_page(remaining), num) << remaining;
}

TEST(ScoutSizing, QueriesWanted) {
  const std::vector<std::pair<int, int>> cases = {{INT_MIN, 3}, {0, 3},    {1, 3},     {180, 3},  {181, 4},
                                                  {240, 4},     {241, 5},  {300, 5},   {1000, 17}, {2340, 39},
                                                  {2341, 40},   {INT_MAX, 40}};
  for (const auto& [needed, queries] : cases) EXPECT_EQ(_queries_wanted(needed), queries) << needed;
}

ScoutParams params(std::string kind, int target, int cap) {
  ScoutParams p{"studi dentistici"};
  p.target_kind = std::move(kind);
  p.target_people = target;
  p.max_companies = cap;
  return p;
}

TEST(ScoutSizing, PeopleModeNeedsTheExactKindAndATarget) {
  EXPECT_TRUE(_is_people_mode(params("people", 1, 25)));
  EXPECT_FALSE(_is_people_mode(params("people", 0, 25)));
  EXPECT_FALSE(_is_people_mode(params("people", -3, 25)));
  EXPECT_FALSE(_is_people_mode(params("People", 10, 25)));
  EXPECT_FALSE(_is_people_mode(params("companies", 10, 25)));
}

TEST(ScoutSizing, CompaniesNeeded) {
  struct Case {
    ScoutParams params;
    int people_found;
    int visited;
    int needed;
  };
  const std::vector<Case> cases = {
      // Companies mode: the cap, whatever the progress.
      {params("companies", 0, 25), 0, 0, 25},
      {params("companies", 0, 25), 7, 400, 25},
      {params("people", 0, 80), 3, 10, 80},
      {params("companies", 0, 0), 0, 0, 0},
      // People mode: six sites per missing person within the room left, at least 1.
      {params("people", 10, 20000), 0, 0, 60},
      {params("people", 10, 20000), 3, 0, 42},
      {params("people", 10, 20000), 10, 0, 1},
      {params("people", 10, 20000), 14, 0, 1},
      {params("people", 10, 50), 0, 45, 5},
      {params("people", 10, 50), 0, 60, 1},
      {params("people", 10, 50), 0, 50, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_companies_needed(c.params, c.people_found, c.visited), c.needed)
        << c.params.target_kind << " " << c.people_found << " " << c.visited;
}

TEST(ScoutSizing, TogetherTheyAskForQueriesByTheCap) {
  EXPECT_EQ(_queries_wanted(_companies_needed(ScoutParams{"x"})), 3);
  EXPECT_EQ(_queries_wanted(_companies_needed(params("companies", 0, 2341))), 40);
  EXPECT_EQ(_queries_wanted(_companies_needed(params("people", 100, 20000))), 10);
}

}  // namespace
}  // namespace vokmar::core::scout
