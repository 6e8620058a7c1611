/*
 * Checks the status object's exact JSON, the effect of stop and the finished flag on a record's
 * life, and lookups made while another thread registers runs. The tests share the process-wide
 * registry, so the fixture empties it around each one.
 */
#include "vokmar/pipeline/run_registry.h"

#include <thread>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "tests/support/log_capture.h"
#include "vokmar/core/text/json_text.h"

namespace vokmar::pipeline {
namespace {

namespace json = boost::json;
using vokmar::testing::LogCapture;

// Leaves the offset unset, so the +00:00 expected in the status text has to come from the
// conversion to UTC.
core::DateTime naive(int micro) {
  return core::DateTime{.clock = date::local_days{date::year{2026} / 3 / 1} + std::chrono::hours(9) +
                                 std::chrono::microseconds(micro),
                        .offset = std::nullopt};
}

class RunRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_for_testing(); }
  void TearDown() override { reset_for_testing(); }
};

TEST_F(RunRegistryTest, StatusObjectHasItsTenKeysInOrder) {
  struct Case {
    int micro;
    const char* started_at;
  };
  // With 0 microseconds the text has no fraction; with 5 it carries six digits, .000005.
  for (const Case& c : {Case{0, "2026-03-01T09:00:00+00:00"}, Case{5, "2026-03-01T09:00:00.000005+00:00"}}) {
    RunState s("r1", "c1", naive(c.micro), 7);
    s.completed = 3;
    s.succeeded = 2;
    s.failed = 1;
    s.current = json::object{{"prospect_id", "p"}, {"stage", "generating"}, {"message", ""}};
    // Comparing the serialized text rather than single values also pins the key order and the 0.0
    // form of the costs.
    EXPECT_EQ(core::text::json::dumps_compact_utf8(s.to_status_dict()),
              std::string(R"({"run_id":"r1","running":true,"started_at":")") + c.started_at +
                  R"(","total":7,"completed":3,"succeeded":2,"failed":1,)"
                  R"("current":{"prospect_id":"p","stage":"generating","message":""},)"
                  R"("cost_estimate_eur":0.0,"cost_actual_eur":0.0})");
  }
}

TEST_F(RunRegistryTest, StopAndIsRunningFollowTheFinishedFlag) {
  LogCapture logs;
  EXPECT_FALSE(stop("never"));
  EXPECT_FALSE(is_running("never"));
  EXPECT_EQ(get("never"), nullptr);

  auto run = std::make_shared<RunState>("r1", "c1", naive(0), 2);
  register_run(run);
  EXPECT_TRUE(is_running("c1"));
  EXPECT_TRUE(stop("c1"));
  EXPECT_TRUE(stop("c1"));
  EXPECT_TRUE(run->stop_event->is_set());
  EXPECT_TRUE(is_running("c1")) << "a stop does not finish the run";

  run->finished = true;
  EXPECT_FALSE(is_running("c1"));
  EXPECT_FALSE(stop("c1"));
  EXPECT_FALSE(get("c1")->to_status_dict().at("running").as_bool());

  // A new start replaces the finished record.
  register_run(std::make_shared<RunState>("r2", "c1", naive(0), 5));
  EXPECT_EQ(get("c1")->run_id, "r2");
  unregister("c1");
  // Removing an absent campaign is harmless but still logs, hence the two unregister entries
  // expected below.
  unregister("c1");
  EXPECT_EQ(get("c1"), nullptr);

  // Exactly two stop entries are expected: the stops of an unknown campaign and of the finished
  // run return false without logging.
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"pipeline_state.register", "pipeline_state.stop_requested",
                                                    "pipeline_state.stop_requested", "pipeline_state.register",
                                                    "pipeline_state.unregister", "pipeline_state.unregister"}));
}

// The reader polls one key while the main thread replaces its record 2000 times. Its answers are
// discarded because either value is legitimate in mid-run; only the state after the join is
// certain.
TEST_F(RunRegistryTest, IsRunningIsSafeFromAnotherThreadDuringRegistrations) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) (void)is_running("c1");
  });
  for (int i = 0; i < 2000; ++i) {
    auto run = std::make_shared<RunState>("r" + std::to_string(i), "c1", naive(0), 1);
    register_run(run);
    // Set after registration, so the reader can meet a record in either state, while the last one
    // is sure to be finished before the final check.
    run->finished = true;
  }
  done = true;
  reader.join();
  EXPECT_FALSE(is_running("c1"));
}

}  // namespace
}  // namespace vokmar::pipeline
