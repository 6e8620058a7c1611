#include "vokmar/scout/run_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>

#include "tests/support/log_capture.h"
#include "vokmar/core/clock.h"

namespace vokmar::scout {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono;

core::Instant at(const char* text) { return core::parse_stored_instant(text)->instant(); }

// A registry on a local loop whose runs are fake bodies: each waits until the test ends it, then
// reports its end as the start route's body does.
struct Harness {
  asio::io_context loop;
  ScoutRunRegistry registry{loop.get_executor()};
  testing::LogCapture log;
  std::vector<std::string> started;  // bodies that began, in order
  std::map<std::string, std::shared_ptr<asio::steady_timer>> gates;
  std::set<std::string> failing_launch;  // runs whose body cannot be obtained

  std::shared_ptr<ScoutRunState> record(const std::string& id) {
    auto state = std::make_shared<ScoutRunState>(id, core::utc_datetime(core::now_utc()));
    state->query_text = "q " + id;
    state->zone = "Lombardia";
    state->launch = [this, id]() -> asio::awaitable<void> {
      if (failing_launch.count(id)) throw std::runtime_error("avvio impossibile di " + id);
      return body(id);
    };
    return state;
  }
  asio::awaitable<void> body(std::string id) {
    started.push_back(id);
    auto gate = std::make_shared<asio::steady_timer>(loop, asio::steady_timer::time_point::max());
    gates[id] = gate;
    boost::system::error_code ec;
    co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    registry.on_finished(id);
  }
  std::int64_t submit(const std::string& id, std::int64_t max_queued = 5) {
    auto position = registry.submit(record(id), max_queued);
    settle();
    return position;
  }
  void finish(const std::string& id) {
    gates.at(id)->cancel();
    settle();
  }
  void settle() {
    loop.restart();
    loop.poll();
  }
  std::string active() const {
    auto a = registry.get_active();
    return a ? a->run_id : "";
  }
  std::vector<std::string> queued() const {
    std::vector<std::string> out;
    for (const auto& e : registry.queued_payload()) out.emplace_back(e.at("run_id").as_string());
    return out;
  }
  std::vector<std::string> events(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& e : log.events())
      if (e.name() == name) out.push_back(e.text("run_id"));
    return out;
  }
};

struct RegistryCase {
  const char* name;
  std::function<void(Harness&)> check;
};

const RegistryCase kCases[] = {
    {"submit on an empty registry starts the run at once",
     [](Harness& h) {
       core::FixedClock clock(at("2026-04-01 09:00:00"));
       auto a = h.record("A");
       clock.advance(seconds(3));
       EXPECT_EQ(h.registry.submit(a, 5), 0);
       h.settle();
       EXPECT_EQ(h.active(), "A");
       EXPECT_EQ(a->stage, "");
       EXPECT_EQ(core::ensure_utc(a->started_at).instant(), core::now_utc());
       EXPECT_EQ(h.started, std::vector<std::string>{"A"});
       auto events = h.log.events();
       auto it = std::find_if(events.begin(), events.end(), [](auto& e) { return e.name() == "scout_state.started"; });
       ASSERT_NE(it, events.end());
       EXPECT_EQ(it->value("queue_length")->as<std::int64_t>(), 0);
     }},
    {"runs submitted while one is active are queued in order, keeping their submission",
     [](Harness& h) {
       core::FixedClock clock(at("2026-04-01 09:00:00"));
       h.submit("A");
       auto b = h.record("B");
       EXPECT_EQ(h.registry.submit(b, 5), 1);
       EXPECT_EQ(h.submit("C"), 2);
       EXPECT_EQ(b->stage, QUEUED_STAGE);
       EXPECT_EQ(h.registry.get("C")->stage, QUEUED_STAGE);
       EXPECT_EQ(core::isoformat(*b->created_at), "2026-04-01T09:00:00+00:00");
       EXPECT_EQ(h.started, std::vector<std::string>{"A"});
     }},
    {"a run waiting with none active makes the next submit queue behind it",
     [](Harness& h) {
       h.submit("A");
       h.submit("B");
       h.registry.get("A")->finished = true;  // no longer active, B not started yet
       EXPECT_EQ(h.submit("C"), 2);
       EXPECT_EQ(h.queued(), (std::vector<std::string>{"B", "C"}));
     }},
    {"a full queue refuses the run and changes nothing",
     [](Harness& h) {
       h.submit("A");
       for (int i = 1; i <= 5; ++i) h.submit("Q" + std::to_string(i));
       auto extra = h.record("X");
       try {
         h.registry.submit(extra, 5);
         ADD_FAILURE() << "no QueueFullError";
       } catch (const QueueFullError& e) {
         EXPECT_STREQ(e.what(), "La coda Scout è piena (5 run in attesa)");
       }
       EXPECT_EQ(h.registry.queue_length(), 5);
       EXPECT_EQ(extra->stage, "");
       EXPECT_FALSE(h.registry.get("X"));
       EXPECT_THROW(h.registry.submit(h.record("Y"), 0), QueueFullError);
     }},
    {"a record without a runner is refused",
     [](Harness& h) {
       auto a = h.record("A");
       a->launch = nullptr;
       try {
         h.registry.submit(a, 5);
         ADD_FAILURE() << "no error";
       } catch (const core::ValueError& e) {
         EXPECT_STREQ(e.what(), "Il run A non ha un runner da avviare");
       }
       EXPECT_FALSE(h.registry.get("A"));
     }},
    {"the end of the active run starts the head of the queue with a renewed start",
     [](Harness& h) {
       core::FixedClock clock(at("2026-04-01 09:00:00"));
       h.submit("A");
       h.submit("B");
       h.submit("C");
       clock.advance(minutes(7));
       h.finish("A");
       auto b = h.registry.get("B");
       EXPECT_EQ(h.active(), "B");
       EXPECT_EQ(b->stage, "");
       EXPECT_EQ(core::ensure_utc(b->started_at).instant(), core::now_utc());
       EXPECT_EQ(h.registry.queued_payload().at(0).at("position").as_int64(), 1);
       EXPECT_EQ(h.queued(), std::vector<std::string>{"C"});
       EXPECT_TRUE(h.registry.get("A")->finished);
     }},
    {"a second end of the same run changes nothing",
     [](Harness& h) {
       h.submit("A");
       h.submit("B");
       h.submit("C");
       h.finish("A");  // the body's own report, then the task's completion
       h.registry.on_finished("A");
       h.settle();
       EXPECT_EQ(h.active(), "B");
       EXPECT_EQ(h.queued(), std::vector<std::string>{"C"});
       EXPECT_EQ(h.started, (std::vector<std::string>{"A", "B"}));
     }},
    {"a task cancelled before its first step still ends the run",
     [](Harness& h) {
       h.registry.submit(h.record("A"), 5);
       h.registry.submit(h.record("B"), 5);
       h.registry.get("A")->task->cancel();
       h.settle();
       EXPECT_TRUE(h.registry.get("A")->finished);
       EXPECT_EQ(h.active(), "B");
       EXPECT_TRUE(h.events("scout_state.runner_crashed").empty());
     }},
    {"once shutdown has begun the end of the active run starts no queued run",
     [](Harness& h) {
       h.submit("A");
       h.submit("B");
       runtime::close_run_tasks();
       h.registry.get("A")->task->cancel();
       h.settle();
       runtime::reset_run_tasks_for_testing();
       EXPECT_TRUE(h.registry.get("A")->finished);
       EXPECT_EQ(h.active(), "");
       EXPECT_EQ(h.queued(), std::vector<std::string>{"B"});
       EXPECT_EQ(h.started, std::vector<std::string>{"A"});
     }},
    {"a queue head gone or finished is dropped without a word",
     [](Harness& h) {
       h.submit("A");
       h.submit("B");
       h.submit("C");
       h.submit("D");
       h.registry.on_finished("B");  // finished while waiting
       h.registry.get("C")->finished = true;
       h.log.clear();
       h.finish("A");
       EXPECT_EQ(h.active(), "D");
       EXPECT_TRUE(h.events("scout_state.start_failed").empty());
     }},
    {"a queued run that cannot start is finished, handed to the hook, and the next one starts",
     [](Harness& h) {
       std::vector<std::pair<std::string, std::string>> hooked;
       h.registry.set_start_failed_handler([&](const std::string& id, const std::string& error) {
         hooked.emplace_back(id, error);
         throw std::runtime_error("hook down");
       });
       h.failing_launch = {"B", "C"};
       h.submit("A");
       h.submit("B");
       h.submit("C");
       h.submit("D");
       h.finish("A");
       EXPECT_EQ(h.active(), "D");
       EXPECT_EQ(hooked, (std::vector<std::pair<std::string, std::string>>{{"B", "avvio impossibile di B"},
                                                                           {"C", "avvio impossibile di C"}}));
       EXPECT_TRUE(h.registry.get("B")->finished);
       EXPECT_EQ(h.events("scout_state.start_failed"), (std::vector<std::string>{"B", "C"}));
       EXPECT_EQ(h.events("scout_state.start_failed_handler_error"), (std::vector<std::string>{"B", "C"}));
     }},
    {"a failed start on the immediate path reaches the caller",
     [](Harness& h) {
       bool hooked = false;
       h.registry.set_start_failed_handler([&](auto&, auto&) { hooked = true; });
       h.failing_launch = {"A"};
       EXPECT_THROW(h.registry.submit(h.record("A"), 5), std::runtime_error);
       EXPECT_TRUE(h.registry.get("A"));
       EXPECT_FALSE(h.registry.is_running());
       EXPECT_FALSE(hooked);
     }},
    {"only the last twenty finished runs stay readable",
     [](Harness& h) {
       for (int i = 0; i < 21; ++i) {
         const std::string id = "R" + std::to_string(i);
         h.submit(id);
         h.finish(id);
       }
       EXPECT_FALSE(h.registry.get("R0"));
       EXPECT_TRUE(h.registry.get("R1"));
       EXPECT_EQ(h.registry.finished_count(), FINISHED_HISTORY_MAX);
     }},
    {"stop reaches only the active run",
     [](Harness& h) {
       h.submit("A");
       h.submit("B");
       h.submit("F");
       EXPECT_TRUE(h.registry.stop("A"));
       EXPECT_TRUE(h.registry.get("A")->stop_event->is_set());
       EXPECT_EQ(h.active(), "A");
       EXPECT_FALSE(h.registry.stop("B"));
       EXPECT_FALSE(h.registry.get("B")->stop_event->is_set());
       EXPECT_FALSE(h.registry.stop("nobody"));
       h.finish("A");
       EXPECT_FALSE(h.registry.stop("A"));
       EXPECT_EQ(h.events("scout_state.stop_requested"), std::vector<std::string>{"A"});
     }},
    {"dequeue takes only queued runs, without history, and the rest move up",
     [](Harness& h) {
       h.submit("A");
       h.submit("B");
       h.submit("C");
       EXPECT_FALSE(h.registry.dequeue("A"));
       EXPECT_TRUE(h.registry.dequeue("B"));
       EXPECT_FALSE(h.registry.get("B"));
       EXPECT_EQ(h.registry.queued_payload().at(0).at("position").as_int64(), 1);
       EXPECT_EQ(h.queued(), std::vector<std::string>{"C"});
       EXPECT_EQ(h.registry.finished_count(), 0u);
     }},
    {"status payload of an empty registry",
     [](Harness& h) {
       EXPECT_EQ(json::serialize(h.registry.status_payload()), R"({"running":false,"queued":[],"queue_length":0})");
     }},
    {"status payload with an active run and two waiting",
     [](Harness& h) {
       core::FixedClock clock(at("2026-04-01 09:00:00.000250"));
       h.submit("A");
       auto b = h.record("B");
       b->target_kind = "people";
       b->target_count = 3;
       h.registry.submit(b, 5);
       h.submit("C");
       h.registry.get("A")->companies_done = 4;
       EXPECT_EQ(json::serialize(h.registry.status_payload()),
                 R"({"run_id":"A","running":true,"started_at":"2026-04-01T09:00:00.000250+00:00","stage":"",)"
                 R"("companies_total":0,"companies_done":4,"contacts_found":0,"people_found":0,)"
                 R"("target_kind":"companies","target_count":null,"queued":[)"
                 R"({"run_id":"B","query_text":"q B","zone":"Lombardia","created_at":"2026-04-01T09:00:00.000250+00:00",)"
                 R"("position":1,"target_kind":"people","target_count":3},)"
                 R"({"run_id":"C","query_text":"q C","zone":"Lombardia","created_at":"2026-04-01T09:00:00.000250+00:00",)"
                 R"("position":2,"target_kind":"companies","target_count":null}],"queue_length":2})");
     }},
    {"a queued entry without created_at shows started_at",
     [](Harness& h) {
       h.submit("A");
       auto b = h.record("B");
       b->started_at = *core::parse_stored_instant("2026-01-02 03:04:05");
       b->created_at.reset();
       h.registry.submit(b, 5);
       EXPECT_EQ(h.registry.queued_payload().at(0).at("created_at").as_string(), "2026-01-02T03:04:05+00:00");
       ScoutRunState fresh("Z", *core::parse_stored_instant("2026-01-02 03:04:05"));
       EXPECT_EQ(fresh.created_at, fresh.started_at);
     }},
    {"unregister of the active run keeps it out of the history and starts the next",
     [](Harness& h) {
       h.submit("A");
       h.submit("B");
       h.submit("C");
       auto a = h.registry.get("A");
       h.registry.unregister("A");
       h.settle();
       EXPECT_FALSE(h.registry.get("A"));
       EXPECT_TRUE(a->finished);
       EXPECT_EQ(h.registry.finished_count(), 0u);
       EXPECT_EQ(h.active(), "B");
       h.registry.unregister("C");
       EXPECT_EQ(h.registry.queue_length(), 0);
     }},
    {"register while a run is active names the active run",
     [](Harness& h) {
       h.submit("A");
       try {
         h.registry.register_run(h.record("B"));
         ADD_FAILURE() << "no error";
       } catch (const std::runtime_error& e) {
         EXPECT_STREQ(e.what(), "Un run Scout è già in esecuzione (run_id=A)");
       }
       h.finish("A");
       h.registry.register_run(h.record("B"));
       EXPECT_EQ(h.active(), "B");
       EXPECT_TRUE(h.started.size() == 1) << "register starts no task";
     }},
    {"a body that fails is logged and the queue goes on",
     [](Harness& h) {
       auto a = h.record("A");
       a->launch = []() -> asio::awaitable<void> {
         throw std::runtime_error("motore guasto");
         co_return;
       };
       h.registry.submit(a, 5);
       h.submit("B");
       h.settle();
       EXPECT_EQ(h.events("scout_state.runner_crashed"), std::vector<std::string>{"A"});
       EXPECT_EQ(h.active(), "B");
     }},
};

class RegistryTest : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(RegistryTest, Behaves) {
  Harness h;
  GetParam().check(h);
  for (auto& [id, gate] : h.gates) gate->cancel();
  h.settle();
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

}  // namespace
}  // namespace vokmar::scout
