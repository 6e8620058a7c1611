// The background analysis: the status table's one-step start, and how each outcome of a run
// lands in the table (written before its log event), against a chat-completions fake over HTTP.
#include "vokmar/style/analysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include "tests/support/fake_http_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/core/llm/humanize.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/llm/chat_client.h"
#include "vokmar/llm/chat_transport.h"
#include "vokmar/models/users.h"
#include "vokmar/net/http_client.h"
#include "vokmar/runtime/run_tasks.h"

namespace vokmar::style {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using testing::FakeHttpServer;

// Sixteen threads race for one key. The table tests and writes under its mutex, so the first to
// get in inserts "running" and the other fifteen find it and get false, which leaves the sum at 1.
TEST(AnalysisStatusTableTest, OnlyOneOfManySimultaneousStartsBegins) {
  AnalysisStatusTable table;
  std::atomic<int> begun{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] { begun += table.begin("op") ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(begun, 1);
  EXPECT_EQ(table.get("op"), "running");
  EXPECT_FALSE(table.begin("op"));
  EXPECT_TRUE(table.begin("other"));  // operators are independent

  // A start is refused only while the entry reads "running". Whatever else `set` has left there,
  // an error or "done", is overwritten with "running" and the start succeeds.
  table.set("op", "error:x");
  EXPECT_TRUE(table.begin("op"));  // a new start after an error
  table.set("op", "done");
  EXPECT_TRUE(table.begin("op"));
  EXPECT_FALSE(table.get("nobody"));
}

// Records each event together with the operator's table entry at the moment it was logged.
struct EntryAtLog : core::log::Sink {
  void write(std::string_view level, core::log::Event event) override {
    std::string name, user, error;
    for (auto& [k, v] : event) {
      if (k == "event") name = core::log::str(v);
      if (k == "user_id") user = core::log::str(v);
      if (k == "error") error = core::log::str(v);
    }
    // The table's own mutex is taken while this one is held. That cannot deadlock, because the
    // table never logs from inside its lock.
    std::lock_guard lock(mu);
    seen.push_back({std::string(level), name, analysis_status().get(user).value_or("<none>"), error});
  }
  struct Seen {
    std::string level, name, entry, error;
  };
  std::mutex mu;
  std::vector<Seen> seen;
};

// One way a run can end: what is stored and served beforehand, and what the table and the last
// event must then show. `reply` is a function because the server calls it for each request.
struct OutcomeCase {
  const char* name;
  int samples;
  std::function<FakeHttpServer::Reply()> reply;
  std::string entry;  // expected table entry at the end
  std::string level;
  std::string event;  // the last event logged
  std::string error;  // its `error`
};

// Built with the same function that `run_analysis` uses for model-service errors, so the expected
// entry follows any change of its wording.
std::string timeout_text() {
  return core::llm::humanize_llm_error(core::llm::APITimeoutError("timed out", core::llm::LLMRoute::gateway)).second;
}

class RunAnalysisTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(RunAnalysisTest, RecordsTheOutcome) {
  const OutcomeCase& c = GetParam();
  testing::TempDatabase db;
  FakeHttpServer server([&](const FakeHttpServer::Request&) { return c.reply(); });
  // The status table is shared by the whole process, so each case takes its own operator:
  // "op-done", "op-timeout" and so on. An entry left by another case can then neither block
  // `begin` nor pass for a result.
  const std::string user = std::string("op-") + c.name;
  db::session_scope([&](db::Session& s) {
    models::User u;
    u.id = user;
    u.full_name = user;
    u.email = user + "@example.com";
    s.insert(u);
    for (int i = 0; i < c.samples; ++i) {
      models::StyleSample x;
      x.user_id = user;
      x.body = "mail " + std::to_string(i);
      s.insert(x);
    }
  });
  // The short transport timeout of 1 is what ends the case whose server never answers.
  auto client = std::make_shared<llm::HttpLLMClient>(
      llm::gateway_route(server.base_url() + "/"), [] { return llm::ModelNames{"g", "r"}; },
      [] { return std::string("tok"); },
      llm::net_chat_transport(std::make_shared<net::CurlTransport>(net::options_with_timeout(1))));

  auto sink = std::make_shared<EntryAtLog>();
  auto previous = core::log::get_sink();
  core::log::set_sink(sink);
  // `run_analysis` only records the end of a run. Setting "running" is up to whoever starts it, so
  // the test does that first.
  ASSERT_TRUE(analysis_status().begin(user));
  asio::io_context loop;
  // The future carries out anything that escapes the coroutine: `get` below would rethrow it and
  // fail the test.
  auto done = asio::co_spawn(loop, run_analysis(user, client), asio::use_future);
  loop.run();
  core::log::set_sink(previous);
  done.get();  // never fails

  EXPECT_EQ(analysis_status().get(user), c.entry);
  ASSERT_FALSE(sink->seen.empty());
  // `analyze_style` logs events of its own before the outcome, such as "style.analyze.start", so
  // only the last event is compared.
  const auto& last = sink->seen.back();
  EXPECT_EQ(last.name, c.event);
  EXPECT_EQ(last.level, c.level);
  EXPECT_EQ(last.entry, c.entry);  // the entry was written before the event
  if (c.error == "<timeout>") {
    // The client's own text, at most 200 characters.
    EXPECT_FALSE(last.error.empty());
    EXPECT_LE(core::text::length(last.error), 200u);
  } else {
    // The success event has no `error` field, so that case compares two empty strings.
    EXPECT_EQ(last.error, c.error);
  }
  server.stop();
}

// A well-formed 200 answer with nothing to use in it. It fails as a plain exception and not as an
// API error, so its text reaches the table without being humanised.
const std::string NO_CHOICES = R"({"id": "x", "choices": []})";

// The cases take different ways out of `run_analysis`: "done" the success path, "too_few" the
// `ValueError` handler, "timeout" the `APIError` one and "no_choices" the `std::exception` one.
// With 2 samples the run ends before the model is called, so that reply is never requested.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunAnalysisTest,
    ::testing::Values(
        OutcomeCase{"done", 3, [] { return FakeHttpServer::json(200, R"({"choices": [{"message": {"content": "ok"}}]})"); },
                    "done", "info", "style.analyze.background.done", ""},
        OutcomeCase{"too_few", 2, [] { return FakeHttpServer::json(200, "{}"); },
                    "error:Servono almeno 3 campioni per l'analisi (caricati: 2)", "warning",
                    "style.analyze.background.error", "Servono almeno 3 campioni per l'analisi (caricati: 2)"},
        OutcomeCase{"timeout", 3,
                    [] {
                      FakeHttpServer::Reply r;
                      r.never_answer = true;
                      return r;
                    },
                    "error:" + timeout_text(), "warning", "style.analyze.background.llm_error", "<timeout>"},
        OutcomeCase{"no_choices", 3, [] { return FakeHttpServer::json(200, NO_CHOICES); }, "error:Model answer without usable choices", "error",
                    "style.analyze.background.exception", "Model answer without usable choices"}),
    [](const auto& info) { return std::string(info.param.name); });

// The slow 500 reply keeps the model call open while shutdown begins. Without the cancellation
// check in `run_analysis`, the failure that follows could be recorded as the operator's error.
TEST(CancelAnalysesTest, AnAnalysisCancelledAtShutdownRecordsNoOutcome) {
  testing::TempDatabase db;
  FakeHttpServer server([](const FakeHttpServer::Request&) {
    auto r = FakeHttpServer::json(500, R"({"error": {"message": "late"}})");
    r.delay = std::chrono::milliseconds(300);
    return r;
  });
  // No user row is needed: `analyze_style` loads it only to store the guide, and this run never
  // gets that far.
  db::session_scope([&](db::Session& s) {
    for (int i = 0; i < 3; ++i) {
      models::StyleSample x;
      x.user_id = "op-cancel";
      x.body = "mail";
      s.insert(x);
    }
  });
  auto client = std::make_shared<llm::HttpLLMClient>(
      llm::gateway_route(server.base_url() + "/"), [] { return llm::ModelNames{"g", "r"}; },
      [] { return std::string("tok"); },
      llm::net_chat_transport(std::make_shared<net::CurlTransport>(net::options_with_timeout(5))));
  auto sink = std::make_shared<EntryAtLog>();
  auto previous = core::log::get_sink();
  core::log::set_sink(sink);
  ASSERT_TRUE(analysis_status().begin("op-cancel"));
  asio::io_context loop;
  // Started through `schedule_analysis` and not spawned directly, because `cancel_run_tasks` must
  // find it among the registered runs.
  schedule_analysis(loop.get_executor(), "op-cancel", client);
  // The coroutine reads `server` through the lambda object, so the lambda is a named local that
  // outlives `loop.run()`.
  auto shutdown = [&server]() -> asio::awaitable<void> {
    // Shut down once the model call is under way.
    asio::steady_timer t(co_await asio::this_coro::executor);
    // Waiting on a timer gives the loop back between checks. A plain busy loop would hold its only
    // thread, and the analysis could never send its request.
    while (server.requests().empty()) {
      t.expires_after(std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
    }
    // The limit of 5 seconds is far above the 300 ms delay of the reply, so the run has time to
    // end and must not count as abandoned.
    co_await runtime::cancel_run_tasks(std::chrono::seconds(5));
  };
  auto done = asio::co_spawn(loop, shutdown(), asio::use_future);
  loop.run();
  core::log::set_sink(previous);
  done.get();
  EXPECT_FALSE(runtime::run_tasks_abandoned());
  // Shutdown state belongs to the process. Left in place, it would make later starts throw
  // `ShuttingDownError`.
  runtime::reset_run_tasks_for_testing();
  // Still the value `begin` wrote, since a cancelled run leaves the table alone.
  EXPECT_EQ(analysis_status().get("op-cancel"), "running");
  for (const auto& e : sink->seen) EXPECT_FALSE(e.name.starts_with("style.analyze.background")) << e.name;
}

}  // namespace
}  // namespace vokmar::style
