// The model client against a local chat-completions fake over real HTTP, through the shared
// outgoing HTTP client.
#include "vokmar/llm/chat_client.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include "tests/support/fake_http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"

namespace vokmar::llm {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using testing::FakeHttpServer;

using vokmar::testing::run_coroutine;

// Body of a successful answer: one choice holding an assistant text.
std::string completion(const std::string& content) {
  return json::serialize(json::object{
      {"id", "gen-1"},
      {"choices",
       json::array{json::object{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}});
}

// `arguments` goes in as a string, so JSON passed here is escaped inside the outer JSON. The
// client has to parse it a second time, which lets a test break the arguments while the answer
// itself stays valid.
std::string tool_completion(const std::string& arguments) {
  json::object call{{"id", "call_1"},
                    {"type", "function"},
                    {"function", {{"name", "save_research"}, {"arguments", arguments}}}};
  return json::serialize(json::object{
      {"choices", json::array{json::object{
                      {"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call}}}}}}}});
}

ModelNamesProvider models() {
  return [] { return ModelNames{"gen-model", "research-model"}; };
}

std::shared_ptr<ChatTransport> transport(double seconds = 5) {
  return net_chat_transport(std::make_shared<net::CurlTransport>(net::options_with_timeout(seconds)));
}

// A fake server plus clients pointed at it. The gateway client's token provider captures `this`,
// so the Fixture must outlive that client and its calls.
struct Fixture {
  explicit Fixture(FakeHttpServer::Handler handler) : server(std::move(handler)) {}
  FakeHttpServer server;
  // Atomic because the provider increments it on worker threads, possibly for several calls at
  // once.
  std::atomic<int> token_calls{0};
  std::atomic<std::thread::id> token_thread{};  // written by the workers of concurrent calls

  // The base URL gets a trailing slash on purpose: the target checked in the first test shows that
  // it does not end up doubled in the path.
  HttpLLMClient gateway() {
    return HttpLLMClient(
        gateway_route(server.base_url() + "/"), models(),
        [this] {
          ++token_calls;
          token_thread = std::this_thread::get_id();
          return std::string("session-token");
        },
        transport());
  }
  // The token provider returns a marker instead of failing, so a direct call that used it would
  // show up in the Authorization header.
  HttpLLMClient direct(const std::string& base = "/api/v1") {
    return HttpLLMClient(
        direct_route(server.base_url() + base, "sk-personal", "https://r.example", "Titolo"), models(),
        [] { return std::string("must-not-be-read"); }, transport());
  }
};

FakeHttpServer::Reply ok(const std::string& body) { return FakeHttpServer::json(200, body); }

// Boost.JSON keeps members in the order they were parsed, so comparing this list checks the order
// of the fields as well as their names.
std::vector<std::string> member_names(const std::string& body) {
  std::vector<std::string> out;
  const json::value doc = json::parse(body);
  for (const auto& kv : doc.as_object()) out.emplace_back(kv.key());
  return out;
}

TEST(HttpLLMClientOverHttp, GatewayRequestCarriesTokenTagsAndBodyInOrder) {
  Fixture f([](const auto&) { return ok(completion("Ciao!")); });
  auto client = f.gateway();
  core::llm::GenerateOptions o;
  o.max_tokens = 600;
  o.reasoning_effort = "low";
  o.purpose = "regeneration";
  o.unit_key = "draft-1:2";
  EXPECT_EQ(run_coroutine(client.generate("system text", "user text", o)), "Ciao!");

  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/ai/chat/completions");
  EXPECT_EQ(r.header("Authorization"), "Bearer session-token");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("X-Vokmar-Purpose"), "regeneration");
  EXPECT_EQ(r.header("X-Vokmar-Unit-Key"), "draft-1:2");
  EXPECT_FALSE(r.header("HTTP-Referer"));
  // Comparing the raw text pins the field order and shows that the purpose and unit key travel in
  // headers, not in the body.
  EXPECT_EQ(r.body, R"({"model":"gen-model","messages":[{"role":"system","content":"system text"},)"
                    R"({"role":"user","content":"user text"}],"max_tokens":600,"reasoning_effort":"low"})");
  EXPECT_EQ(f.token_calls, 1);
  // The provider may block on the network, so it must not run on the thread that makes the call.
  EXPECT_NE(f.token_thread.load(), std::this_thread::get_id()) << "the token is read on a worker thread";
}

TEST(HttpLLMClientOverHttp, GatewayWithoutTagsSendsNoTagHeaders) {
  Fixture f([](const auto&) { return ok(completion("x")); });
  auto client = f.gateway();
  run_coroutine(client.generate("s", "u"));
  const auto r = f.server.requests().at(0);
  EXPECT_FALSE(r.header("X-Vokmar-Purpose"));
  EXPECT_FALSE(r.header("X-Vokmar-Unit-Key"));
  // With default options max_tokens is still sent, but reasoning_effort is left out rather than
  // sent as null.
  EXPECT_EQ(member_names(r.body), (std::vector<std::string>{"model", "messages", "max_tokens"}));
}

TEST(HttpLLMClientOverHttp, DirectRouteUsesTheKeyAndNeverTheTokenOrTags) {
  // An empty text is a valid reply: generate returns it as it is instead of raising an error.
  Fixture f([](const auto&) { return ok(completion("")); });
  auto client = f.direct();
  core::llm::GenerateOptions o;
  // Differs from both names that models() returns, so the last check proves that the option
  // overrides the configured model.
  o.model = "chosen/model";
  // The tags are set so that their missing headers prove the direct route drops them, not that
  // there was nothing to send.
  o.purpose = "research";
  o.unit_key = "u";
  EXPECT_EQ(run_coroutine(client.generate("s", "u", o)), "");
  const auto r = f.server.requests().at(0);
  EXPECT_EQ(r.target, "/api/v1/chat/completions");
  EXPECT_EQ(r.header("Authorization"), "Bearer sk-personal");
  EXPECT_FALSE(r.header("X-Vokmar-Purpose"));
  EXPECT_FALSE(r.header("X-Vokmar-Unit-Key"));
  EXPECT_FALSE(r.header("HTTP-Referer")) << "attribution only towards OpenRouter";
  EXPECT_EQ(json::parse(r.body).at("model"), "chosen/model");
}

TEST(HttpLLMClientOverHttp, ResearchOffersTheToolAndReturnsItsArguments) {
  Fixture f([](const auto&) {
    return ok(tool_completion(R"({"company_summary":"Fa cose","reliability_score":80})"));
  });
  auto client = f.gateway();
  // The tool is described with input_schema at the top level; the last check expects it on the
  // wire wrapped in a "function" object, with the schema renamed to "parameters".
  json::array tools{json::object{
      {"name", "save_research"}, {"description", "Salva"}, {"input_schema", {{"type", "object"}}}}};
  json::object args = run_coroutine(client.research("s", "u", tools));
  EXPECT_EQ(args.at("company_summary"), "Fa cose");
  const auto r = f.server.requests().at(0);
  // No options were passed here: research sets its own purpose tag, picks the research model and
  // asks for 8192 tokens.
  EXPECT_EQ(r.header("X-Vokmar-Purpose"), "research");
  json::object body = json::parse(r.body).as_object();
  EXPECT_EQ(member_names(r.body),
            (std::vector<std::string>{"model", "messages", "max_tokens", "tools", "tool_choice"}));
  EXPECT_EQ(body.at("model"), "research-model");
  EXPECT_EQ(body.at("max_tokens"), 8192);
  EXPECT_EQ(body.at("tool_choice"), "auto");
  EXPECT_EQ(
      json::serialize(body.at("tools")),
      R"([{"type":"function","function":{"name":"save_research","description":"Salva","parameters":{"type":"object"}}}])");
}

TEST(HttpLLMClientOverHttp, MalformedToolArgumentsAndTextRepliesFailTheResearch) {
  // The arguments stop in the middle of a string. The answer around them is still valid JSON, so
  // the failure comes from parsing the arguments.
  Fixture broken([](const auto&) { return ok(tool_completion(R"({"company_summary": "cut)")); });
  auto a = broken.gateway();
  EXPECT_THROW(run_coroutine(a.research("s", "u", json::array{json::object{{"name", "save_research"}}})),
               core::ValueError);
  // A well-formed text answer is still an error for research, with a class of its own, because it
  // holds no tool call.
  Fixture text([](const auto&) { return ok(completion("Ecco la ricerca in prosa")); });
  auto b = text.gateway();
  EXPECT_THROW(run_coroutine(b.research("s", "u", json::array{json::object{{"name", "save_research"}}})),
               core::llm::ToolUseExpectedError);
}

// One answer of the fake server and the error it must become. An empty retry_after means that a
// RateLimitError must carry no wait at all.
struct StatusCase {
  std::string name;
  unsigned status;
  std::string body;
  FakeHttpServer::Headers headers;
  std::string expected_type;
  std::optional<std::int64_t> retry_after = std::nullopt;
};

class HttpLLMClientOverHttpStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpLLMClientOverHttpStatus, EachAnswerBecomesItsErrorClass) {
  const auto& c = GetParam();
  Fixture f([&c](const auto&) { return FakeHttpServer::json(c.status, c.body, c.headers); });
  auto client = f.direct();
  try {
    run_coroutine(client.generate("s", "u"));
    // FAIL returns from the test body, so a call that wrongly succeeds does not reach the checks
    // below.
    FAIL() << "no error";
  } catch (const core::Error& e) {
    // Compares the exact class name; the casts below would also accept a derived class.
    EXPECT_EQ(std::string(e.type_name()), c.expected_type);
    if (auto* s = dynamic_cast<const core::llm::APIStatusError*>(&e)) {
      EXPECT_EQ(s->status(), static_cast<long>(c.status));
      EXPECT_EQ(s->body(), c.body) << "the body stays readable";
      EXPECT_EQ(s->route(), core::llm::LLMRoute::direct);
    }
    // Covers the three sources in the table: no wait given, 17 from the body's metadata and 5 from
    // the Retry-After header.
    if (auto* r = dynamic_cast<const core::llm::RateLimitError*>(&e)) {
      EXPECT_EQ(r->retry_after_seconds(), c.retry_after);
    }
  }
  EXPECT_EQ(f.server.requests().size(), 1u) << "no retries inside the client";
}

// The rows fall into two groups: HTTP statuses outside 200-299, where the status picks the class,
// and 200 answers without a usable message, where the body decides.
std::vector<StatusCase> status_cases() {
  const std::string err = R"({"error":{"message":"upstream said no","code":400}})";
  std::vector<StatusCase> out = {
      {"bad_request_400", 400, err, {}, "APIStatusError"},
      {"unauthorized_401", 401, err, {}, "APIStatusError"},
      {"forbidden_403", 403, err, {}, "APIStatusError"},
      {"not_found_404", 404, err, {}, "APIStatusError"},
      {"timeout_408", 408, err, {}, "APIStatusError"},
      {"too_early_425", 425, err, {}, "APIStatusError"},
      {"rate_limited_429", 429, R"({"error":{"message":"Rate limit exceeded"}})", {}, "RateLimitError"},
      {"rate_limited_429_body_wait",
       429,
       R"({"error":{"message":"Rate limit exceeded","code":429,"metadata":{"retry_after_seconds":17}}})",
       {},
       "RateLimitError",
       17},
      {"rate_limited_429_header_wait", 429, "{}", {{"Retry-After", "5"}}, "RateLimitError", 5},
      {"server_500", 500, err, {}, "APIStatusError"},
      {"bad_gateway_502", 502, "<html>bad gateway</html>", {}, "APIStatusError"},
      {"unavailable_503", 503, err, {}, "APIStatusError"},
      {"gateway_timeout_504", 504, err, {}, "APIStatusError"},
  };
  // A 200 answer without choices: the provider's code decides whether another try is worth it.
  for (int code : {408, 425, 429, 500, 502, 503, 504})
    out.push_back({"no_choices_code_" + std::to_string(code),
                   200,
                   R"({"error":{"message":"upstream","code":)" + std::to_string(code) + "}}",
                   {},
                   "LLMTransientError"});
  // Unlike the codes in the loop above, a 400 inside a 200 answer would fail again on a repeat, so
  // it is not transient.
  out.push_back(
      {"no_choices_code_400", 200, R"({"error":{"message":"bad","code":400}})", {}, "LLMResponseError"});
  // With no error code in the body, nothing marks the failure as transient, so it falls to
  // LLMResponseError.
  out.push_back({"no_choices_no_code", 200, R"({"choices":[]})", {}, "LLMResponseError"});
  out.push_back({"choice_without_message", 200, R"({"choices":[{"index":0}]})", {}, "LLMResponseError"});
  out.push_back({"not_json", 200, "plain text", {}, "LLMResponseError"});
  return out;
}

// The row's name becomes the end of the test's name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, HttpLLMClientOverHttpStatus, ::testing::ValuesIn(status_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(HttpLLMClientOverHttp, NoAnswerWithinTheDeadlineIsATimeout) {
  FakeHttpServer server([](const auto&) {
    FakeHttpServer::Reply r;
    r.never_answer = true;
    return r;
  });
  // A 0.3 s limit replaces the 60 s of the real transport, so the test ends quickly.
  HttpLLMClient client(
      gateway_route(server.base_url()), models(), [] { return std::string("t"); }, transport(0.3));
  try {
    run_coroutine(client.generate("s", "u"));
    FAIL();
  } catch (const core::llm::APITimeoutError& e) {
    EXPECT_EQ(e.route(), core::llm::LLMRoute::gateway);
  }
}

TEST(HttpLLMClientOverHttp, RefusedConnectionIsAConnectionError) {
  unsigned short port;
  {
    // The server lives just long enough to get a free port; once the block ends nothing listens
    // there, so connecting is refused.
    FakeHttpServer gone([](const auto&) { return FakeHttpServer::Reply{}; });
    port = gone.port();
  }
  HttpLLMClient client(
      direct_route("http://127.0.0.1:" + std::to_string(port) + "/v1", "k", "", ""), models(),
      [] { return std::string(); }, transport());
  EXPECT_THROW(run_coroutine(client.generate("s", "u")), core::llm::APIConnectionError);
}

TEST(HttpLLMClientOverHttp, PromptsAndRepliesNeverReachTheLog) {
  Fixture f([](const auto&) { return ok(completion("RISPOSTA-SEGRETA")); });
  // Must exist before the call, so that the events logged during it are captured.
  testing::LogCapture logs;
  auto client = f.gateway();
  run_coroutine(client.generate("PROMPT-SISTEMA", "PROMPT-UTENTE"));
  for (const auto& e : logs.events()) {
    const std::string all = e.all_text();
    // The shared prefix covers both the system and the user prompt.
    EXPECT_EQ(all.find("PROMPT-"), std::string::npos);
    EXPECT_EQ(all.find("RISPOSTA-SEGRETA"), std::string::npos);
    EXPECT_EQ(all.find("session-token"), std::string::npos);
  }
}

TEST(HttpLLMClientOverHttp, OneClientServesConcurrentCallsFromTheLoop) {
  Fixture f([](const FakeHttpServer::Request& r) {
    // Message 0 is the system prompt and message 1 the user text; echoing it lets each answer be
    // matched to its own call.
    std::string user = json::parse(r.body).at("messages").at(1).at("content").as_string().c_str();
    FakeHttpServer::Reply reply = ok(completion("eco " + user));
    // Three calls in a row would take at least 900 ms, while overlapping ones take a little over
    // 300, so the 800 ms bound at the end tells the two apart.
    reply.delay = std::chrono::milliseconds(300);
    return reply;
  });
  auto client = f.gateway();
  asio::io_context loop;
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 3; ++i)
    answers.push_back(asio::co_spawn(loop, client.generate("s", "u" + std::to_string(i)), asio::use_future));
  // The calls are only queued so far: they start when the loop runs, so the clock covers all of
  // their work.
  auto started = std::chrono::steady_clock::now();
  loop.run();
  // run() returns when the three coroutines have finished, so get() does not wait here; it would
  // rethrow an error from a call.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(answers[i].get(), "eco u" + std::to_string(i));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800)) << "calls overlap";
}

}  // namespace
}  // namespace vokmar::llm
