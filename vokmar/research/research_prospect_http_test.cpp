// One prospect's research end to end over real HTTP: the search client against a local
// search-service fake, the model client against a local chat-completions fake answering with
// tool calls and failures, and the research stored in a temporary database.
#include "vokmar/research/research_prospect.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_llm_client.h"
#include "tests/support/temp_database.h"
#include "vokmar/account/errors.h"
#include "vokmar/config/settings.h"
#include "vokmar/db/engine.h"
#include "vokmar/llm/chat_client.h"
#include "vokmar/search/search_service.h"

namespace vokmar::research {
namespace {

namespace json = boost::json;
using testing::FakeHttpServer;
using testing::run_coroutine;

// The reply depends on the query alone: one that holds the LinkedIn profile filter gets a personal
// profile, any other gets the company's site. The order in which the searches arrive therefore
// doesn't matter.
std::string organic_for(const std::string& query) {
  json::array items;
  if (query.find("site:linkedin.com/in") != std::string::npos)
    items.push_back(json::object{{"title", "Mario Rossi - CTO - Acme Srl | LinkedIn"},
                                 {"snippet", "CTO presso Acme Srl"},
                                 {"link", "https://it.linkedin.com/in/mario-rossi"},
                                 {"position", 1}});
  else
    items.push_back(json::object{
        {"title", "Acme Srl"}, {"snippet", "Viti e bulloni"}, {"link", "https://www.acme.it/"}, {"position", 1}});
  return json::serialize(json::object{{"organic", items}});
}

// The arguments are serialized on their own and sent as a string inside the reply, as the
// chat-completions format requires. They carry no LinkedIn address and no candidates, so whatever
// the tests find of these comes from the search results.
std::string tool_completion() {
  json::object args{{"company_summary", "Acme Srl produce viti a Milano."},
                    {"relevant_signals", json::array{"nuova sede"}},
                    {"sources", json::array{"https://www.acme.it/"}},
                    {"reliability_score", 75},
                    {"reliability_flags", json::array{}},
                    {"inferred_facts", json::array{json::object{{"field", "work_city"},
                                                                {"value", "Milano"},
                                                                {"confidence", 0.8},
                                                                {"source", "website"}}}}};
  json::object call{{"id", "call_1"},
                    {"type", "function"},
                    {"function", {{"name", "save_research"}, {"arguments", json::serialize(args)}}}};
  return json::serialize(json::object{
      {"choices", json::array{json::object{
                      {"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call}}}}}}}});
}

// Holds both fake servers, the temporary database and the queue of model replies. A test queues
// the replies it wants, stores the prospect and then calls research(), which builds real clients
// pointed at the local servers.
class ResearchOverHttp : public ::testing::Test {
 protected:
  ResearchOverHttp()
      : search_server_([](const FakeHttpServer::Request& r) {
          const auto body = json::parse(r.body).as_object();
          return FakeHttpServer::json(200, organic_for(std::string(body.at("q").as_string())));
        }),
        model_server_([this](const FakeHttpServer::Request&) { return next_model_reply(); }) {
    ::setenv("SERPER_API_KEY", "personal-key", 1);
    // The key must be in the environment before the settings are read again, as the search
    // requests are expected to carry it.
    clear_settings_cache();
  }
  ~ResearchOverHttp() override {
    ::unsetenv("SERPER_API_KEY");
    clear_settings_cache();
  }

  // Queued replies go out first, in order; once the queue is empty, each call gets the successful
  // tool answer. A test that queues nothing thus succeeds at the first call, and one that queues
  // three failures succeeds at the fourth.
  FakeHttpServer::Reply next_model_reply() {
    // The server's handler may run on another thread than the test.
    std::lock_guard lock(mu_);
    if (model_replies_.empty()) return FakeHttpServer::json(200, tool_completion());
    FakeHttpServer::Reply r = model_replies_.front();
    model_replies_.erase(model_replies_.begin());
    return r;
  }

  std::shared_ptr<search::SerperClient> search_client() {
    search::SerperClientOptions options;
    options.transport = std::make_shared<net::CurlTransport>(net::options_with_timeout(5));
    options.direct_url = search_server_.base_url() + "/search";
    // Retry waits of the search end at once, so a test that exhausts the attempts doesn't spend
    // real time.
    options.sleep = [](std::chrono::milliseconds) -> boost::asio::awaitable<void> { co_return; };
    return search::make_search_client(std::move(options));
  }
  // Two model names are given so that the test can tell which one a research request uses: it must
  // be the second.
  llm::HttpLLMClient model_client() {
    return llm::HttpLLMClient(
        llm::direct_route(model_server_.base_url() + "/v1", "sk-test", "", ""),
        [] { return llm::ModelNames{"gen", "research-model"}; }, [] { return std::string(); },
        llm::net_chat_transport(std::make_shared<net::CurlTransport>(net::options_with_timeout(5))));
  }

  models::Prospect prospect() {
    models::Prospect p;
    p.id = "p1";
    p.campaign_id = "c1";
    p.full_name = "Mario Rossi";
    p.email = "mario@acme.it";
    p.company_name = "Acme Srl";
    p.category = "cliente";
    // The row has to exist in the database, not just in memory: the research looks the prospect up
    // again before storing and throws ProspectGoneError if it is missing.
    db::session_scope([&](db::Session& s) { s.insert(p); });
    return p;
  }

  // The coroutine takes both clients by reference, so they live here until run_coroutine has
  // brought it to its end. A null `waits` discards the durations.
  models::Research research(const models::Prospect& p, std::vector<std::int64_t>* waits = nullptr) {
    auto search = search_client();
    auto llm = model_client();
    ResearchRequest request;
    // Explicit options keep the window independent of the settings in the environment.
    request.options = ResearchOptions{true, "12m"};
    request.sleep = [waits](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
      if (waits) waits->push_back(d.count());
      co_return;
    };
    return run_coroutine(research_prospect(p, nullptr, llm, *search, std::move(request)));
  }

  // The lock and the queue are declared before the servers, so they are destroyed after them and a
  // late request still finds them alive.
  std::mutex mu_;
  std::vector<FakeHttpServer::Reply> model_replies_;
  testing::TempDatabase db_;
  FakeHttpServer search_server_;
  FakeHttpServer model_server_;
};

// Follows one research from the prospect to the stored row, then repeats it to show that the row
// is served again.
TEST_F(ResearchOverHttp, SearchesCallsTheModelAndStores) {
  const auto p = prospect();
  const models::Research r = research(p);
  EXPECT_EQ(search_server_.requests().size(), 4u);
  for (const auto& req : search_server_.requests()) EXPECT_EQ(req.header("X-API-KEY"), "personal-key");
  // Stops the test here on a mismatch, since the next line indexes the first request.
  ASSERT_EQ(model_server_.requests().size(), 1u);
  const auto sent = json::parse(model_server_.requests()[0].body).as_object();
  EXPECT_EQ(sent.at("model"), "research-model");
  EXPECT_EQ(sent.at("max_tokens"), 8192);
  const std::string user(sent.at("messages").as_array().at(1).as_object().at("content").as_string());
  // The window "12m" reaches the model as its Italian label, "ultimi 12 mesi", in the user
  // message, which comes second after the system prompt.
  EXPECT_NE(user.find("FILTRI DI RICERCA ATTIVI:\n- CRONOLOGIA: privilegia le informazioni degli ultimi 12 mesi."),
            std::string::npos);
  // A window with a time filter adds a section of recent results to the search text.
  EXPECT_NE(user.find("=== Risultati RECENTI (ultimi 12 mesi): Acme Srl ==="), std::string::npos);
  EXPECT_EQ(r.reliability_score, 75);
  ASSERT_EQ(r.candidates_list().size(), 1u);
  // The model's answer names no profile, so this address was taken from the LinkedIn search hit.
  EXPECT_EQ(r.candidates_list()[0].at("linkedin_url"), "https://it.linkedin.com/in/mario-rossi");
  // A second call is served from the cache: nothing goes out.
  const models::Research again = research(p);
  // The same id shows that the stored row itself came back, not a clone or a new research.
  EXPECT_EQ(again.id, r.id);
  EXPECT_EQ(model_server_.requests().size(), 1u);
  EXPECT_EQ(search_server_.requests().size(), 4u);
}

TEST_F(ResearchOverHttp, ModelFailuresAreRetriedWithTheAnnouncedWait) {
  // Three kinds of failure in turn: a rate limit that announces its wait, a server error, and a
  // successful reply that holds text instead of the expected tool call.
  model_replies_ = {
      FakeHttpServer::json(429, R"({"error":{"message":"rate limited","metadata":{"retry_after_seconds":12}}})"),
      FakeHttpServer::json(503, R"({"error":{"message":"down"}})"),
      FakeHttpServer::json(200, R"({"choices":[{"message":{"role":"assistant","content":"testo"}}]})")};
  const auto p = prospect();
  std::vector<std::int64_t> waits;
  const models::Research r = research(p, &waits);
  // The three queued failures are followed by the default tool answer, which ends the retries.
  EXPECT_EQ(model_server_.requests().size(), 4u);
  EXPECT_EQ(waits, (std::vector<std::int64_t>{12000, 5000, 5000, 5000}));
  EXPECT_EQ(r.reliability_score, 75);
}

// The search is awaited before the prompt is built, so its error leaves the coroutine with the
// model not yet called and nothing written.
TEST_F(ResearchOverHttp, ExhaustedSearchFailsTheResearchBeforeTheModel) {
  search_server_.set_handler([](const FakeHttpServer::Request&) { return FakeHttpServer::json(429, "{}"); });
  const auto p = prospect();
  EXPECT_THROW(research(p), account::RateLimitedError);
  EXPECT_TRUE(model_server_.requests().empty());
  EXPECT_EQ(db::read_scope([](db::Session& s) { return s.count<models::Research>(); }), 0);
}

}  // namespace
}  // namespace vokmar::research
