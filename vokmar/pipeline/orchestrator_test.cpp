/*
 * Runs run_pipeline against a temporary database with fake research and generation steps, whose
 * behaviour is chosen per prospect by an Act. A test seeds participations with add(), calls run()
 * to drive the pipeline on its own event loop until it ends, then compares statistics, progress
 * reports, stored statuses and log events. The fake steps and the run share stop_, so a step can
 * ask for the stop from inside the work. FifoSemaphore and effective_concurrency are also tested
 * directly, without a pipeline.
 */
#include "vokmar/pipeline/orchestrator.h"

#include <map>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "vokmar/account/errors.h"
#include "vokmar/campaigns/participation.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/humanize.h"
#include "vokmar/pipeline/fifo_semaphore.h"
#include <fmt/format.h>

namespace vokmar::pipeline {
namespace {

namespace asio = boost::asio;
using testing::LogCapture;
using testing::TempDatabase;

using Report = std::tuple<std::string, std::string, std::string>;

// What the fake steps do for one prospect.
enum class Act { ok, research_fails, generation_fails, rate_limited_30, rate_limited, stop_in_research,
                 // These two change the participation's status while its research is under way, so
                 // the final write meets a row that is no longer `researching`.
                 approve_in_research, send_in_research };

// One thread calls io.run(), and the fake steps and progress callbacks run on that loop, so the
// counters and vectors below need no lock. The steps capture `this`; run() drains the loop before
// it returns, so they do not outlive the fixture.
class Orchestrator : public ::testing::Test {
 protected:
  void SetUp() override {
    db::session_scope([](db::Session& s) {
      s.insert(models::Campaign{.id = "c1", .name = "C", .event_reference = "e", .signature_block = "s",
                                .opt_out_text = "o", .sender_account_id = "m", .created_by_user_id = "u"});
    });
  }

  // The company name is built from the id, so prospect p1 appears in the expected reports as "Co
  // p1".
  void add(const std::string& id, const std::string& status, Act act = Act::ok) {
    db::session_scope([&](db::Session& s) {
      s.insert(models::Prospect{.id = id, .campaign_id = "c1", .full_name = "N", .email = id + "@example.com",
                                .company_name = "Co " + id, .category = "x"});
      s.insert(models::CampaignProspect{.campaign_id = "c1", .prospect_id = id, .status = status});
    });
    acts_[id] = act;
  }
  // Writes in a session of its own, on the loop, so the new status is stored before the fake
  // research returns and the pipeline writes its outcome.
  static void set_link(const std::string& id, const std::string& status) {
    db::session_scope([&](db::Session& s) {
      auto link = campaigns::get_link(s, "c1", id).value();
      link.status = status;
      s.update(link);
    });
  }
  static std::string status_of(const std::string& id) {
    return db::read_scope([&](db::Session& s) { return campaigns::get_link(s, "c1", id).value().status; });
  }

  ProspectWork work() {
    return ProspectWork{
        .research = [this](const models::Prospect& p, const models::Campaign&) -> asio::awaitable<models::Research> {
          // Recorded on entry, before any suspension: a prospect whose research later throws still
          // counts as started.
          started_.push_back(p.id);
          max_in_work_ = std::max(max_in_work_, ++in_work_);
          // Lowers the count when research throws as well; otherwise one failing prospect would
          // raise the peak seen by those after it.
          struct Leave {
            int& n;
            ~Leave() { --n; }
          } leave{in_work_};
          // Suspending here lets other prospects enter research. Without it each step would run
          // straight through on the single thread and max_in_work_ could not pass 1.
          asio::steady_timer t(co_await asio::this_coro::executor, research_delay_);
          co_await t.async_wait(asio::use_awaitable);
          switch (acts_[p.id]) {
            case Act::research_fails: throw std::runtime_error("search down");
            // Research still returns normally after setting the signal, so the run meets the stop
            // at its check between research and generation.
            case Act::stop_in_research: stop_->set(); break;
            case Act::approve_in_research: set_link(p.id, "approved"); break;
            case Act::send_in_research: set_link(p.id, "sent"); break;
            default: break;
          }
          co_return models::Research{.prospect_id = p.id, .company_summary = "sum"};
        },
        .generate = [this](const models::Prospect& p, const models::Research&,
                           const models::Campaign&) -> asio::awaitable<models::Draft> {
          asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
          co_await t.async_wait(asio::use_awaitable);
          switch (acts_[p.id]) {
            // The three failures take different paths through _failure_message: the LLM error's
            // wording, the rate limit with a delay, and the rate limit without one.
            case Act::generation_fails: throw core::llm::APITimeoutError("slow", core::llm::LLMRoute::direct);
            case Act::rate_limited_30: throw account::RateLimitedError("429", 30);
            case Act::rate_limited: throw account::RateLimitedError("429");
            default: break;
          }
          // Longer than the 40 characters a report keeps: for "Co p1" the subject has 45, so the
          // report ends at "vostro g".
          co_return models::Draft{.id = "d-" + p.id, .prospect_id = p.id, .campaign_id = std::string("c1"),
                                  .subject = "Una proposta per " + p.company_name + " e per il vostro gruppo",
                                  .body = "b"};
        }};
  }

  // Fills in the fixture's signal and recorder only where the test gave none, so a test can pass
  // its own callback.
  RunStatistics run(RunOptions options = {}) {
    if (!options.stop_event) options.stop_event = stop_;
    if (!options.on_progress)
      options.on_progress = [this](const std::string& id, const std::string& stage, const std::string& message) {
        reports_.emplace_back(id, stage, message);
      };
    asio::io_context io;
    auto result = asio::co_spawn(io, run_pipeline("c1", work(), std::move(options)), asio::use_future);
    // Must come before result.get(): this same thread runs the loop that fulfils the future, so
    // waiting first would block for ever. get() then rethrows whatever the run threw.
    io.run();
    return result.get();
  }

  // Prospects interleave, so only the order within one prospect is fixed; the reports are
  // therefore compared prospect by prospect.
  std::vector<Report> reports_for(const std::string& id) const {
    std::vector<Report> out;
    for (const auto& r : reports_)
      if (std::get<0>(r) == id) out.push_back(r);
    return out;
  }

  TempDatabase database_;
  std::map<std::string, Act> acts_;
  std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
  std::vector<Report> reports_;
  std::vector<std::string> started_;
  std::chrono::milliseconds research_delay_{1};
  int in_work_ = 0;
  int max_in_work_ = 0;
};

TEST_F(Orchestrator, EachProspectReportsItsSequenceAndEndsInItsStatus) {
  add("p1", "new");
  add("p2", "new", Act::research_fails);
  add("p3", "research_failed", Act::generation_fails);
  add("p4", "new", Act::rate_limited_30);
  add("p5", "new", Act::rate_limited);
  add("p6", "approved");
  add("p7", "drafted");
  LogCapture logs;
  const RunStatistics stats = run();
  // Total counts p1 to p5, the eligible ones. Drafted is p1 plus p7, which was drafted beforehand;
  // failed is p2 to p5, as a generation failure is also stored as `research_failed`.
  EXPECT_EQ(stats, (RunStatistics{.total = 5, .drafted = 2, .failed = 4, .stopped = false}));

  struct Expect {
    const char* id;
    std::vector<Report> reports;
    const char* status;
  };
  const std::string prefix = "Troppe richieste verso il servizio AI in questo momento. ";
  const Expect expected[] = {
      {"p1",
       {{"p1", "researching", "Co p1"}, {"p1", "generating", "Co p1"},
        {"p1", "drafted", "Draft: Una proposta per Co p1 e per il vostro g"}},
       "drafted"},
      {"p2", {{"p2", "researching", "Co p2"}, {"p2", "research_failed", "RuntimeError: search down"}}, "research_failed"},
      {"p3",
       {{"p3", "researching", "Co p3"}, {"p3", "generating", "Co p3"},
        {"p3", "generation_failed", core::llm::humanize_llm_error(core::llm::APITimeoutError("slow", core::llm::LLMRoute::direct)).second}},
       "research_failed"},
      {"p4",
       {{"p4", "researching", "Co p4"}, {"p4", "generating", "Co p4"},
        {"p4", "generation_failed", prefix + "Riprova tra 30 secondi."}},
       "research_failed"},
      {"p5",
       {{"p5", "researching", "Co p5"}, {"p5", "generating", "Co p5"}, {"p5", "generation_failed", prefix + "Riprova tra poco."}},
       "research_failed"},
      {"p6", {}, "approved"},
      {"p7", {}, "drafted"},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(reports_for(e.id), e.reports);
    EXPECT_EQ(status_of(e.id), e.status);
  }
  const auto names = logs.names();
  EXPECT_EQ(names.front(), "pipeline.run.start");
  EXPECT_EQ(names.back(), "pipeline.run.complete");
  // p3, p4 and p5 fail in generation, while p2 fails earlier, in research, under another event.
  EXPECT_EQ(std::count(names.begin(), names.end(), "pipeline.generation.failed"), 3);
  EXPECT_EQ(std::count(names.begin(), names.end(), "pipeline.prospect.complete"), 1);
}

TEST_F(Orchestrator, StatisticsCountTheWholeCampaign) {
  for (const char* id : {"a", "b", "c"}) add(id, "drafted");
  add("d", "new");
  add("e", "new");
  // Three drafted beforehand plus two drafted now make 5, while total covers only the two
  // selected.
  EXPECT_EQ(run(), (RunStatistics{.total = 2, .drafted = 5, .failed = 0, .stopped = false}));
}

TEST_F(Orchestrator, AStopBeforeTheRunTouchesNothing) {
  add("p1", "new");
  add("p2", "research_failed");
  stop_->set();
  // Selection still happens, hence total 2, but each task returns before its claim. The one
  // failure is p2's status from before the run.
  EXPECT_EQ(run(), (RunStatistics{.total = 2, .drafted = 0, .failed = 1, .stopped = true}));
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(status_of("p1"), "new");
}

TEST_F(Orchestrator, AStopDuringResearchGivesThatProspectBackToTheNextStart) {
  add("p1", "new", Act::stop_in_research);
  add("p2", "new");
  // With a single slot, p2 can start only after p1 has given the slot back, and by then the stop
  // is set; so p2 is never claimed and stays `new`.
  const RunStatistics stats = run(RunOptions{.concurrency = 1});
  EXPECT_TRUE(stats.stopped);
  EXPECT_EQ(reports_, (std::vector<Report>{{"p1", "researching", "Co p1"}}));
  EXPECT_EQ(status_of("p1"), "research_failed");
  EXPECT_EQ(status_of("p2"), "new");

  // The next start takes both up.
  acts_["p1"] = Act::ok;
  // A fresh signal, because the first one is still set and a run given it would claim nothing.
  stop_ = std::make_shared<StopSignal>();
  started_.clear();
  EXPECT_EQ(run(RunOptions{.concurrency = 1}), (RunStatistics{.total = 2, .drafted = 2, .failed = 0, .stopped = false}));
  std::sort(started_.begin(), started_.end());
  EXPECT_EQ(started_, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(status_of("p1"), "drafted");
}

// Generation still runs for both; the refusal comes at the last write, which finds a status other
// than `researching`, leaves it and logs the one it kept.
TEST_F(Orchestrator, AReviewOrSendDuringTheWorkIsNeverOverwritten) {
  add("p1", "new", Act::approve_in_research);
  add("p2", "new", Act::send_in_research);
  LogCapture logs;
  run();
  EXPECT_EQ(status_of("p1"), "approved");
  EXPECT_EQ(status_of("p2"), "sent");
  const auto names = logs.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "pipeline.status.kept"), 2);
}

TEST_F(Orchestrator, ACallbackRaisingEndsOnlyThatProspect) {
  add("p1", "new");
  add("p2", "new");
  LogCapture logs;
  RunOptions options;
  options.on_progress = [this](const std::string& id, const std::string& stage, const std::string& message) {
    // Thrown after the claim and before research, so the error escapes the prospect's task with no
    // outcome stored: p1 stays `researching`. The slot is still given back, and p2 goes on.
    if (id == "p1" && stage == "researching") throw std::runtime_error("callback broke");
    reports_.emplace_back(id, stage, message);
  };
  run(std::move(options));
  EXPECT_EQ(status_of("p1"), "researching");
  EXPECT_EQ(status_of("p2"), "drafted");
  int unhandled = 0;
  for (const auto& e : logs.events())
    if (e.name() == "pipeline.task.unhandled_exception") {
      ++unhandled;
      EXPECT_EQ(e.text("prospect_id"), "p1");
      EXPECT_EQ(e.text("error"), "callback broke");
    }
  EXPECT_EQ(unhandled, 1);
}

TEST_F(Orchestrator, AtMostTheConcurrencyInWork) {
  for (int i = 0; i < 30; ++i) add(fmt::format("p{:02}", i), "new");
  // Long enough for the prospects holding slots to overlap in research, which the lower bound on
  // the peak relies on.
  research_delay_ = std::chrono::milliseconds(20);
  EXPECT_EQ(run(RunOptions{.concurrency = 5}).drafted, 30);
  EXPECT_LE(max_in_work_, 5);
  EXPECT_GE(max_in_work_, 2);
  EXPECT_EQ(started_.size(), 30u);
}

TEST(FifoSemaphoreTest, SlotsGoInTheOrderAskedAndComeBack) {
  asio::io_context io;
  FifoSemaphore semaphore(2);
  std::vector<int> granted;
  std::vector<std::shared_ptr<asio::steady_timer>> holds;
  // Eight requests compete for two slots. Holds run from 8 ms for the first down to 1 ms for the
  // last, so later holders tend to finish sooner, yet the grants must still follow the order of
  // asking.
  for (int i = 0; i < 8; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      co_await semaphore.acquire();
      granted.push_back(i);
      // Hold the slot for a while, the later ones shorter, so that a LIFO or unordered hand-over shows.
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(8 - i));
      co_await t.async_wait(asio::use_awaitable);
      semaphore.release();
    }, asio::detached);
  }
  io.run();
  EXPECT_EQ(granted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(semaphore.available(), 2);
}

TEST_F(Orchestrator, ASelectionNarrowsTheRun) {
  add("p1", "new");
  add("p2", "new");
  add("p3", "approved");
  // A selection can only narrow: p3 is not eligible and "nobody" does not exist, so only p2 is
  // left and total is 1.
  const RunStatistics stats = run(RunOptions{.prospect_ids = {"p2", "p3", "nobody"}});
  EXPECT_EQ(stats.total, 1);
  EXPECT_EQ(status_of("p1"), "new");
  EXPECT_EQ(status_of("p2"), "drafted");
}

TEST_F(Orchestrator, AConcurrencySettingBelowOneRunsOneAtATime) {
  EXPECT_EQ(effective_concurrency(std::nullopt, 5), 5);
  // A given 0 means not given and falls back to the setting, 7; it is not raised to 1.
  EXPECT_EQ(effective_concurrency(0, 7), 7);
  EXPECT_EQ(effective_concurrency(3, 7), 3);
  for (const char* setting : {"0", "-3"}) {
    SCOPED_TRACE(setting);
    ::setenv("PIPELINE_CONCURRENCY", setting, 1);
    // The settings are cached, so the cache is cleared after the variable is set, and again after
    // it is removed to keep the value out of later tests.
    vokmar::clear_settings_cache();
    // Each round adds one new prospect, x0 then x-3. The earlier one is already drafted, so total
    // is 1 in both rounds.
    add(std::string("x") + setting, "new");
    LogCapture logs;
    max_in_work_ = 0;
    const RunStatistics stats = run();
    ::unsetenv("PIPELINE_CONCURRENCY");
    vokmar::clear_settings_cache();
    EXPECT_EQ(stats.total, 1);
    EXPECT_EQ(max_in_work_, 1);
    const auto start = logs.events().front();
    ASSERT_EQ(start.name(), "pipeline.run.start");
    // The start event carries the concurrency after the clamp, not the raw setting: both 0 and -3
    // give 1.
    EXPECT_EQ(start.value("concurrency")->as<std::int64_t>(), 1);
  }
}

TEST_F(Orchestrator, AMissingCampaignFailsBeforeAnyWork) {
  asio::io_context io;
  // Started by hand because run() is tied to campaign c1. The error is thrown on the worker pool,
  // passes through the awaiting coroutine and reaches the test through the future.
  auto result = asio::co_spawn(io, run_pipeline("nope", work()), asio::use_future);
  io.run();
  try {
    result.get();
    FAIL() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Campaign nope not found");
  }
}

}  // namespace
}  // namespace vokmar::pipeline
