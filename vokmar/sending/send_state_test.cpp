/*
 * Checks what each reported status does to a run's items, counters and JSON, how reservation,
 * registration, stop and finish change the running answer, and that a reader on another thread
 * gets consistent copies. The states are built directly, without a task or an event loop. The
 * registry is process-wide, so the fixture clears it before and after each test to keep one test's
 * campaigns out of the next.
 */
#include "vokmar/sending/send_state.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/json/serialize.hpp>

#include "vokmar/sending/send_runner.h"

namespace vokmar::sending {
namespace {

namespace json = boost::json;

class SendStateTest : public ::testing::Test {
 protected:
  SendStateTest() { send_state::reset_for_testing(); }
  ~SendStateTest() override { send_state::reset_for_testing(); }
  static std::shared_ptr<SendRunState> state(const std::string& campaign, std::int64_t total = 4) {
    // The fixed start, 1,800,000,000 seconds, is the 2027-01-15T08:00:00+00:00 expected in the
    // status JSON below.
    return std::make_shared<SendRunState>("0123456789abcdef0123456789abcdef", campaign,
                                          core::utc_datetime(core::Instant{std::chrono::seconds(1'800'000'000)}), total);
  }
};

// Each report: the last event as reported, the item status and the counter of the table.
TEST_F(SendStateTest, ReportsMoveItemsAndCounters) {
  // Not registered: reports work on the state alone, without the registry's map.
  auto s = state("c");
  struct Case {
    const char* status;
    // Empty where the report must create no item.
    std::optional<std::string> item;
    const char* stats;
  };
  // The order of the rows matters: one state goes through them all, so the counters add up. The
  // "sent" row raises sent to 1 and each later row still expects that 1.
  const Case cases[] = {
      {"queued", "queued", R"({"sent":0,"skipped_throttle":0,"skipped_opted_out":0,"failed":0,"total":4})"},
      {"sending", "sending", R"({"sent":0,"skipped_throttle":0,"skipped_opted_out":0,"failed":0,"total":4})"},
      {"sent", "sent", R"({"sent":1,"skipped_throttle":0,"skipped_opted_out":0,"failed":0,"total":4})"},
      {"skipped", "skipped", R"({"sent":1,"skipped_throttle":1,"skipped_opted_out":0,"failed":0,"total":4})"},
      {"suppressed", "skipped", R"({"sent":1,"skipped_throttle":1,"skipped_opted_out":1,"failed":0,"total":4})"},
      {"failed", "failed", R"({"sent":1,"skipped_throttle":1,"skipped_opted_out":1,"failed":1,"total":4})"},
      // A draft found no longer approved: an item skipped, no counter.
      {"not_approved", "skipped", R"({"sent":1,"skipped_throttle":1,"skipped_opted_out":1,"failed":1,"total":4})"},
      {"mystery", std::nullopt, R"({"sent":1,"skipped_throttle":1,"skipped_opted_out":1,"failed":1,"total":4})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A new prospect for each row, p1 to p8, so an item left by an earlier row cannot satisfy the
    // check.
    const std::string prospect = "p" + std::to_string(++n);
    // Compared as text, which fixes the order of the keys as well as the values.
    EXPECT_EQ(json::serialize(s->apply_report(prospect, c.status, "m")), c.stats);
    const auto item = s->item_status(prospect);
    EXPECT_EQ(item ? std::optional(item->status) : std::nullopt, c.item);
    // The last event keeps the raw status, so the "suppressed" row expects that word here though
    // its item reads "skipped".
    EXPECT_EQ(json::serialize(s->to_status_dict().at("last_event")),
              std::string(R"({"prospect_id":")") + prospect + R"(","status":")" + c.status + R"(","message":"m"})");
  }
  EXPECT_EQ(json::serialize(s->to_status_dict()),
            R"({"run_id":"0123456789abcdef0123456789abcdef","running":true,"started_at":"2027-01-15T08:00:00+00:00",)"
            R"("total":4,"sent":1,"skipped_throttle":1,"failed":1,)"
            R"("last_event":{"prospect_id":"p8","status":"mystery","message":"m"}})");
}

TEST_F(SendStateTest, RegistryRunningStopAndReservations) {
  EXPECT_FALSE(send_state::is_running("c"));
  EXPECT_FALSE(send_state::stop("c"));
  {
    send_state::Reservation first("c");
    ASSERT_TRUE(first.held());
    EXPECT_TRUE(send_state::is_running("c"));
    // The refused second holder must not free the first one's reservation when it is destroyed;
    // its held_ is false, so its destructor does nothing.
    send_state::Reservation second("c");
    EXPECT_FALSE(second.held());
    // A reservation is not a run: nothing to stop yet.
    EXPECT_FALSE(send_state::stop("c"));
    send_state::register_run(state("c"));
  }
  // Registered before the reservation was dropped: running all along.
  EXPECT_TRUE(send_state::is_running("c"));
  EXPECT_FALSE(send_state::Reservation("c").held());
  const auto s = send_state::get("c");
  EXPECT_TRUE(send_state::stop("c"));
  EXPECT_TRUE(s->stop_event->is_set());
  // Stopping again still returns true, since the run has not finished.
  EXPECT_TRUE(send_state::stop("c"));
  s->mark_finished();
  EXPECT_FALSE(send_state::is_running("c"));
  EXPECT_FALSE(send_state::stop("c"));
  EXPECT_EQ(send_state::get("c"), s);  // a finished run stays until the next one
  EXPECT_EQ(s->to_status_dict().at("running"), false);
  // The temporary gives its reservation back at the end of this statement, so the next line finds
  // the campaign free.
  EXPECT_TRUE(send_state::Reservation("c").held());
  EXPECT_FALSE(send_state::is_running("c"));
}

// Worker threads read while the loop reports: an item's status and message always come as one pair.
TEST_F(SendStateTest, ReadersOnOtherThreadsSeeWholePairs) {
  auto s = state("c", 1000);
  send_state::register_run(s);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      // Iterates over a copy of the map, so the writer can go on during the loop.
      for (const auto& [prospect, item] : send_state::get("c")->item_statuses())
        ASSERT_EQ(item.message.value_or(""), item.status + ":" + prospect);
      (void)send_state::get("c")->to_status_dict();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // Seven prospects for 2000 reports, so entries are overwritten all the time: p0 is "sending"
    // at i = 0 and "sent" at i = 7.
    const std::string p = "p" + std::to_string(i % 7);
    const char* status = i % 2 ? "sent" : "sending";
    s->apply_report(p, status, std::string(status) + ":" + p);
  }
  done = true;
  reader.join();
  // Only odd values of i report "sent": 1000 of the 2000.
  EXPECT_EQ(s->sent(), 1000);
}

}  // namespace
}  // namespace vokmar::sending
