/*
 * Checks delete_scout_run against a temporary database and a registry whose loop the test thread
 * turns by hand. The harness stores rows and submits runs in separate steps, so a run can have
 * rows without a registry record, or a record without rows. Submitted bodies idle until their stop
 * event is set, then report their end to the registry, which lets the next queued run start. The
 * tests settle the loop, delete a run, then read the rows, the registry and the captured log
 * event.
 */
#include "vokmar/scout/run_deletion.h"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "vokmar/models/scout.h"

namespace vokmar::scout {
namespace {

namespace asio = boost::asio;

// Runs in a registry on a local loop; each body waits for its stop, then ends.
struct Harness {
  testing::TempDatabase db;
  asio::io_context loop;
  ScoutRunRegistry registry{loop.get_executor()};
  std::vector<std::string> started;

  void add_rows(const std::string& id, int contacts) {
    db::session_scope([&](db::Session& s) {
      s.insert(models::ScoutRun{.id = id, .query_text = "q"});
      for (int i = 0; i < contacts; ++i)
        s.insert(models::ScoutContact{.run_id = id,
                                      .company_name = "C",
                                      .email = id + std::to_string(i) + "@c.example",
                                      .source_url = "https://c.example/",
                                      .found_at = models::now()});
    });
  }
  std::shared_ptr<ScoutRunState> submit(const std::string& id) {
    auto state = std::make_shared<ScoutRunState>(id, core::utc_datetime(core::now_utc()));
    // The body holds its state weakly: a state that owned a body owning it would never be freed.
    state->launch = [this, weak = std::weak_ptr<ScoutRunState>(state)]() -> asio::awaitable<void> {
      // The lock lasts for the whole body, so the state stays alive across the waits below.
      const std::shared_ptr<ScoutRunState> state = weak.lock();
      if (!state) co_return;
      started.push_back(state->run_id);
      asio::steady_timer tick(loop);
      // Polls every millisecond; a body that starts with its stop already set skips the wait and
      // finishes at once.
      while (!state->stop_event->is_set()) {
        tick.expires_after(std::chrono::milliseconds(1));
        co_await tick.async_wait(asio::use_awaitable);
      }
      registry.on_finished(state->run_id);
    };
    registry.submit(state, 5);
    return state;
  }
  template <class T>
  T drive(asio::awaitable<T> aw) {
    auto fut = asio::co_spawn(loop, std::move(aw), asio::use_future);
    while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      // The loop can run dry while the deletion waits on the worker pool; restart clears the
      // stopped state that would make the next run call return at once.
      loop.restart();
      loop.run_one_for(std::chrono::milliseconds(5));
    }
    return fut.get();
  }
  bool remove(const std::string& id) { return drive(delete_scout_run(registry, id)); }
  void settle() {
    // At most about 100 ms in 50 short rounds, so a later round can pick up what an earlier one
    // left.
    for (int i = 0; i < 50; ++i) {
      loop.restart();
      loop.run_for(std::chrono::milliseconds(2));
    }
  }
  std::int64_t rows_of(const std::string& id) {
    return db::session_scope([&](db::Session& s) {
      // The run row plus its contacts: 4 for an untouched run with 3 contacts, 0 after its
      // deletion.
      return s.count<models::ScoutRun>("WHERE id = ?", id) + s.count<models::ScoutContact>("WHERE run_id = ?", id);
    });
  }
  const testing::CapturedEvent* deleted_event(const testing::LogCapture& log) {
    static std::vector<testing::CapturedEvent> keep;
    // The returned pointer refers into this static copy, so it holds only until the next call.
    keep = log.events();
    for (const auto& e : keep)
      if (e.name() == "scout.run.deleted") return &e;
    return nullptr;
  }
};

TEST(RunDeletionTest, ByTheRunsStateInTheRegistry) {
  struct Case {
    const char* name;
    const char* target;
    bool was_queued, was_active;
    std::vector<std::string> active_after;  // the run active once the loop settled
  };
  const Case cases[] = {
      {"queued", "B", true, false, {"A"}},
      {"active", "A", false, true, {"B"}},
      {"finished", "F", false, false, {"A"}},
      {"not held by the registry", "X", false, false, {"A"}},
  };
  for (const Case& c : cases) {
    Harness h;
    for (const char* id : {"F", "A", "B", "C", "X"}) h.add_rows(id, 3);
    // F ends before A is submitted, so A becomes active and B and C wait behind it; X has rows but
    // never enters the registry.
    auto f = h.submit("F");
    h.settle();
    f->stop_event->set();
    h.settle();
    auto a = h.submit("A");
    h.submit("B");
    h.submit("C");
    h.settle();
    testing::LogCapture log;
    EXPECT_TRUE(h.remove(c.target)) << c.name;
    h.settle();
    EXPECT_EQ(h.rows_of(c.target), 0) << c.name;
    const auto* e = h.deleted_event(log);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->value("contacts_deleted")->as<std::int64_t>(), 3) << c.name;
    EXPECT_EQ(e->value("was_queued")->as<bool>(), c.was_queued) << c.name;
    EXPECT_EQ(e->value("was_active")->as<bool>(), c.was_active) << c.name;
    auto active = h.registry.get_active();
    EXPECT_EQ(active ? std::vector<std::string>{active->run_id} : std::vector<std::string>{}, c.active_after) << c.name;
    if (c.was_active) {
      EXPECT_TRUE(a->deleted && a->stop_event->is_set()) << c.name;
    }
    if (c.was_queued) {
      EXPECT_FALSE(h.registry.get("B"));
    }
    // The row is gone and the run is not queued, so delete_run_rows yields no count and the result
    // is false.
    EXPECT_FALSE(h.remove(c.target)) << c.name << ": a second deletion finds no run";
    for (const char* other : {"A", "B", "C", "F", "X"})
      if (std::string(other) != c.target) {
        EXPECT_EQ(h.rows_of(other), 4) << c.name << ": " << other;
      }
    // Stops what is left, so the bodies end before the harness they refer to is destroyed.
    for (auto& run : {h.registry.get("A"), h.registry.get("B"), h.registry.get("C")})
      if (run) run->stop_event->set();
    h.settle();
  }
}

// No add_rows here: the place in the queue alone makes the result true, and the missing row makes
// the deletion return before it logs.
TEST(RunDeletionTest, AQueuedRunWithoutARowIsDeletedQuietly) {
  Harness h;
  h.submit("A");
  h.submit("B");
  h.settle();
  testing::LogCapture log;
  EXPECT_TRUE(h.remove("B"));
  EXPECT_FALSE(h.deleted_event(log));
  EXPECT_EQ(h.registry.queue_length(), 0);
  h.registry.get("A")->stop_event->set();
  h.settle();
}

}  // namespace
}  // namespace vokmar::scout
