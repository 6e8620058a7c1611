// The model client over a fake transport: what goes on the wire on each route, and how every
// kind of answer and failure comes back.
#include "vokmar/llm/chat_client.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"

namespace vokmar::llm {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

using vokmar::testing::run_coroutine;

// Each call is stored before the handler runs, so a handler that throws still leaves its call in
// the list. The failure tests rely on this when they count one call after a timeout.
class FakeTransport final : public ChatTransport {
 public:
  using Handler = std::function<ChatHttpResponse(const ChatHttpCall&)>;
  explicit FakeTransport(Handler h) : handler_(std::move(h)) {}
  asio::awaitable<ChatHttpResponse> post(ChatHttpCall call) override {
    {
      // The lock covers only the append. The handler runs after it is released, so it is free to
      // take its time, throw or call calls() itself.
      std::lock_guard lock(mu_);
      calls_.push_back(call);
    }
    co_return handler_(call);
  }
  // Returns a copy taken under the lock, so assertions work on a snapshot that later calls cannot
  // change.
  std::vector<ChatHttpCall> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  Handler handler_;
  mutable std::mutex mu_;
  std::vector<ChatHttpCall> calls_;
};

ChatHttpResponse answer(long status, std::string body, HeaderList headers = {}) {
  return ChatHttpResponse{status, std::move(headers), std::move(body)};
}

// Boost.JSON turns a braced list of pairs that start with a string into an object, so the nested
// braces become message: {role, content}.
std::string completion(const std::string& content) {
  return json::serialize(json::object{
      {"choices", json::array{json::object{{"message", {{"role", "assistant"}, {"content", content}}}}}}});
}

// The arguments go in as a JSON string inside the JSON document, so they are escaped here and need
// a second parse. Broken arguments therefore still give a valid outer answer.
std::string tool_completion(const std::string& arguments) {
  json::object call{{"id", "call_1"},
                    {"type", "function"},
                    {"function", {{"name", "save_research"}, {"arguments", arguments}}}};
  return json::serialize(json::object{
      {"choices", json::array{json::object{{"message", {{"content", nullptr}, {"tool_calls", {call}}}}}}}});
}

// Two different names, so a test can tell from the body which of them a call used.
ModelNamesProvider models() {
  return [] { return ModelNames{"gen-model", "research-model"}; };
}

// Compares names with exact case, unlike ChatHttpResponse::header, so a test also pins the
// spelling that is sent.
std::optional<std::string> header(const ChatHttpCall& c, std::string_view name) {
  for (const auto& [k, v] : c.headers)
    if (k == name) return v;
  return std::nullopt;
}

// The clients' token callbacks capture this, so the fixture must outlive every client it hands
// out. The transport is shared with those clients, which lets a test read the recorded calls
// afterwards.
struct Fixture {
  explicit Fixture(FakeTransport::Handler h) : transport(std::make_shared<FakeTransport>(std::move(h))) {}
  std::shared_ptr<FakeTransport> transport;
  std::atomic<int> token_calls{0};
  // Not atomic, unlike the counter: the tests read it only after run_coroutine has returned the
  // result of the call that wrote it.
  std::thread::id token_thread;

  // The default base ends in a slash, so the expected address with a single slash before v1 also
  // covers the trimming in gateway_route.
  HttpLLMClient gateway(const std::string& base = "https://cloud.example/") {
    return HttpLLMClient(
        gateway_route(base), models(),
        [this] {
          ++token_calls;
          token_thread = std::this_thread::get_id();
          return std::string("session-token");
        },
        transport);
  }
  // The default host is not OpenRouter, so the referer and title given here are dropped unless a
  // test passes an openrouter.ai base. The token callback should stay unused; its text would show
  // up in the Authorization header if it were read.
  HttpLLMClient direct(const std::string& base = "https://llm.example/api/v1") {
    return HttpLLMClient(
        direct_route(base, "sk-personal", "https://r.example", "Titolo"), models(),
        [this] {
          ++token_calls;
          return std::string("must-not-be-read");
        },
        transport);
  }
};

TEST(HttpLLMClient, GatewayCallCarriesTokenTagsAndBody) {
  Fixture f([](const auto&) { return answer(200, completion("Ciao!")); });
  auto client = f.gateway();
  core::llm::GenerateOptions o;
  o.max_tokens = 600;
  o.reasoning_effort = "low";
  o.purpose = "regeneration";
  o.unit_key = "draft-1:2";
  EXPECT_EQ(run_coroutine(client.generate("system text", "user text", o)), "Ciao!");
  auto calls = f.transport->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].url, "https://cloud.example/v1/ai/chat/completions");
  // Vector equality checks names, values, order and the absence of further headers all at once.
  EXPECT_EQ(calls[0].headers, (HeaderList{{"Authorization", "Bearer session-token"},
                                          {"Content-Type", "application/json"},
                                          {"X-Vokmar-Purpose", "regeneration"},
                                          {"X-Vokmar-Unit-Key", "draft-1:2"}}));
  // The body is compared as text, so a change in member order fails here even where the JSON means
  // the same.
  EXPECT_EQ(calls[0].body,
            R"({"model":"gen-model","messages":[{"role":"system","content":"system text"},)"
            R"({"role":"user","content":"user text"}],"max_tokens":600,"reasoning_effort":"low"})");
  EXPECT_EQ(f.token_calls, 1);
  EXPECT_NE(f.token_thread, std::this_thread::get_id()) << "the token is read on a worker thread";
}

TEST(HttpLLMClient, DirectCallUsesTheKeyNeverTheTokenOrTags) {
  Fixture f([](const auto&) { return answer(200, completion("")); });
  // An OpenRouter host brings in the attribution headers, and the trailing slash must not be
  // doubled in the address.
  auto client = f.direct("https://openrouter.ai/api/v1/");
  core::llm::GenerateOptions o;
  // A model set in the options wins over both names from models().
  o.model = "chosen/model";
  o.purpose = "research";
  o.unit_key = "u";
  // Empty content is a valid reply and comes back as an empty string, not as an error.
  EXPECT_EQ(run_coroutine(client.generate("s", "u", o)), "");
  auto c = f.transport->calls().at(0);
  EXPECT_EQ(c.url, "https://openrouter.ai/api/v1/chat/completions");
  EXPECT_EQ(c.headers, (HeaderList{{"Authorization", "Bearer sk-personal"},
                                   {"Content-Type", "application/json"},
                                   {"HTTP-Referer", "https://r.example"},
                                   {"X-Title", "Titolo"}}));
  EXPECT_EQ(json::parse(c.body).at("model"), "chosen/model");
  EXPECT_EQ(f.token_calls, 0);
}

// No options are passed, so the purpose tag, the 8192 token limit and the automatic tool choice
// checked below are the defaults of a research call.
TEST(HttpLLMClient, ResearchUsesTheResearchModelAndReturnsToolArguments) {
  Fixture f([](const auto&) { return answer(200, tool_completion(R"({"company_summary":"Fa cose"})")); });
  auto client = f.gateway();
  json::array tools{json::object{
      {"name", "save_research"}, {"description", "Salva"}, {"input_schema", {{"type", "object"}}}}};
  EXPECT_EQ(run_coroutine(client.research("s", "u", tools)).at("company_summary"), "Fa cose");
  auto c = f.transport->calls().at(0);
  EXPECT_EQ(header(c, "X-Vokmar-Purpose"), "research");
  json::object body = json::parse(c.body).as_object();
  EXPECT_EQ(body.at("model"), "research-model");
  EXPECT_EQ(body.at("max_tokens"), 8192);
  EXPECT_EQ(body.at("tool_choice"), "auto");
}

TEST(HttpLLMClient, MalformedToolArgumentsFailTheResearch) {
  // The argument text stops inside a string value. The answer around it parses, so the error can
  // only come from reading the arguments themselves.
  Fixture f([](const auto&) { return answer(200, tool_completion(R"({"company_summary": "cut)")); });
  auto client = f.gateway();
  EXPECT_THROW(run_coroutine(client.research("s", "u", json::array{json::object{{"name", "save_research"}}})),
               core::ValueError);
}

struct FailureCase {
  std::string name;
  // A function rather than a stored response, because a failed exchange has to throw from inside
  // the transport.
  std::function<ChatHttpResponse()> reply;  // throws for a failed exchange
  std::string expected_type;
  std::optional<std::int64_t> retry_after = std::nullopt;
};

class HttpLLMClientFailure : public ::testing::TestWithParam<FailureCase> {};

// Runs once per row of failure_cases(). The type is compared by name, then the casts add checks
// only for the classes that carry a route or a wait. An exception outside core::Error escapes the
// try block and GoogleTest reports it as a failure.
TEST_P(HttpLLMClientFailure, EachAnswerBecomesItsErrorClass) {
  const auto& c = GetParam();
  Fixture f([&c](const auto&) { return c.reply(); });
  auto client = f.direct();
  try {
    run_coroutine(client.generate("s", "u"));
    FAIL() << "no error";
  } catch (const core::Error& e) {
    EXPECT_EQ(std::string(e.type_name()), c.expected_type);
    if (auto* api = dynamic_cast<const core::llm::APIError*>(&e)) {
      EXPECT_EQ(api->route(), core::llm::LLMRoute::direct);
    }
    if (auto* r = dynamic_cast<const core::llm::RateLimitError*>(&e)) {
      // An empty optional is a real expectation here: a 429 that names no wait must not come back
      // with an invented one.
      EXPECT_EQ(r->retry_after_seconds(), c.retry_after);
      EXPECT_TRUE(json::parse(r->body()).is_object()) << "the body stays readable as JSON";
    }
  }
  EXPECT_EQ(f.transport->calls().size(), 1u) << "no retries inside the client";
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
std::vector<FailureCase> failure_cases() {
  const std::string err = R"({"error":{"message":"upstream said no"}})";
  std::vector<FailureCase> out;
  for (long s : {400L, 401L, 403L, 404L, 408L, 425L, 500L, 502L, 503L, 504L})
    out.push_back({"status_" + std::to_string(s), [=] { return answer(s, err); }, "APIStatusError"});
  out.push_back({"status_429", [] { return answer(429, R"({"error":{"message":"Rate limit exceeded"}})"); },
                 "RateLimitError"});
  // The wait is read from the error metadata in the body: 17 there must come back as 17 seconds.
  out.push_back(
      {"status_429_body_wait",
       [] { return answer(429, R"({"error":{"code":429,"metadata":{"retry_after_seconds":17}}})"); },
       "RateLimitError", 17});
  // The body is an empty object, so the 5 seconds can only come from the header, written here in
  // lower case.
  out.push_back({"status_429_header_wait",
                 [] {
                   return answer(429, "{}", {{"retry-after", "5"}});
                 },
                 "RateLimitError", 5});
  // The HTTP status is 200, yet the body holds an error and no choices. The code inside decides
  // the class: 503 gives {"error":{"code":503}} and a transient error, while 400 in the next case
  // gives a plain response error.
  for (int code : {408, 425, 429, 500, 502, 503, 504})
    out.push_back({"no_choices_code_" + std::to_string(code),
                   [=] { return answer(200, R"({"error":{"code":)" + std::to_string(code) + "}}"); },
                   "LLMTransientError"});
  out.push_back(
      {"no_choices_code_400", [] { return answer(200, R"({"error":{"code":400}})"); }, "LLMResponseError"});
  out.push_back(
      {"choice_without_message", [] { return answer(200, R"({"choices":[{}]})"); }, "LLMResponseError"});
  // The explicit return type is needed: a lambda that only throws would deduce void and not fit
  // the reply function. The flag, true here and false in the next case, selects the timeout or the
  // connection error.
  out.push_back({"timeout",
                 []() -> ChatHttpResponse { throw ChatTransportError("Timeout was reached", true); },
                 "APITimeoutError"});
  out.push_back({"connection_refused",
                 []() -> ChatHttpResponse { throw ChatTransportError("Couldn't connect to server", false); },
                 "APIConnectionError"});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Answers, HttpLLMClientFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(HttpLLMClient, CredentialsGoOnlyOverHttpsOrToLoopback) {
  Fixture f([](const auto&) { return answer(200, completion("x")); });
  auto insecure_gateway = f.gateway("http://cloud.example");
  EXPECT_THROW(run_coroutine(insecure_gateway.generate("s", "u")), core::llm::InsecureEndpointError);
  auto insecure_direct = f.direct("http://llm.example/v1");
  EXPECT_THROW(run_coroutine(insecure_direct.generate("s", "u")), core::llm::InsecureEndpointError);
  // Zero token reads show that the address is checked before the token is asked for, not just
  // before sending.
  EXPECT_EQ(f.token_calls, 0);
  EXPECT_TRUE(f.transport->calls().empty());
  // Comes after the check for no calls, since this call does reach the transport.
  auto loopback = f.direct("http://127.0.0.1:8123/v1");
  EXPECT_EQ(run_coroutine(loopback.generate("s", "u")), "x");
}

TEST(CredentialSafeUrl, HttpsOrLoopbackHttpOnly) {
  for (std::string ok : {"https://cloud.example", "http://127.0.0.1:9/x", "http://localhost:8000",
                         "http://[::1]:80/", "http://127.8.9.10/"})
    EXPECT_TRUE(is_credential_safe_url(ok)) << ok;
  for (std::string bad : {"http://cloud.example", "http://127.0.0.1.example/", "ftp://127.0.0.1/", "",
                          "https://", "cloud.example/v1"})
    EXPECT_FALSE(is_credential_safe_url(bad)) << bad;
}

TEST(HttpLLMClient, TokenFailurePassesThroughAndNothingIsSent) {
  Fixture f([](const auto&) { return answer(200, completion("x")); });
  // Built by hand because the fixture's own token callback always succeeds. The error must keep
  // its class on the way out, and the transport must see no call.
  HttpLLMClient client(
      gateway_route("https://cloud.example"), models(),
      []() -> std::string { throw core::llm::LLMTransientError("session renewal failed"); }, f.transport);
  EXPECT_THROW(run_coroutine(client.generate("s", "u")), core::llm::LLMTransientError);
  EXPECT_TRUE(f.transport->calls().empty());
}

TEST(HttpLLMClient, PromptsRepliesAndTokensNeverReachTheLog) {
  Fixture f([](const auto&) { return answer(200, completion("RISPOSTA-SEGRETA")); });
  // Capturing starts before the client is built, so events from its construction are searched too.
  testing::LogCapture logs;
  auto client = f.gateway();
  run_coroutine(client.generate("PROMPT-SISTEMA", "PROMPT-UTENTE"));
  for (const auto& e : logs.events()) {
    const std::string all = e.all_text();
    // The shared prefix finds both the system and the user prompt.
    EXPECT_EQ(all.find("PROMPT-"), std::string::npos);
    EXPECT_EQ(all.find("RISPOSTA-SEGRETA"), std::string::npos);
    EXPECT_EQ(all.find("session-token"), std::string::npos);
  }
}

}  // namespace
}  // namespace vokmar::llm
