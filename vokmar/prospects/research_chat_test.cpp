// The research chat in process: the reading of the model's reply, the daily cap on the local
// calendar date (the process clock fixed, the zone set), the transcript sent, and a failure that
// is not counted.
#include "vokmar/prospects/research_chat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/support/run_coroutine.h"
#include "tests/support/scripted_llm_client.h"
#include "tests/support/temp_database.h"
#include "vokmar/core/clock.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/models/all.h"

namespace vokmar::prospects {
namespace {

namespace json = boost::json;
using testing::run_coroutine;

// 23:30 on 17 December 2026 in Rome (22:30 UTC).
const core::Instant kBeforeMidnight = core::Instant(date::sys_days(date::year{2026} / 12 / 17)) + std::chrono::hours(22) +
                                      std::chrono::minutes(30);

class ResearchChat : public ::testing::Test {
 protected:
  ResearchChat() : clock_(kBeforeMidnight) {
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    ::setenv("TZ", "Europe/Rome", 1);
    ::tzset();
    db::session_scope([](db::Session& s) {
      s.insert(models::Prospect{.id = "p1", .campaign_id = "c1", .full_name = "Mario Rossi", .email = "m@acme.it",
                                .company_name = "Acme", .category = "cliente"});
      models::Research r;
      r.prospect_id = "p1";
      r.company_summary = "Acme produce viti.";
      s.insert(r);
    });
  }
  ~ResearchChat() override {
    if (saved_tz_)
      ::setenv("TZ", saved_tz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

  json::object chat(std::vector<ResearchChatMessage> messages) {
    return run_coroutine(research_chat("p1", ResearchChatRequest{std::move(messages)}, [this] { return llm_; }));
  }
  json::object ask() { return chat({{"user", "Chi è?"}}); }
  std::int64_t stored_count(const std::string& day) {
    return db::read_scope([&](db::Session& s) {
      auto row = s.first<models::ResearchChatUsage>("WHERE prospect_id = 'p1' AND day = ?", day);
      return row ? row->count : -1;
    });
  }

  testing::TempDatabase db_;
  core::FixedClock clock_;
  std::optional<std::string> saved_tz_;
  std::shared_ptr<testing::ScriptedLLMClient> llm_ = std::make_shared<testing::ScriptedLLMClient>();
};

TEST_F(ResearchChat, CapOnTheLocalDayAndTheDayTurningAtLocalMidnight) {
  EXPECT_EQ(local_calendar_date(kBeforeMidnight), "2026-12-17");
  for (int i = 0; i < 9; ++i) llm_->answer(R"({"reply": "Ok"})");
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ask().at("remaining"), 9 - i);
  EXPECT_EQ(stored_count("2026-12-17"), 9);
  llm_->answer(R"({"reply": "Ok"})");
  EXPECT_EQ(ask().at("remaining"), 0);
  const std::size_t calls = llm_->requests.size();
  try {
    ask();
    ADD_FAILURE() << "no refusal at the cap";
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.status(), 429u);
    EXPECT_EQ(e.detail(), "Limite di 10 messaggi al giorno per questo contatto raggiunto.");
  }
  EXPECT_EQ(llm_->requests.size(), calls);
  EXPECT_EQ(stored_count("2026-12-17"), 10);

  // 23:00 UTC is already the next day in Rome.
  clock_.advance(std::chrono::minutes(30));
  EXPECT_EQ(local_calendar_date(core::now_utc()), "2026-12-18");
  llm_->answer(R"({"reply": "Ok"})");
  EXPECT_EQ(ask().at("remaining"), 9);
  EXPECT_EQ(stored_count("2026-12-18"), 1);
}

TEST_F(ResearchChat, TheLastTwelveMessagesMakeTheTranscript) {
  std::vector<ResearchChatMessage> messages;
  for (int i = 1; i <= 15; ++i) messages.push_back({i % 2 ? "user" : "assistant", "m" + std::to_string(i)});
  messages[9].content = "  \n";  // m10, among the last 12
  messages[13].role = "User";    // m14
  llm_->answer("Ok");
  chat(messages);
  ASSERT_EQ(llm_->requests.size(), 1u);
  const auto& sent = llm_->requests[0];
  EXPECT_EQ(sent.max_tokens, 600);
  EXPECT_EQ(sent.reasoning_effort, std::optional<std::string>("low"));
  EXPECT_EQ(sent.purpose, std::optional<std::string>("research"));
  EXPECT_EQ(sent.user,
            "Vokmar: m4\nOperatore: m5\nVokmar: m6\nOperatore: m7\nVokmar: m8\nOperatore: m9\nOperatore: m11\nVokmar: m12\n"
            "Operatore: m13\nVokmar: m14\nOperatore: m15\n\nVokmar:");
  EXPECT_NE(sent.system.find("\n\n=== CONTESTO RICERCA ===\nProspect (DESTINATARIO della mail): Mario Rossi\n"),
            std::string::npos);
}

TEST_F(ResearchChat, BlankConversationIsAnsweredAndCounted) {
  llm_->answer("Ok");
  EXPECT_EQ(chat({{"user", " "}}).at("remaining"), 9);
  EXPECT_EQ(llm_->requests[0].user, "\n\nVokmar:");
}

TEST_F(ResearchChat, FailedModelCallIsNotCounted) {
  llm_->fail(core::llm::APIStatusError(core::llm::LLMRoute::direct, 500, R"({"error": {"message": "down"}})"));
  try {
    ask();
    ADD_FAILURE() << "no error";
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.status(), 503u);
  }
  EXPECT_EQ(stored_count("2026-12-17"), -1);
  llm_->answer("Ok");
  EXPECT_EQ(ask().at("remaining"), 9);
}

}  // namespace
}  // namespace vokmar::prospects
