/*
 * Drives the client's two calls to completion on a private event loop, with a scripted
 * implementation of complete in place of a model. The tests look in both directions: at the fields
 * that generate and research put in the request, and at how the reply becomes text, arguments or
 * an exception. The sample-based mock goes through the same helper.
 */
#include "vokmar/core/llm/client.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "vokmar/core/llm/mock.h"

namespace vokmar::core::llm {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// Runs one coroutine from start to end in the calling thread. The loop returns when it has no work
// left, so the future is ready by the time get() is called; get() also rethrows what the coroutine
// threw, which the exception tests depend on.
template <class T>
T run(asio::awaitable<T> aw) {
  asio::io_context ctx;
  auto fut = asio::co_spawn(ctx, std::move(aw), asio::use_future);
  ctx.run();
  return fut.get();
}

// Answers every call with a fixed message and remembers the request.
class ScriptedClient final : public LLMClient {
 public:
  explicit ScriptedClient(ChatMessage reply) : reply_(std::move(reply)) {}
  asio::awaitable<ChatMessage> complete(ChatRequest request) override {
    last = std::move(request);
    // Copies the reply, so one client can answer repeated calls alike.
    co_return reply_;
  }
  // Public so that a test can read it after the call; it holds the latest request only.
  ChatRequest last;

 private:
  ChatMessage reply_;
};

json::array research_tools() {
  return json::array{
      json::object{{"name", "save_research"}, {"description", "d"}, {"input_schema", json::object()}}};
}

// Each option is set away from its default, so one that is not forwarded shows: 600 tokens, for
// example, against the default 1024.
TEST(LLMClientGenerate, PassesOptionsAndReturnsTheText) {
  ScriptedClient client(ChatMessage{"risposta", {}});
  GenerateOptions o;
  o.model = "m/x";
  o.max_tokens = 600;
  o.reasoning_effort = "low";
  o.purpose = std::string(PURPOSE_RESEARCH);
  o.unit_key = "c1:p1";
  EXPECT_EQ(run(client.generate("S", "U", o)), "risposta");
  EXPECT_EQ(client.last.system, "S");
  EXPECT_EQ(client.last.user, "U");
  EXPECT_EQ(client.last.model, "m/x");
  EXPECT_EQ(client.last.model_kind, ModelKind::generation);
  EXPECT_EQ(client.last.max_tokens, 600);
  EXPECT_EQ(client.last.reasoning_effort, "low");
  EXPECT_EQ(client.last.purpose, "research");
  EXPECT_EQ(client.last.unit_key, "c1:p1");
  // The optional itself must stay unset for a generation, not hold an empty array.
  EXPECT_FALSE(client.last.tools);
}

TEST(LLMClientGenerate, DefaultsLeaveModelPurposeAndUnitKeyUnset) {
  ScriptedClient client(ChatMessage{"", {}});
  // An empty reply is a normal result of generate, not an error.
  EXPECT_EQ(run(client.generate("S", "U")), "");
  EXPECT_FALSE(client.last.model);
  EXPECT_EQ(client.last.max_tokens, 1024);
  EXPECT_FALSE(client.last.reasoning_effort || client.last.purpose || client.last.unit_key);
}

// Two calls with different arguments show that the first one wins: "x" is returned and "y" is
// dropped.
TEST(LLMClientResearch, ReturnsTheFirstToolCallArguments) {
  ScriptedClient client(ChatMessage{"",
                                    {ToolCall{"1", "save_research", R"({"company_summary":"x"})"},
                                     ToolCall{"2", "save_research", R"({"company_summary":"y"})"}}});
  json::object args = run(client.research("S", "U", research_tools()));
  EXPECT_EQ(args.at("company_summary"), "x");
  EXPECT_EQ(client.last.model_kind, ModelKind::research);
  EXPECT_FALSE(client.last.model);
  EXPECT_EQ(client.last.max_tokens, 8192);
  EXPECT_EQ(client.last.purpose, "research");
  ASSERT_TRUE(client.last.tools);
  EXPECT_EQ(client.last.tools->size(), 1u);
}

// The reply is longer than 200 characters, so its head must be 150 "a" and 50 "b", with the name
// at the end cut off. The fixed part of the error text has no "aaa", so finding those letters
// there would mean that the reply was repeated.
TEST(LLMClientResearch, TextInsteadOfAToolCallKeepsTheReplyOutOfTheErrorText) {
  const std::string reply = std::string(150, 'a') + std::string(100, 'b') + " Mario Rossi";
  ScriptedClient client(ChatMessage{reply, {}});
  try {
    run(client.research("S", "U", research_tools()));
    FAIL();
  } catch (const ToolUseExpectedError& e) {
    const std::string text = e.what();
    EXPECT_EQ(
        text.rfind("Research expected dict (tool use), got str. Verifica che il modello supporti tool use. "
                   "Response: ",
                   0),
        0u);
    EXPECT_EQ(text.find("aaa"), std::string::npos);
    EXPECT_EQ(e.response_head(), reply.substr(0, 200));
  }
}

// The first payload breaks off and does not parse; the second is valid JSON but an array, which
// has no named arguments.
TEST(LLMClientResearch, MalformedToolArgumentsAreAValueError) {
  ScriptedClient broken(ChatMessage{"", {ToolCall{"1", "save_research", R"({"company_summary": )"}}});
  EXPECT_THROW(run(broken.research("S", "U", research_tools())), ValueError);
  ScriptedClient list(ChatMessage{"", {ToolCall{"1", "save_research", "[1]"}}});
  EXPECT_THROW(run(list.research("S", "U", research_tools())), ValueError);
}

TEST(MockLLMClient, AnswersWithSamplesWithoutAnyNetwork) {
  MockLLMClient mock;
  std::string text = run(mock.generate("S", "U"));
  // Throws when the text is not JSON, which fails the test before any key is looked up. The one
  // sample carries a subject and a body as well as an array of queries.
  json::value v = json::parse(text);
  ASSERT_TRUE(v.is_object());
  EXPECT_TRUE(v.as_object().contains("subject"));
  EXPECT_TRUE(v.as_object().contains("body"));
  EXPECT_TRUE(v.as_object().at("queries").is_array());

  json::object args = run(mock.research("S", "U", research_tools()));
  for (const char* key :
       {"company_summary", "relevant_signals", "sources", "reliability_score", "reliability_flags"})
    EXPECT_TRUE(args.contains(key)) << key;
}

}  // namespace
}  // namespace vokmar::core::llm
