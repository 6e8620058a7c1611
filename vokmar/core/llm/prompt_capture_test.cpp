/*
 * Tests the prompt store's promises: one entry per prospect, eviction by recording order, the
 * default limit and use from several threads. Most tests use a small capacity, so that a few
 * records are enough to force evictions.
 */
#include "vokmar/core/llm/prompt_capture.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vokmar/core/clock.h"

namespace vokmar::core::llm {
namespace {

void put(PromptCapture& c, const std::string& id, const std::string& user = "u") {
  c.record(id, "sys", user, false, "m");
}

TEST(PromptCapture, KeepsTheLastPromptPerProspect) {
  PromptCapture c;
  // Holds the time still, so the captured time can be compared exactly.
  FixedClock clock(Instant(std::chrono::seconds(1767225600)));
  c.record("p1", "system one", "user one", true, "model-a");
  c.record("p1", "system two", "user two", false, "model-b");
  auto got = c.get("p1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->prospect_id, "p1");
  EXPECT_EQ(got->system_prompt, "system two");
  EXPECT_EQ(got->user_prompt, "user two");
  EXPECT_FALSE(got->privacy_tokenized);
  EXPECT_EQ(got->model, "model-b");
  EXPECT_EQ(got->captured_at, clock.now());
  EXPECT_EQ(c.size(), 1u);
  EXPECT_FALSE(c.get("unknown"));
}

TEST(PromptCapture, DropsTheLeastRecentlyRecordedFirst) {
  PromptCapture c(3);
  put(c, "a");
  put(c, "b");
  put(c, "c");
  put(c, "a");  // re-recording makes "a" the most recent
  put(c, "d");  // drops "b"
  EXPECT_FALSE(c.get("b"));
  EXPECT_TRUE(c.get("a") && c.get("c") && c.get("d"));
  put(c, "e");  // drops "c"
  EXPECT_FALSE(c.get("c"));
  EXPECT_EQ(c.size(), 3u);
}

TEST(PromptCapture, LookupsDoNotChangeTheEvictionOrder) {
  PromptCapture c(2);
  put(c, "a");
  put(c, "b");
  // If a lookup counted as use, "a" would become the most recent and "b" would be dropped next.
  ASSERT_TRUE(c.get("a"));
  put(c, "c");  // "a" is still the least recently recorded
  EXPECT_FALSE(c.get("a"));
  EXPECT_TRUE(c.get("b"));
}

TEST(PromptCapture, HoldsTwoHundredProspectsByDefault) {
  PromptCapture c;
  // One record more than the limit: p0, the oldest, is dropped, and p1 to p200 make up the 200
  // that remain.
  for (int i = 0; i < 201; ++i) put(c, "p" + std::to_string(i));
  EXPECT_EQ(c.size(), 200u);
  EXPECT_FALSE(c.get("p0"));
  EXPECT_TRUE(c.get("p1"));
  EXPECT_TRUE(c.get("p200"));
}

TEST(PromptCapture, ConcurrentWritersAndReadersKeepTheBound) {
  // Four threads with 80 ids each give 320 distinct prospects, far above 50, so the store must end
  // exactly full. Each thread runs through its ids about six times, which mixes replacements with
  // evictions.
  PromptCapture c(50);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&c, t] {
      for (int i = 0; i < 500; ++i) {
        put(c, "t" + std::to_string(t) + "-" + std::to_string(i % 80), std::to_string(i));
        (void)c.get("t0-" + std::to_string(i % 80));
      }
    });
  // All writers must have finished before the size is checked.
  for (auto& th : threads) th.join();
  EXPECT_EQ(c.size(), 50u);
}

}  // namespace
}  // namespace vokmar::core::llm
