// The assistant route of the real executable against a fake model over HTTP: the worked example
// as the model receives it, the call's settings, the transcript window, the request's refusals
// and each failure of the model call that reaches the route.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <mutex>
#include <string>

#include "tests/integration/installation.h"
#include "tests/support/fake_http_server.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/humanize.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

// Given to the app as LLM_MODEL_RESEARCH and expected back in the request's "model", which shows
// that the assistant uses the research setting.
constexpr const char* RESEARCH_MODEL = "research-model-for-assistant";

// The least a chat completion needs here: one choice whose message holds the text.
std::string completion(const std::string& content) {
  return json::serialize(json::object{
      {"choices", json::array{json::object{{"message", {{"role", "assistant"}, {"content", content}}}}}}});
}

// One fake model and one running app serve the whole suite. The reply is set anew before each
// test, but the model's list of received requests keeps growing, so tests look at its last entry
// or compare its length.
class AssistantRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The reply is read at the time of each request, under the lock, so a test can change the
    // model's answer without restarting anything.
    model_ = new FakeHttpServer([](const FakeHttpServer::Request&) {
      std::lock_guard lock(mu_);
      return reply_;
    });
    // The model server has to exist first, since its address goes into the app's environment at
    // start.
    inst_ = new Installation({{"LLM_PROVIDER_URL", model_->base_url() + "/v1"},
                              {"LLM_PROVIDER_API_KEY", "sk-test"},
                              {"LLM_MODEL_RESEARCH", RESEARCH_MODEL}});
    ASSERT_TRUE(inst_->ready()) << inst_->app().out();
    inst_->sign_in("acct-owner", "owner");
  }
  static void TearDownTestSuite() {
    // The app goes first, so it never runs with its model server already destroyed.
    delete inst_;
    delete model_;
    inst_ = nullptr;
    model_ = nullptr;
  }
  // Puts back a plain good answer, so a failure reply set by one test does not leak into the next.
  void SetUp() override { reply(FakeHttpServer::json(200, completion("Va bene."))); }

  static void reply(FakeHttpServer::Reply r) {
    std::lock_guard lock(mu_);
    reply_ = std::move(r);
  }
  static HttpResult chat(const json::value& body) {
    return inst_->call("POST", "/api/assistant/chat", json::serialize(body));
  }
  // The body of the last request the model received.
  static json::object last_model_request() {
    // With no request recorded, the expectation fails and an empty object is returned, which
    // avoids calling back() on an empty list.
    const auto requests = model_->requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? json::object() : json::parse(requests.back().body).as_object();
  }
  // Message 0 is the system prompt. The whole conversation travels as one text in message 1, not
  // as a message per turn.
  static std::string sent_user_text() {
    return std::string(last_model_request().at("messages").as_array().at(1).at("content").as_string());
  }
  // Kept as a JSON value because it is a string for some refusals and an array for the
  // validator's.
  static json::value detail(const HttpResult& r) { return json::parse(r.body).at("detail"); }

  static FakeHttpServer* model_;
  static Installation* inst_;
  static std::mutex mu_;
  static FakeHttpServer::Reply reply_;
};
FakeHttpServer* AssistantRoutesTest::model_ = nullptr;
Installation* AssistantRoutesTest::inst_ = nullptr;
std::mutex AssistantRoutesTest::mu_;
FakeHttpServer::Reply AssistantRoutesTest::reply_;

TEST_F(AssistantRoutesTest, TheWorkedExampleReachesTheModelByteForByte) {
  // The blanks and newlines around this text, and around the question below, must be gone from the
  // reply and from the prompt.
  reply(FakeHttpServer::json(200, completion("\n  Apri la bozza e premi Approva.  \n\n")));
  const HttpResult r = chat(json::parse(R"({
      "messages": [{"role": "user", "content": " Come approvo una bozza? "}],
      "context": {"screen": "Revisione", "campaign_name": "Fiere 2025", "lang": "it"}})"));
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(json::parse(r.body), (json::object{{"reply", "Apri la bozza e premi Approva."}}));

  const json::object sent = last_model_request();
  // The parts in order: the context sentence, the transcript, and an open "Vokmar:" for the model
  // to continue. A change of a single character in the prompt fails here.
  EXPECT_EQ(sent_user_text(),
            "[CONTESTO] In questo momento l'operatore si trova nella schermata \u00abRevisione\u00bb; la campagna "
            "attiva \u00e8 \u00abFiere 2025\u00bb; la lingua dell'interfaccia \u00e8 \u00abit\u00bb.\n"
            "\n"
            "Operatore: Come approvo una bozza?\n"
            "\n"
            "Vokmar:");
  EXPECT_EQ(sent.at("model"), RESEARCH_MODEL);
  EXPECT_EQ(sent.at("max_tokens"), 1100);
  EXPECT_EQ(sent.at("reasoning_effort"), "low");
  EXPECT_FALSE(sent.contains("tools"));
  const json::object& system = sent.at("messages").as_array().at(0).as_object();
  EXPECT_EQ(system.at("role"), "system");
  EXPECT_NE(std::string(system.at("content").as_string()).find("Sei Vokmar"), std::string::npos);
}

TEST_F(AssistantRoutesTest, OnlyTheLastTwelveMessagesReachTheModel) {
  json::array messages;
  // Odd numbers are the user's, even ones the assistant's. Of m1 to m15 the last twelve are m4 to
  // m15.
  for (int i = 1; i <= 15; ++i)
    messages.push_back(json::object{{"role", i % 2 ? "user" : "assistant"}, {"content", "m" + std::to_string(i)}});
  // Index 5 is m6. The window is cut before blanks are dropped, so eleven lines are sent and m3
  // does not move up to fill the gap.
  messages[5].as_object()["content"] = "  ";  // blank inside the window: left out, still counted
  ASSERT_EQ(chat(json::object{{"messages", messages}}).status, 200u);
  std::string expected;
  for (int i = 4; i <= 15; ++i) {
    if (i == 6) continue;
    expected += std::string(i % 2 ? "Operatore" : "Vokmar") + ": m" + std::to_string(i) + "\n";
  }
  // The last line's newline is dropped because the separator brings its own two. The text starts
  // right at m4, as no context was sent.
  EXPECT_EQ(sent_user_text(), expected.substr(0, expected.size() - 1) + "\n\nVokmar:");
}

// A blank answer from the model counts as success: status 200 with a dash, so the operator never
// gets an empty reply.
TEST_F(AssistantRoutesTest, AnEmptyReplyIsADash) {
  reply(FakeHttpServer::json(200, completion(" \n ")));
  const HttpResult r = chat(json::parse(R"({"messages": [{"role": "user", "content": "ciao"}]})"));
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(json::parse(r.body), (json::object{{"reply", "\u2014"}}));
}

TEST_F(AssistantRoutesTest, RefusedRequestsNeverReachTheModel) {
  // Earlier tests have already filled the list, so the check at the end compares against this
  // count and not against zero.
  const std::size_t before = model_->requests().size();
  // Thirteen messages: the only one with text is the oldest and falls outside the window of
  // twelve, so it cannot save the request.
  std::string twelve_blank = R"({"messages": [{"role": "user", "content": "vecchia domanda"})";
  for (int i = 0; i < 12; ++i) twelve_blank += R"(, {"role": "user", "content": " \n"})";
  twelve_blank += "]}";
  struct Case {
    const char* name;
    std::string body;
    unsigned status;
    std::string detail;  // empty: the validator's list
  };
  // Two kinds of refusal: a missing field is a 422 with the validator's list, while a well-formed
  // body with nothing to answer is a 400 with one sentence.
  const Case cases[] = {
      {"no_messages_key", R"({"context": null})", 422, ""},
      {"message_without_role", R"({"messages": [{"content": "x"}]})", 422, ""},
      {"message_without_content", R"({"messages": [{"role": "user"}]})", 422, ""},
      {"empty_list", R"({"messages": []})", 400, "Nessun messaggio nella conversazione."},
      {"last_twelve_blank", twelve_blank, 400, "Messaggio vuoto."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent as raw text, since chat would take a JSON value and serialize it again.
    const HttpResult r = inst_->call("POST", "/api/assistant/chat", c.body);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.detail.empty())
      EXPECT_TRUE(detail(r).is_array()) << r.body;
    else
      EXPECT_EQ(detail(r), json::value(c.detail));
  }
  EXPECT_EQ(model_->requests().size(), before);
}

TEST_F(AssistantRoutesTest, ModelFailuresAnswerWithTheirRows) {
  // The expected status and text come from the app's own function, so these rows check that the
  // route passes its result on, not how it is worded.
  const auto humanized = [](long status, const std::string& body) {
    return core::llm::humanize_llm_error(core::llm::APIStatusError(core::llm::LLMRoute::direct, status, body));
  };
  const std::string refused = R"({"error": {"message": "No auth credentials found", "code": 401}})";
  const std::string overloaded = R"({"error": {"message": "overloaded", "code": 500}})";
  struct Case {
    const char* name;
    FakeHttpServer::Reply reply;
    std::pair<int, std::string> answer;
  };
  // The first and last rows both arrive with HTTP 200, have no choices and end in 503. Only the
  // error object with code 503 turns the message into "momentaneamente occupato", so the text is
  // what tells them apart.
  const Case cases[] = {
      {"transient_answer_without_choices",
       FakeHttpServer::json(200, R"({"choices": [], "error": {"code": 503, "message": "busy"}})"),
       {503, "Vokmar è momentaneamente occupato e non è riuscito a rispondere. Riprova tra qualche secondo."}},
      {"credentials_refused", FakeHttpServer::json(401, refused), humanized(401, refused)},
      {"provider_server_error", FakeHttpServer::json(500, overloaded), humanized(500, overloaded)},
      {"unusable_answer", FakeHttpServer::json(200, R"({"choices": []})"),
       {503, "Vokmar non è riuscito a rispondere in questo momento. Riprova tra qualche secondo."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply(c.reply);
    const HttpResult r = chat(json::parse(R"({"messages": [{"role": "user", "content": "ciao"}]})"));
    EXPECT_EQ(r.status, static_cast<unsigned>(c.answer.first)) << r.body;
    EXPECT_EQ(detail(r), json::value(c.answer.second));
  }
}

}  // namespace
}  // namespace vokmar::testing
