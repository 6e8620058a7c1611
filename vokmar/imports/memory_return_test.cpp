// When a job gives its freed memory back: only a large one, and only when it ends.

#include "vokmar/imports/memory_return.h"

#include <gtest/gtest.h>

#include <optional>

namespace vokmar::imports {
namespace {

TEST(ReturnMemoryAfterJob, OnlyALargeJobGivesItsMemoryBackWhenItEnds) {
  struct Case {
    const char* name;
    std::optional<std::size_t> rows;  // none: the job failed before counting
    bool returned;
  };
  const Case cases[] = {
      {"failed_before_rows", std::nullopt, false},
      {"small", LARGE_JOB_ROWS - 1, false},
      {"at_the_threshold", LARGE_JOB_ROWS, true},
      {"large", 1000000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = memory_returns();
    {
      ReturnMemoryAfterJob give_back;
      if (c.rows) give_back.note_rows(*c.rows);
      EXPECT_EQ(give_back.large(), c.returned);
      EXPECT_EQ(memory_returns(), before);  // not while the job runs
    }
    EXPECT_EQ(memory_returns(), before + (c.returned ? 1 : 0));
  }
}

}  // namespace
}  // namespace vokmar::imports
