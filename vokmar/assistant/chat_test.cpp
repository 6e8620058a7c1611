// The assistant's user text (context sentence, transcript window, labels, cue), the call it makes
// and the reply it returns, and the failure table in its order with its log texts.
#include "vokmar/assistant/chat.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/scripted_llm_client.h"
#include "vokmar/account/errors.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/humanize.h"
#include "vokmar/core/llm/prompts.h"
#include "vokmar/core/text/text.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/rate_limited.h"

namespace vokmar::assistant {
namespace {

namespace json = boost::json;
using testing::LogCapture;
using testing::run_coroutine;
using testing::ScriptedLLMClient;

AssistantMessage msg(std::string role, std::string content) { return {std::move(role), std::move(content)}; }

// Runs fn and gives the status and detail of the HttpError it throws. A status of 0 means that
// nothing was thrown, so a missing refusal shows up as a mismatch; other exception types escape
// and fail the test.
std::pair<unsigned, json::value> refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const http::HttpError& e) {
    return {e.status(), e.detail()};
  }
  return {0, nullptr};
}

// Pins the exact sentence, including what happens to absent and empty fields. Both are left out
// without leaving a stray separator behind.
TEST(AssistantContextBlock, OnlyTheFilledFieldsInTheirOrder) {
  const std::string opening = "[CONTESTO] In questo momento l'operatore ";
  struct Case {
    const char* name;
    std::optional<AssistantContext> context;
    std::string expected;
  };
  // The untrimmed case shows that field values go in as they are, spaces included, whereas message
  // contents are stripped. An empty string counts as absent, so all_empty gives no sentence at
  // all.
  const Case cases[] = {
      {"no_context", std::nullopt, ""},
      {"all_empty", AssistantContext{"", std::nullopt, ""}, ""},
      {"only_lang", AssistantContext{std::nullopt, std::nullopt, "en"},
       opening + "la lingua dell'interfaccia è «en».\n\n"},
      {"untrimmed_values", AssistantContext{" Revisione ", "", std::nullopt},
       opening + "si trova nella schermata « Revisione ».\n\n"},
      {"screen_and_campaign", AssistantContext{"Campagne", "Fiere 2025", std::nullopt},
       opening + "si trova nella schermata «Campagne»; la campagna attiva è «Fiere 2025».\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(_context_block(c.context), c.expected) << c.name;
}

// All three context fields and one message together, to fix the order of the pieces and the blank
// lines between them.
TEST(AssistantUserText, TheWorkedExample) {
  AssistantChatRequest r{{msg("user", " Come approvo una bozza? ")}, AssistantContext{"Revisione", "Fiere 2025", "it"}};
  EXPECT_EQ(user_text(r),
            "[CONTESTO] In questo momento l'operatore si trova nella schermata «Revisione»; la campagna attiva è "
            "«Fiere 2025»; la lingua dell'interfaccia è «it».\n\nOperatore: Come approvo una bozza?\n\nVokmar:");
}

// Covers which messages enter the transcript and under which label, then the two refusals for
// conversations that leave nothing to send.
TEST(AssistantUserText, WindowLabelsAndBlanks) {
  std::vector<AssistantMessage> fifteen;
  // Odd numbers are the operator's, so m1 and m15 are questions and m4, the first one kept,
  // carries the assistant's label.
  for (int i = 1; i <= 15; ++i) fifteen.push_back(msg(i % 2 ? "user" : "assistant", "m" + std::to_string(i)));
  std::string expected_window;
  // Starts at 4 because 15 messages less a window of 12 drops m1 to m3.
  for (int i = 4; i <= 15; ++i)
    expected_window += (i > 4 ? "\n" : "") + std::string(i % 2 ? "Operatore" : "Vokmar") + ": m" + std::to_string(i);

  // The one message with text is the oldest of 13, so it falls just outside the window of 12 and
  // cannot rescue the conversation from being refused.
  std::vector<AssistantMessage> blank_window{msg("user", "vecchia domanda")};
  // Alternates ASCII whitespace with the ideographic space U+3000, so stripping has to know
  // Unicode blanks as well.
  for (int i = 0; i < 12; ++i) blank_window.push_back(msg("user", i % 2 ? " \n\t" : "\u3000"));

  struct Case {
    const char* name;
    std::vector<AssistantMessage> messages;
    std::string expected;  // the user text without its cue
  };
  // The roles case shows that the comparison is exact and case-sensitive: "User" and an empty role
  // both get the assistant's label. The last case keeps the inner line breaks, since stripping
  // touches the ends of a message and not its middle.
  const Case cases[] = {
      {"fifteen_keeps_the_last_twelve", fifteen, expected_window},
      {"roles_other_than_exact_user",
       {msg("User", "a"), msg("system", "b"), msg("assistant", "c"), msg("", "d"), msg("user", "e")},
       "Vokmar: a\nVokmar: b\nVokmar: c\nVokmar: d\nOperatore: e"},
      {"blank_inside_the_window_dropped", {msg("user", "uno"), msg("assistant", "  "), msg("user", "due")},
       "Operatore: uno\nOperatore: due"},
      {"line_breaks_inside_kept", {msg("user", "\n riga 1\n\nriga 2 \n")}, "Operatore: riga 1\n\nriga 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_text(AssistantChatRequest{c.messages, std::nullopt}), c.expected + "\n\nVokmar:");
  }

  // The two refusals have different texts: no messages at all here, and a window full of blanks
  // below.
  EXPECT_EQ(refusal([] { user_text({}); }), (std::pair<unsigned, json::value>{400, NO_MESSAGES}));
  EXPECT_EQ(refusal([&] { user_text(AssistantChatRequest{blank_window, std::nullopt}); }),
            (std::pair<unsigned, json::value>{400, EMPTY_MESSAGE}));
}

// Runs assistant_reply against a scripted client under a known model name. A test scripts an
// answer or a failure on llm_, calls ask, then inspects the recorded requests or the logs.
class AssistantReplyTest : public ::testing::Test {
 protected:
  AssistantReplyTest() {
    ::setenv("LLM_MODEL_RESEARCH", "research-model-x", 1);
    // Settings are cached, so the variable set above takes effect only once the cache is dropped.
    clear_settings_cache();
  }
  ~AssistantReplyTest() override {
    ::unsetenv("LLM_MODEL_RESEARCH");
    // Clears again after the variable is removed, so that later tests do not read this model name
    // from the cache.
    clear_settings_cache();
  }
  // Drives the coroutine to its end and lets its exceptions come out of the call, which is what
  // allows refusal to wrap it.
  std::string ask(AssistantChatRequest request) {
    // Hands out a shared reference to the fixture's own client, so its recorded requests can still
    // be read after the reply is done.
    ClientSource source = [this] { return std::shared_ptr<core::llm::LLMClient>(llm_); };
    return run_coroutine(assistant_reply(std::move(request), std::move(source)));
  }
  static AssistantChatRequest question() { return {{msg("user", "Come importo i contatti?")}, std::nullopt}; }

  std::shared_ptr<ScriptedLLMClient> llm_ = std::make_shared<ScriptedLLMClient>();
};

// Checks each option of the outgoing request as well as the reply, because a wrong model or token
// limit would not show in the returned text.
TEST_F(AssistantReplyTest, AsksTheResearchModelOnceAndTrimsTheReply) {
  llm_->answer("\n\n  Dal menu Prospect.  \n");
  EXPECT_EQ(ask(question()), "Dal menu Prospect.");
  // A fatal assertion, as the next line indexes the list. Exactly one request also proves that the
  // call was not repeated.
  ASSERT_EQ(llm_->requests.size(), 1u);
  const core::llm::ChatRequest& sent = llm_->requests[0];
  EXPECT_EQ(sent.system, core::llm::read_prompt("assistant.txt"));
  EXPECT_EQ(sent.user, "Operatore: Come importo i contatti?\n\nVokmar:");
  // Comes from the environment variable set by the fixture, through the research model setting.
  EXPECT_EQ(sent.model, "research-model-x");
  EXPECT_EQ(sent.max_tokens, 1100);
  EXPECT_EQ(sent.reasoning_effort, "low");
  EXPECT_EQ(sent.purpose, "research");
  EXPECT_EQ(sent.unit_key, std::nullopt);
  EXPECT_FALSE(sent.tools.has_value());
}

// The second reply consists of whitespace with a no-break space among it, so it becomes empty only
// if stripping covers that character too.
TEST_F(AssistantReplyTest, AnEmptyReplyIsADash) {
  for (const char* reply : {"", " \n\u00a0\t"}) {
    llm_->answer(reply);
    EXPECT_EQ(ask(question()), "\u2014");
  }
}

// Each case scripts one failure and checks the answer given to the operator together with the
// single log event, or the lack of one.
TEST_F(AssistantReplyTest, FailuresAnswerInTheirOrderAndLogCutTexts) {
  // The provider's own text may echo the conversation: its length is logged, never the text.
  // 300 code points of two bytes each: the log keeps the first 200 (or 160), never half a character.
  const std::string long_text = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "\u00e8";
    return s;
  }();
  // The body is JSON with the long text as its message, so the test can tell whether the
  // provider's words leak into the log while the status, code and length are still extracted.
  const core::llm::APIStatusError provider_error(core::llm::LLMRoute::direct, 500,
                                                 R"({"error": {"message": ")" + long_text +
                                                     R"(", "code": "context_length_exceeded"}})");
  // The expected answers come from the same helpers that the code calls. The test thus pins which
  // helper handles which error, not the wording it produces.
  const auto humanized = core::llm::humanize_llm_error(provider_error);
  // Uses the same 7 seconds as the scripted rate limit error, so the details can be compared
  // whole.
  const auto rate_limited = http::rate_limited_http(std::optional<std::int64_t>(7));
  struct Case {
    const char* name;
    std::function<void(ScriptedLLMClient&)> script;
    unsigned status;
    json::value detail;
    std::string event;  // empty: nothing logged
    std::size_t logged_chars;  // of the "error" field; 0: no such field, the provider's text length instead
  };
  // The timeout case is scripted with "timed out" but its expected answer is computed from an
  // error reading "x", so the message must not influence what the operator sees; its 9 logged
  // characters are the length of "timed out". The unusable answer is an LLM error too, yet it
  // falls through to the general branch and gives the 503 for no answer.
  const Case cases[] = {
      {"rate_limited", [](auto& l) { l.fail(account::RateLimitedError("limite", 7)); }, 429, rate_limited.detail(), "",
       0},
      {"transient", [&](auto& l) { l.fail(core::llm::LLMTransientError(long_text)); }, 503, MODEL_BUSY,
       "assistant_chat.transient", 200},
      {"provider_error", [&](auto& l) { l.fail(provider_error); }, static_cast<unsigned>(humanized.first),
       json::value(humanized.second), "assistant_chat.llm_error", 0},
      {"timeout", [](auto& l) { l.fail(core::llm::APITimeoutError("timed out", core::llm::LLMRoute::gateway)); },
       static_cast<unsigned>(core::llm::humanize_llm_error(core::llm::APITimeoutError("x", core::llm::LLMRoute::gateway)).first),
       json::value(core::llm::humanize_llm_error(core::llm::APITimeoutError("x", core::llm::LLMRoute::gateway)).second),
       "assistant_chat.llm_error", 9},
      {"unusable_answer", [&](auto& l) { l.fail(core::llm::LLMResponseError(long_text)); }, 503, NO_ANSWER,
       "assistant_chat.unexpected", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script(*llm_);
    // A new capture for each case, so the event count below covers this failure alone.
    LogCapture logs;
    EXPECT_EQ(refusal([&] { ask(question()); }), (std::pair<unsigned, json::value>{c.status, c.detail}));
    const auto events = logs.events();
    // Without this early exit the rate limit case would run into the checks meant for the provider
    // error, which also has 0 logged characters.
    if (c.event.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name(), c.event);
    EXPECT_EQ(events[0].level, "warning");
    // Only the provider error gets here with 0. The search for "è" proves that no piece of the
    // message was logged under another field either.
    if (c.logged_chars == 0) {
      EXPECT_FALSE(events[0].has("error")) << events[0].all_text();
      EXPECT_EQ(events[0].all_text().find("\u00e8"), std::string::npos) << events[0].all_text();
      EXPECT_EQ(events[0].value("status")->as<std::int64_t>(), 500);
      EXPECT_EQ(events[0].text("error_code"), "context_length_exceeded");
      EXPECT_EQ(events[0].value("message_chars")->as<std::int64_t>(), 300);
      continue;
    }
    const std::string logged = events[0].text("error");
    // Counts code points: 200 of them are 400 bytes here, so a cut made at 200 bytes would leave
    // 100 and fail.
    EXPECT_EQ(core::text::length(logged), c.logged_chars) << logged;
  }
}

// The source throws before there is a client to call. The plain runtime_error matches none of the
// specific types and ends in the general 503.
TEST_F(AssistantReplyTest, FailingToGetTheClientIsAModelFailure) {
  ClientSource source = []() -> std::shared_ptr<core::llm::LLMClient> { throw std::runtime_error("no client"); };
  EXPECT_EQ(refusal([&] { run_coroutine(assistant_reply(question(), source)); }),
            (std::pair<unsigned, json::value>{503, NO_ANSWER}));
}

TEST_F(AssistantReplyTest, CancellationPassesThrough) {
  // A system_error derives from std::exception, so without the separate cancellation check it
  // would come back as a 503 with a warning in the log.
  llm_->fail(boost::system::system_error(boost::asio::error::operation_aborted));
  LogCapture logs;
  try {
    ask(question());
    // Reached only if ask returns normally, which would mean that the cancellation was swallowed.
    ADD_FAILURE() << "answered";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
  }
  EXPECT_TRUE(logs.names().empty());
}

// Both kinds of refusal are raised while the user text is built, before the client source is
// called, so the scripted client records nothing.
TEST_F(AssistantReplyTest, RefusedConversationsNeverReachTheModel) {
  EXPECT_EQ(refusal([&] { ask({}); }).first, 400u);
  EXPECT_EQ(refusal([&] { ask({{msg("user", "  ")}, std::nullopt}); }).first, 400u);
  EXPECT_TRUE(llm_->requests.empty());
}

}  // namespace
}  // namespace vokmar::assistant
