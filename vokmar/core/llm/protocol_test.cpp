/*
 * Compares request bodies with exact JSON, reads answers from literal texts, and checks how the
 * status errors find a wait and a short message. Answers without usable choices run as a table of
 * named cases, one test for each. Nothing here goes over a network.
 */
#include "vokmar/core/llm/protocol.h"

#include <gtest/gtest.h>

#include "vokmar/core/llm/errors.h"

namespace vokmar::core::llm {
namespace {

namespace json = boost::json;

// Iterates in insertion order, so comparing the result with a list checks the order of the members
// as well as their presence.
std::vector<std::string> keys(const json::object& o) {
  std::vector<std::string> out;
  for (const auto& kv : o) out.emplace_back(kv.key());
  return out;
}

TEST(ChatRequestBody, PlainCallHasModelMessagesAndMaxTokensOnly) {
  ChatRequest r;
  r.system = "sys";
  r.user = "usr";
  r.max_tokens = 600;
  // The purpose and unit key are set here to show that neither reaches the body.
  r.purpose = "research";
  r.unit_key = "c:p";
  json::object body = chat_request_body(r, "m/one");
  EXPECT_EQ(keys(body), (std::vector<std::string>{"model", "messages", "max_tokens"}));
  EXPECT_EQ(
      json::serialize(body),
      R"({"model":"m/one","messages":[{"role":"system","content":"sys"},{"role":"user","content":"usr"}],)"
      R"("max_tokens":600})");
}

TEST(ChatRequestBody, WithoutSystemTextTheUserMessageStandsAlone) {
  ChatRequest r;
  r.user = "usr";
  EXPECT_EQ(json::serialize(chat_request_body(r, "m").at("messages")), R"([{"role":"user","content":"usr"}])");
}

TEST(ChatRequestBody, ToolsToolChoiceAndReasoningEffortInOrder) {
  ChatRequest r;
  r.reasoning_effort = "low";
  // The first definition fills every member; "bare" has only a name, so its description must come
  // out as "" and its parameters as {}.
  r.tools = json::array{
      json::object{
          {"name", "save_research"}, {"description", "Salva"}, {"input_schema", {{"type", "object"}}}},
      json::object{{"name", "bare"}},
  };
  json::object body = chat_request_body(r, "m");
  EXPECT_EQ(keys(body), (std::vector<std::string>{"model", "messages", "max_tokens", "tools", "tool_choice",
                                                  "reasoning_effort"}));
  EXPECT_EQ(body.at("tool_choice"), "auto");
  EXPECT_EQ(body.at("reasoning_effort"), "low");
  EXPECT_EQ(json::serialize(body.at("tools")),
            R"([{"type":"function","function":{"name":"save_research","description":"Salva",)"
            R"("parameters":{"type":"object"}}},)"
            R"({"type":"function","function":{"name":"bare","description":"","parameters":{}}}])");
}

// The first request fails on its effort value. The second leaves the effort unset and fails inside
// function_tool, because its only tool has a description but no name.
TEST(ChatRequestBody, RefusesUnknownReasoningEffortAndNamelessTool) {
  ChatRequest r;
  r.reasoning_effort = "maximum";
  EXPECT_THROW(chat_request_body(r, "m"), ValueError);
  ChatRequest t;
  t.tools = json::array{json::object{{"description", "x"}}};
  EXPECT_THROW(chat_request_body(t, "m"), ValueError);
}

TEST(ChatCompletion, ReadsContentAndToolCalls) {
  ChatMessage m = parse_chat_completion(R"({"choices":[{"message":{"role":"assistant","content":"Ciao"}}]})");
  EXPECT_EQ(m.content, "Ciao");
  EXPECT_TRUE(m.tool_calls.empty());

  // The two calls carry their arguments in different forms: c1 as JSON text, c2 as an object. The
  // parser serializes the second, so tool_call_arguments reads both alike.
  m = parse_chat_completion(
      R"({"choices":[{"message":{"content":null,"tool_calls":[)"
      R"({"id":"c1","type":"function","function":{"name":"save_research","arguments":"{\"a\":1}"}},)"
      R"({"id":"c2","type":"function","function":{"name":"other","arguments":{"b":2}}}]}}]})");
  EXPECT_EQ(m.content, "");
  // Must be an ASSERT: the lines below index the vector, which would be out of bounds with fewer
  // calls.
  ASSERT_EQ(m.tool_calls.size(), 2u);
  EXPECT_EQ(m.tool_calls[0].id, "c1");
  EXPECT_EQ(m.tool_calls[0].name, "save_research");
  EXPECT_EQ(json::serialize(tool_call_arguments(m.tool_calls[0])), R"({"a":1})");
  EXPECT_EQ(json::serialize(tool_call_arguments(m.tool_calls[1])), R"({"b":2})");
}

TEST(ChatCompletion, MissingContentIsEmptyText) {
  EXPECT_EQ(parse_chat_completion(R"({"choices":[{"message":{"role":"assistant"}}]})").content, "");
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct NoChoicesCase {
  std::string name;
  std::string body;
  bool transient;
};

class NoUsableChoices : public ::testing::TestWithParam<NoChoicesCase> {};

// EXPECT_THROW accepts the stated type or one derived from it; any other exception fails the case.
TEST_P(NoUsableChoices, TransientCodesAreRetryableOthersAreNot) {
  const auto& c = GetParam();
  if (c.transient) {
    EXPECT_THROW(parse_chat_completion(c.body), LLMTransientError);
  } else {
    EXPECT_THROW(parse_chat_completion(c.body), LLMResponseError);
  }
}

std::vector<NoChoicesCase> no_choice_cases() {
  std::vector<NoChoicesCase> out;
  // Repeats the list in is_transient_error_code, so a code added to or removed from that switch
  // must be changed here too.
  for (int code : {408, 425, 429, 500, 502, 503, 504})
    out.push_back({"code_" + std::to_string(code),
                   R"({"error":{"code":)" + std::to_string(code) + R"(,"message":"upstream"}})", true});
  out.push_back({"code_as_text_502", R"({"choices":[],"error":{"code":"502"}})", true});
  out.push_back({"code_400", R"({"error":{"code":400}})", false});
  // 501 lies between two transient codes, which shows that the codes are picked one by one and not
  // as a range.
  out.push_back({"code_501", R"({"error":{"code":501}})", false});
  out.push_back({"code_missing", R"({"choices":[]})", false});
  // At twelve characters this text is already refused by the nine-character limit, before its
  // characters are looked at.
  out.push_back({"code_not_numeric", R"({"error":{"code":"server_error"}})", false});
  out.push_back({"choices_null", R"({"choices":null})", false});
  out.push_back({"not_json", "<html>", false});
  out.push_back({"json_array", "[]", false});
  // Here choices is not empty, so the error comes from the missing message and not from
  // no_usable_choices.
  out.push_back({"choice_without_message", R"({"choices":[{"finish_reason":"stop"}]})", false});
  out.push_back({"message_null", R"({"choices":[{"message":null}]})", false});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoUsableChoices, ::testing::ValuesIn(no_choice_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(ToolCallArguments, MalformedOrNonObjectArgumentsAreValueErrorsWithoutTheArguments) {
  // The cut-off object and the empty text fail to parse; the array and the string parse but are
  // not objects. Both error paths are thus covered, though only the first text holds the word
  // searched for below.
  for (std::string args : {"{\"secret\": ", "[1, 2]", "\"text\"", ""}) {
    try {
      tool_call_arguments(ToolCall{"id", "save_research", args});
      ADD_FAILURE() << args;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
  }
}

TEST(RateLimitErrorWait, HeaderThenBodyMetadata) {
  struct Case {
    std::optional<std::string> header;
    std::string body;
    std::optional<std::int64_t> wait;
  };
  // A whole number in the header wins over the body: " 12 " gives 12 although the body says 3. A
  // date in the header is passed over for the body's 3. A fraction in the body is rounded up, 2.2
  // to 3, while "1.5" in the header gives no wait.
  const std::vector<Case> cases = {
      {"7", "{}", 7},
      {" 12 ", R"({"error":{"metadata":{"retry_after_seconds":3}}})", 12},
      {"Wed, 21 Oct 2015 07:28:00 GMT", R"({"error":{"metadata":{"retry_after_seconds":3}}})", 3},
      {std::nullopt, R"({"error":{"metadata":{"retry_after_seconds":2.2}}})", 3},
      {std::nullopt, R"({"error":{"metadata":{"retry_after_seconds":"4"}}})", 4},
      {std::nullopt, R"({"error":{"metadata":{"retry_after_seconds":"soon"}}})", std::nullopt},
      {std::nullopt, R"({"error":{"metadata":{}}})", std::nullopt},
      {std::nullopt, "not json", std::nullopt},
      {"1.5", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The constructor takes the body before the header, the reverse of the order in the table.
    RateLimitError e(LLMRoute::direct, 429, c.body, c.header);
    EXPECT_EQ(e.retry_after_seconds(), c.wait) << c.body;
  }
}

// The "detail" member must stay out of what(), and an HTML body leaves the status alone there.
// body() still returns the whole text for callers that need it.
TEST(StatusErrorText, StatusAndTheServiceShortMessageNeverTheWholeBody) {
  APIStatusError e(LLMRoute::direct, 400, R"({"error":{"message":"bad model","detail":"prompt text"}})");
  EXPECT_STREQ(e.what(), "Error code: 400 - bad model");
  APIStatusError plain(LLMRoute::gateway, 502, "<html>prompt text</html>");
  EXPECT_STREQ(plain.what(), "Error code: 502");
  EXPECT_EQ(plain.body(), "<html>prompt text</html>");
}

}  // namespace
}  // namespace vokmar::core::llm
