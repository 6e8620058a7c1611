// The research actions on a contact through the real executable: the model and the web search
// are the gateway's, answered by the fake account service over HTTP (scripted answers, rate
// limits with and without a wait, server errors); the callers are an owner and members.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/drafts_seed.h"
#include "tests/integration/installation.h"
#include "tests/support/fake_http_server.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
using namespace drafts_seed;
using Reply = FakeHttpServer::Reply;

// Both rate-limit details begin with this text, and the tests append the rest: "Riprova tra 30
// secondi." when the provider sent Retry-After 30, "Riprova tra poco." when it sent none. The
// trailing space is part of the comparison.
constexpr const char* RATE_LIMITED = "Troppe richieste verso il servizio AI in questo momento. ";
// Looked for in the user message of a research request. It ends in a space because the person's
// label and, in brackets, the detail follow directly.
constexpr const char* IDENTITY_LINE = "IDENTITÀ CONFERMATA DALL'UTENTE — il prospect è SPECIFICAMENTE questa persona: ";

// Wraps one assistant message as the only choice of a chat completion, the envelope that the text
// and tool-call answers share.
std::string completion(const json::value& message) {
  return json::serialize(json::object{{"choices", json::array{json::object{{"message", message}}}}});
}
// The content is always a string, so a scripted answer that is itself JSON travels as JSON text
// inside the JSON body and is parsed a second time by the application.
Reply text_reply(const std::string& content) {
  return FakeHttpServer::json(200, completion(json::object{{"role", "assistant"}, {"content", content}}));
}
// A research answer is a tool call, not text: content is null and the arguments are serialized to
// a string, as the function-calling format wants them. The score of 77 is what the refresh test
// and the shared-contact test look for. No candidates are given, so a freshly researched contact
// has an empty list to choose from.
Reply research_reply(const std::string& summary = "Officina meccanica di Brescia.") {
  json::object args{{"company_summary", summary},
                    {"relevant_signals", json::array{"nuovo capannone"}},
                    {"sources", json::array{"https://rossi.example/"}},
                    {"reliability_score", 77},
                    {"reliability_flags", json::array{}},
                    {"inferred_facts", json::array{json::object{
                                           {"field", "work_city"}, {"value", "Brescia"}, {"confidence", 0.8}, {"source", "website"}}}}};
  json::object call{{"id", "call_1"},
                    {"type", "function"},
                    {"function", {{"name", "save_research"}, {"arguments", json::serialize(args)}}}};
  return FakeHttpServer::json(
      200, completion(json::object{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array{call}}}));
}
// What a drafting call gets while drafting_mode is empty: the subject and body as JSON text in an
// ordinary assistant message.
Reply good_draft() {
  return text_reply(json::serialize(json::object{{"subject", "Una proposta per il vostro stabilimento di Brescia"},
                                                 {"body", "Buongiorno Mario,\n\nparola parola"}}));
}

// The gateway's model and search. Research calls (with tools), chat calls (their system prompt
// holds the research context), the offer judge (other research-purpose calls) and drafting calls
// are told apart; each kind answers its mode while one is set.
class Gateway {
 public:
  // The lock is held for the whole call, so a test that looks through with() sees a request either
  // fully recorded or not at all. The result is nullopt for a path that is neither the search nor
  // the chat completions, which leaves that request without an answer from here.
  std::optional<Reply> handle(const FakeHttpServer::Request& r) {
    std::lock_guard lock(mu_);
    if (r.path() == "/v1/ai/search") {
      ++search_calls;
      if (search_mode) return *search_mode;
      return FakeHttpServer::json(
          200, R"({"organic": [{"title": "Rossi Meccanica", "snippet": "Officina", "link": "https://rossi.example/", "position": 1}]})");
    }
    if (r.path() != "/v1/ai/chat/completions") return std::nullopt;
    const json::value body = json::parse(r.body);
    // Has to come first: the presence of tools is what separates a research call from the offer
    // judge, which is recognised further down by its purpose header alone. The body is recorded
    // before the mode is consulted, so calls scripted to fail are counted too.
    if (body.as_object().contains("tools")) {
      research_bodies.push_back(r.body);
      return research_mode ? *research_mode : research_reply();
    }
    // The kind of the remaining calls is read from the first message, taken to be the system
    // prompt. A body without messages makes at() throw here.
    const std::string system(body.at("messages").at(0).at("content").as_string());
    if (system.find("=== CONTESTO RICERCA ===") != std::string::npos) {
      chat_bodies.push_back(body);
      // Scripted chat answers are used up one per call, in the order they were queued. Once the
      // queue is empty the default "Ok" answer is served, so a test can queue a single failure and
      // have the next chat succeed.
      if (!chat_replies.empty()) {
        Reply next = chat_replies.front();
        chat_replies.pop_front();
        return next;
      }
      return text_reply(R"({"reply": "Ok", "correzione": false, "istruzione": ""})");
    }
    // Judge calls are answered but neither recorded nor counted, so they do not disturb the
    // differences that tests take on research_bodies.
    if (r.header("X-Vokmar-Purpose") == std::optional<std::string>("research"))
      return text_reply(R"({"score": 80, "verdict": "pertinente"})");
    ++drafting_calls;
    return drafting_mode ? *drafting_mode : good_draft();
  }
  // Clears the scripted behaviour only. The recorded bodies and the counters keep growing through
  // the whole suite, so a test must note a size before its action and compare against that, not
  // against zero.
  void reset() {
    std::lock_guard lock(mu_);
    search_mode.reset();
    research_mode.reset();
    drafting_mode.reset();
    chat_replies.clear();
  }
  // Runs f under the lock and returns its result by value, so a body picked out of a vector is a
  // copy that stays valid afterwards. The mutex is not recursive: f must not call handle(),
  // reset() or with(), nor wait for a request that this gateway answers, or it would block for
  // good.
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mu_);
    return f(*this);
  }

  // An empty mode means the default answer. A mode that is set serves every call of its kind until
  // it is assigned again or reset() runs, unlike chat_replies, whose entries serve once. These
  // fields are public but guarded by mu_, so tests reach them through with().
  std::optional<Reply> search_mode, research_mode, drafting_mode;
  std::deque<Reply> chat_replies;
  // Kept as raw text and parsed by the tests that look inside, while chat_bodies holds values
  // already parsed.
  std::vector<std::string> research_bodies;
  std::vector<json::value> chat_bodies;
  int search_calls = 0;
  int drafting_calls = 0;

 private:
  std::mutex mu_;
};

json::value body_of(const HttpResult& r) { return json::parse(r.body); }
std::string detail_of(const HttpResult& r) {
  const auto v = body_of(r);
  // A detail that is not a string, such as a structured list of errors, becomes a marker, so a
  // comparison fails with a readable message instead of an exception. A body with no detail at all
  // still throws.
  return v.at("detail").is_string() ? std::string(v.at("detail").as_string()) : "<not text>";
}
// Boost.JSON objects iterate in insertion order, so comparing this list checks the order of the
// keys in the answer as well as their names.
std::vector<std::string> keys_of(const json::object& o) {
  std::vector<std::string> out;
  for (const auto& kv : o) out.emplace_back(kv.key());
  return out;
}

// A stored research of the contact, under the key its company and name give now.
std::string put_research(const std::string& prospect, const std::string& key_of, const std::string& at,
                         const std::string& candidates = "[]") {
  // The key is borrowed from a research already stored for key_of, which makes the new row look
  // like a copy served to another contact of the same identity. If key_of has no research, the key
  // is empty and the row is shared with nobody.
  return db::session_scope([&](db::Session& s) {
    models::Research r;
    r.prospect_id = prospect;
    r.company_summary = "vecchia ricerca";
    r.reliability_score = 50;
    r.candidates = candidates;
    // The parsed instant is dereferenced unchecked, so the argument must be in the stored form,
    // like "2026-01-01 09:00:00.000000".
    r.generated_at = *core::parse_stored_instant(at);
    r.cache_key = s.scalar<std::string>("SELECT cache_key FROM research WHERE prospect_id = ? LIMIT 1", key_of)
                      .value_or("");
    s.insert(r);
    return r.id;
  });
}

// Lists ids in row order, so two snapshots can be compared directly: an equal list means that no
// record was added, deleted or replaced by one with another id.
std::vector<std::string> research_ids_of(const std::string& prospect) {
  return db::read_scope([&](db::Session& s) {
    std::vector<std::string> out;
    for (const auto& r : s.select<models::Research>("WHERE prospect_id = ? ORDER BY rowid", prospect)) out.push_back(r.id);
    return out;
  });
}
// Every column of every research row of the contact, as SQLite quotes them, in row order.
std::string research_rows_text(const std::string& prospect) {
  return db::read_scope([&](db::Session& s) {
    std::string columns;
    // The columns come from the schema, so one added later is compared without touching this
    // helper. For columns a and b the expression is quote("a") || '|' || quote("b"). quote()
    // matters for NULL: it gives the text NULL, whereas joining a bare NULL with || would turn the
    // whole row into NULL.
    for (const auto& name : s.column<std::string>("SELECT name FROM pragma_table_info('research')"))
      columns += (columns.empty() ? "" : " || '|' || ") + std::string("quote(\"") + name + "\")";
    std::string out;
    // The statement is put together at run time because the column list is. Only names from the
    // schema go into its text; the contact's id is still bound as a parameter.
    for (const auto& row : s.column<std::string>(
             db::Sql::assembled("SELECT " + columns + " FROM research WHERE prospect_id = ? ORDER BY rowid"), prospect))
      out += row + "\n";
    return out;
  });
}
// Counts over all contacts, since records of different contacts may share one key.
std::size_t research_under(const std::string& key) {
  return static_cast<std::size_t>(
      db::read_scope([&](db::Session& s) { return s.count<models::Research>("WHERE cache_key = ?", key); }));
}

// One installation and one gateway serve all the tests of the suite, and the database is not
// emptied between them. Each test therefore uses contact ids with a prefix of its own; reusing one
// would pick up another test's records.
class ResearchActionsRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gateway_ = new Gateway();
    inst_ = new Installation();
    ASSERT_TRUE(inst_->ready()) << inst_->app().out() << inst_->app().err();
    // The intercept reads the static pointer at each request and does not own the gateway, which
    // therefore has to outlive the installation's service.
    inst_->service().intercept = [](const FakeHttpServer::Request& r) { return gateway_->handle(r); };
    (void)inst_->service().server().requests();
    inst_->sign_in("acct-owner", "owner");
    // Three operators with one campaign each. Tests act as the owner by default and sign in as
    // acct-mem or acct-other, in the member role, to try contacts held by somebody else's
    // campaign.
    add_operator("op-owner", "acct-owner");
    add_operator("op-mem", "acct-mem");
    add_operator("op-other", "acct-other");
    add_campaign("c-own", "op-owner");
    add_campaign("c-mem", "op-mem");
    add_campaign("c-other", "op-other");
    db::session_scope([](db::Session& s) { s.insert(models::CompanyProfile{.id = "default", .company_name = "Ardesia"}); });
  }
  static void TearDownTestSuite() {
    // The installation goes first: its service still holds the intercept, which would dereference
    // the gateway if a request came in after the gateway was deleted.
    delete inst_;
    delete gateway_;
    inst_ = nullptr;
    gateway_ = nullptr;
  }
  // Runs before each test, so a mode or queued answer left by the previous one, even by one that
  // stopped at a failed ASSERT, does not leak into the next.
  void SetUp() override { gateway_->reset(); }
  // The session is shared too. Signing the owner in again lets each test start as the owner,
  // whoever it ended as.
  void TearDown() override { become("acct-owner", "owner"); }

  // The logout is expected to answer 200, so somebody must be signed in when this is called;
  // SetUpTestSuite and TearDown see to that.
  static void become(const std::string& account, const std::optional<std::string>& role) {
    EXPECT_EQ(inst_->call("POST", "/api/auth/logout").status, 200u);
    inst_->sign_in(account, role);
  }
  static HttpResult call(const std::string& method, const std::string& path, const std::string& body = {}) {
    return inst_->call(method, "/api/prospects" + path, body);
  }
  // A stored research of a new contact of campaign `campaign`, researched through the route.
  static std::string researched(const std::string& prospect, const std::string& campaign = "c-own") {
    // The gateway must be in its default research mode and the owner signed in, who can research
    // contacts of any operator's campaign. The status is checked with EXPECT because ASSERT needs
    // a function returning void; on failure the id comes back empty.
    add_prospect(prospect, campaign);
    auto r = call("POST", "/" + prospect + "/research/refresh");
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.status == 200u ? std::string(body_of(r).at("research_id").as_string()) : std::string();
  }
  // Waits until the campaign's pipeline run is over, waking on the application's output: the
  // runner's last line comes in the same turn of the event loop as the run's end, so the status
  // read after it says so. False when no such line came within a minute.
  static bool pipeline_ended(const std::string& campaign) {
    // The predicate looks through all the output so far, so it suits a campaign that runs once in
    // the suite: an earlier run's closing line would satisfy it at once.
    const bool logged = inst_->app().wait_for_out([&](const std::string& out) {
      return !lines_with(out, {"pipeline.runner.done", campaign}).empty();
    });
    const auto r = inst_->call("GET", "/api/campaigns/" + campaign + "/pipeline/status");
    return logged && r.status == 200 && body_of(r).at("running") == false;
  }
  // value() throws when the record is gone, so the key must be read before a refresh deletes its
  // record.
  static std::string key_of(const std::string& research_id) {
    return db::read_scope([&](db::Session& s) { return s.get<models::Research>(research_id).value().cache_key; });
  }

  // Plain pointers, created and deleted by the suite's set-up and tear-down, because a static
  // function cannot reach a member of a single test.
  static Installation* inst_;
  static Gateway* gateway_;
};
Installation* ResearchActionsRoutes::inst_ = nullptr;
Gateway* ResearchActionsRoutes::gateway_ = nullptr;

// --- refresh ---

TEST_F(ResearchActionsRoutes, RefreshOfAContactNeverResearched) {
  add_prospect("rn-p", "c-own");
  auto r = call("POST", "/rn-p/research/refresh");
  ASSERT_EQ(r.status, 200u) << r.body;
  const json::object out = body_of(r).as_object();
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"research_id", "reliability_score", "old_research_deleted", "generated_at"}));
  // Nothing was stored under the contact's key beforehand, so nothing is counted as deleted, and
  // the one record left is the one the answer names.
  EXPECT_EQ(out.at("old_research_deleted"), 0);
  EXPECT_EQ(out.at("reliability_score"), 77);
  EXPECT_TRUE(std::string(out.at("generated_at").as_string()).ends_with("+00:00"));
  EXPECT_EQ(research_ids_of("rn-p"), std::vector<std::string>{std::string(out.at("research_id").as_string())});
}

TEST_F(ResearchActionsRoutes, RefreshCountsAndDeletesTheSharedIdentitysClone) {
  const std::string first = researched("rs-a");
  // A second contact of the same company and name: served a copy of the stored research.
  db::session_scope([](db::Session& s) {
    // Name and company are those add_prospect gives rs-a, so both contacts stand for one identity
    // although their ids and addresses differ.
    s.insert(models::Prospect{.id = "rs-b", .campaign_id = "c-own", .full_name = "Mario Rossi rs-a",
                              .email = "other@rossi.example", .company_name = "Rossi Meccanica rs-a", .category = "x"});
  });
  put_research("rs-b", "rs-a", "2026-01-01 09:00:00.000000");
  // Read while the first record still exists; the refresh below deletes it.
  const std::string key = key_of(first);
  ASSERT_EQ(research_under(key), 2u);

  auto r = call("POST", "/rs-a/research/refresh");
  ASSERT_EQ(r.status, 200u) << r.body;
  // Two records lay under the key, the contact's own and the copy held by rs-b. Both go and one
  // new record is stored, so the key counts 1 and rs-b is left with no research at all.
  EXPECT_EQ(body_of(r).at("old_research_deleted"), 2);
  EXPECT_EQ(research_under(key), 1u);
  EXPECT_TRUE(research_ids_of("rs-b").empty());

  // At once again: exactly the record just stored goes.
  auto again = call("POST", "/rs-a/research/refresh");
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(body_of(again).at("old_research_deleted"), 1);
}

TEST_F(ResearchActionsRoutes, RefreshOfARenamedContactLeavesTheOldKeysRecords) {
  const std::string old = researched("rr-p");
  // The company is part of what the cache key is made from, so the next refresh works under a
  // different key. The old record is not found there: 0 deleted, two records for the contact, and
  // the view shows the new one.
  db::session_scope([](db::Session& s) { s.execute("UPDATE prospect SET company_name = 'Nuova Srl' WHERE id = 'rr-p'"); });
  auto r = call("POST", "/rr-p/research/refresh");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(body_of(r).at("old_research_deleted"), 0);
  EXPECT_EQ(research_ids_of("rr-p").size(), 2u);
  auto view = call("GET", "/rr-p/research");
  EXPECT_EQ(body_of(view).at("research").at("id"), body_of(r).at("research_id"));
  // The old record can still be read here only because the refresh left it in place; the differing
  // keys are what explains the 0 above.
  EXPECT_NE(key_of(old), key_of(std::string(body_of(r).at("research_id").as_string())));
}

TEST_F(ResearchActionsRoutes, AFailedRefreshLeavesEveryRecordAndAnswersItsError) {
  researched("rf-a");
  db::session_scope([](db::Session& s) {
    s.insert(models::Prospect{.id = "rf-b", .campaign_id = "c-own", .full_name = "Mario Rossi rf-a",
                              .email = "b@rossi.example", .company_name = "Rossi Meccanica rf-a", .category = "x"});
  });
  put_research("rf-b", "rf-a", "2026-01-01 09:00:00.000000");
  // Snapshots of both holders of the shared key. A refresh may delete the old records only once a
  // new research has been obtained, so each failure below has to leave both lists as they are.
  const auto own = research_ids_of("rf-a");
  const auto clone = research_ids_of("rf-b");
  // Imitates a provider that repeats the prompt, personal data included, in its error message. The
  // operator gets a fixed text instead, and the log is searched for the opening words at the end.
  constexpr const char* ECHOED = "prompt rejected: Mario Rossi rf-a, Rossi Meccanica rf-a";
  struct Case {
    const char* name;
    std::optional<Reply> search, model;
    unsigned status;
    std::string detail;  // empty: the host's internal error
  } cases[] = {
      {"search server error", FakeHttpServer::json(500, "{}"), std::nullopt, 500, ""},
      {"search rate limit", FakeHttpServer::json(429, "{}", {{"Retry-After", "1"}}), std::nullopt, 500, ""},
      {"model server error", std::nullopt, FakeHttpServer::json(500, R"({"error": {"message": "giù"}})"), 503,
       "Il servizio AI è momentaneamente non disponibile o sovraccarico. Riprova tra qualche minuto."},
      {"model refuses the prompt", std::nullopt,
       FakeHttpServer::json(400, json::serialize(json::object{{"error", {{"message", ECHOED}}}})), 400,
       "Il servizio AI ha rifiutato la richiesta. Riprova o contatta l'assistenza."},
      {"model answers no JSON", std::nullopt, FakeHttpServer::json(200, "not json"), 502,
       "Errore dal provider LLM: Model answer is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both modes are assigned in every round, nullopt included: that is what removes the previous
    // case's failure, since reset() runs only between tests.
    gateway_->with([&](Gateway& g) {
      g.search_mode = c.search;
      g.research_mode = c.model;
      return 0;
    });
    auto r = call("POST", "/rf-a/research/refresh");
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(detail_of(r), c.detail);
    }
    EXPECT_EQ(research_ids_of("rf-a"), own);
    EXPECT_EQ(research_ids_of("rf-b"), clone);
  }
  // What the provider said, which echoes the prompt, is in no line of the log.
  EXPECT_EQ(inst_->app().out().find("prompt rejected"), std::string::npos);
  EXPECT_EQ(inst_->app().err().find("prompt rejected"), std::string::npos);
}

TEST_F(ResearchActionsRoutes, RefreshRefusals) {
  add_prospect("rx-p", "c-own");
  // The owner, who may see every contact, is told that it does not exist. A member gets 404 with
  // another text for a contact that exists in somebody else's campaign, and no research is started
  // for it.
  EXPECT_EQ(detail_of(call("POST", "/nope/research/refresh")), "Prospect non trovato");
  become("acct-mem", "member");
  auto r = call("POST", "/rx-p/research/refresh");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(detail_of(r), "Contatto non trovato");
  EXPECT_TRUE(research_ids_of("rx-p").empty());
}

// --- choice among homonyms ---

constexpr const char* THREE = R"([{"label": "Mario Rossi", "detail": "Brescia, meccanica", "linkedin_url": ""}, )"
                              R"({"label": "Mario Rossi", "detail": "Roma, avvocato", "linkedin_url": "", "score": 3}, )"
                              R"({"label": "M. Rossi", "detail": "Torino", "linkedin_url": "https://it.linkedin.com/in/mr"}])";

TEST_F(ResearchActionsRoutes, ChoiceOfAStoredCandidate) {
  const std::string first = researched("ch-p");
  // The scripted research finds no homonyms, so the candidates are written straight into the
  // stored record.
  db::session_scope([&](db::Session& s) {
    s.execute("UPDATE research SET candidates = ? WHERE id = ?", std::string(THREE), first);
  });
  // The number of research requests so far is also the index at which the one caused by the choice
  // will be recorded.
  const std::size_t bodies = gateway_->with([](Gateway& g) { return g.research_bodies.size(); });
  // The index counts from zero, so 2 is the third entry, "M. Rossi" with the detail "Torino"; the
  // model is then told "M. Rossi (Torino)".
  auto r = call("POST", "/ch-p/research/select-candidate", R"({"index": 2})");
  ASSERT_EQ(r.status, 200u) << r.body;
  const json::object out = body_of(r).as_object();
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"research", "regenerated_draft_id", "regenerate_error"}));
  // The new record takes over the whole list of the one it replaces, down to the extra score key
  // of the second entry, so the operator can still change the choice afterwards.
  EXPECT_EQ(out.at("research").at("candidates"), json::parse(THREE));
  EXPECT_EQ(out.at("research").at("selected_candidate"), 2);
  EXPECT_EQ(out.at("regenerated_draft_id"), nullptr);
  EXPECT_EQ(research_ids_of("ch-p"), std::vector<std::string>{std::string(out.at("research").at("id").as_string())});
  // at() throws if the choice sent no research request, which fails the test instead of reading an
  // older body.
  const std::string sent = gateway_->with([&](Gateway& g) { return g.research_bodies.at(bodies); });
  const std::string user(json::parse(sent).at("messages").at(1).at("content").as_string());
  EXPECT_NE(user.find(std::string(IDENTITY_LINE) + "M. Rossi (Torino). Analizza SOLO lei"), std::string::npos) << user;
}

TEST_F(ResearchActionsRoutes, ManualChoiceTellsTheModelTheOperatorsProfile) {
  researched("cm-p");
  const std::size_t bodies = gateway_->with([](Gateway& g) { return g.research_bodies.size(); });
  // A manual label wins over the index: the stored list is empty, so index 0 alone would be
  // refused, yet here the choice succeeds and 0 is recorded. The label is trimmed before it
  // reaches the prompt, where a fixed text stands in place of the candidate's detail.
  auto r = call("POST", "/cm-p/research/select-candidate", R"({"index": 0, "manual_label": "  Mario Rossi, Brescia  "})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(body_of(r).at("research").at("selected_candidate"), 0);
  const std::string sent = gateway_->with([&](Gateway& g) { return g.research_bodies.at(bodies); });
  const std::string user(json::parse(sent).at("messages").at(1).at("content").as_string());
  EXPECT_NE(user.find(std::string(IDENTITY_LINE) + "Mario Rossi, Brescia (Profilo indicato dall'operatore)."),
            std::string::npos)
      << user;
}

TEST_F(ResearchActionsRoutes, ChoiceRefusalsChangeNothing) {
  const std::string first = researched("cx-p");
  add_prospect("cx-none", "c-own");
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    unsigned status;
    std::string detail;
  } cases[] = {
      {"no body", "/cx-p/research/select-candidate", "", 422, ""},
      {"index past the list", "/cx-p/research/select-candidate", R"({"index": 0})", 400,
       "Indica un candidato valido o una descrizione manuale del profilo"},
      {"defaults", "/cx-p/research/select-candidate", "{}", 400,
       "Indica un candidato valido o una descrizione manuale del profilo"},
      {"blank label", "/cx-p/research/select-candidate", R"({"manual_label": "   "})", 400,
       "Indica un candidato valido o una descrizione manuale del profilo"},
      {"no contact", "/nope/research/select-candidate", R"({"manual_label": "x"})", 404, "Prospect non trovato"},
      {"no research", "/cx-none/research/select-candidate", R"({"manual_label": "x"})", 404,
       "Nessuna ricerca per questo prospect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(detail_of(r), c.detail);
    }
  }
  // The id is still that of the first research, so no refusal got as far as replacing it.
  EXPECT_EQ(research_ids_of("cx-p"), std::vector<std::string>{first});
}

TEST_F(ResearchActionsRoutes, ChoiceRegeneratesTheNamedDraft) {
  researched("cr-p");
  add_draft("cr-d", "cr-p", "c-own");
  // The cases share one contact, and each successful choice replaces its research. A problem with
  // the draft does not undo that: the answer is still 200, with the reason in regenerate_error. An
  // empty draft_id counts as none given, so both fields are null.
  struct Case {
    const char* name;
    std::string draft;
    bool regenerated;
    std::optional<std::string> error;
  } cases[] = {
      {"a pending draft", "cr-d", true, std::nullopt},
      {"a sent draft", "cr-sent", false, "Draft cr-sent già inviato"},
      {"no such draft", "nope", false, "Draft nope not found"},
      {"empty id", "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.draft == "cr-sent") add_draft("cr-sent", "cr-p", "c-own", "sent");
    auto r = call("POST", "/cr-p/research/select-candidate",
                  json::serialize(json::object{{"manual_label", "Mario Rossi"}, {"draft_id", c.draft}}));
    ASSERT_EQ(r.status, 200u) << r.body;
    const json::object out = body_of(r).as_object();
    EXPECT_EQ(out.at("regenerated_draft_id").is_string(), c.regenerated);
    EXPECT_EQ(out.at("regenerate_error"), c.error ? json::value(*c.error) : json::value(nullptr));
    if (c.regenerated) {
      // Regenerating leaves exactly one audit row, naming the operator who chose, and the old
      // draft ends up rejected; the answer carries the id of the draft that replaces it.
      const auto rows = audit_rows(c.draft);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(*rows[0].actor_user_id, "op-owner");
      EXPECT_EQ(draft_status(c.draft), "rejected");
    }
  }
}

TEST_F(ResearchActionsRoutes, ModelRateLimitDuringTheRegenerationKeepsTheNewResearch) {
  const std::string old = researched("cl-p");
  add_draft("cl-d", "cl-p", "c-own");
  struct Case {
    const char* name;
    Reply reply;
    std::string detail;
  } cases[] = {
      {"with a wait", FakeHttpServer::json(429, R"({"error": {"message": "no"}})", {{"Retry-After", "30"}}),
       std::string(RATE_LIMITED) + "Riprova tra 30 secondi."},
      {"without a wait", FakeHttpServer::json(429, R"({"error": {"message": "no"}})"),
       std::string(RATE_LIMITED) + "Riprova tra poco."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew in each round, because the previous case has already replaced the research.
    const auto before = research_ids_of("cl-p");
    // Only drafting is made to fail; the research before it still gets its default answer. So the
    // route answers 429 although a new research is already stored: one record, with an id other
    // than before.
    gateway_->with([&](Gateway& g) { return g.drafting_mode = c.reply; });
    auto r = call("POST", "/cl-p/research/select-candidate", R"({"manual_label": "Mario Rossi", "draft_id": "cl-d"})");
    EXPECT_EQ(r.status, 429u) << r.body;
    EXPECT_EQ(detail_of(r), c.detail);
    const auto after = research_ids_of("cl-p");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after, before);
    // The draft must still be pending after the failure, which also lets the second case use the
    // same draft.
    EXPECT_EQ(draft_status("cl-d"), "pending");
  }
}

TEST_F(ResearchActionsRoutes, ChoiceFailuresOfTheResearch) {
  const std::string first = researched("cf-p");
  struct Case {
    const char* name;
    std::optional<Reply> search, model;
    unsigned status;
    std::string detail;
  } cases[] = {
      {"search rate limit with a wait", FakeHttpServer::json(429, "{}", {{"Retry-After", "1"}}), std::nullopt, 429,
       std::string(RATE_LIMITED) + "Riprova tra 1 secondi."},
      {"search rate limit without a wait", FakeHttpServer::json(429, "{}"), std::nullopt, 429,
       std::string(RATE_LIMITED) + "Riprova tra poco."},
      {"model server error", std::nullopt, FakeHttpServer::json(500, R"({"error": {"message": "giù"}})"), 503,
       "Il servizio AI è momentaneamente non disponibile o sovraccarico. Riprova tra qualche minuto."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_->with([&](Gateway& g) {
      g.search_mode = c.search;
      g.research_mode = c.model;
      return 0;
    });
    auto r = call("POST", "/cf-p/research/select-candidate", R"({"manual_label": "Mario Rossi"})");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(detail_of(r), c.detail);
    // The first record survives each failure: the old research is replaced only by one that was
    // really obtained.
    EXPECT_EQ(research_ids_of("cf-p"), std::vector<std::string>{first});
  }
  EXPECT_NE(inst_->app().out().find("research.select_candidate.llm_error"), std::string::npos);
}

TEST_F(ResearchActionsRoutes, MembersReachOnlyTheirOwnContactsAndDrafts) {
  researched("ca-mine", "c-mem");
  researched("ca-theirs", "c-other");
  researched("ca-x", "c-other");
  add_draft("ca-d", "ca-theirs", "c-other");
  add_link("c-mem", "ca-theirs", "new");  // now also the member's contact, but not his draft
  become("acct-mem", "member");
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    std::string detail;
  } cases[] = {
      {"contact of another operator", "/ca-x/research/select-candidate", R"({"manual_label": "x"})",
       "Contatto non trovato"},
      {"contact another operator's campaign also holds", "/ca-theirs/research/select-candidate",
       R"({"manual_label": "x"})", "Contatto non trovato"},
      {"draft of another operator's campaign", "/ca-mine/research/select-candidate",
       R"({"manual_label": "x", "draft_id": "ca-d"})", "Bozza non trovata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("POST", c.path, c.body);
    EXPECT_EQ(r.status, 404u) << r.body;
    EXPECT_EQ(detail_of(r), c.detail);
  }
  EXPECT_EQ(research_ids_of("ca-theirs").size(), 1u);
  // The same rule seen from the other side: the second member cannot touch the first one's
  // contact.
  become("acct-other", "member");
  auto r = call("POST", "/ca-mine/research/select-candidate", R"({"manual_label": "x"})");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(detail_of(r), "Contatto non trovato");
}

// --- view and edit ---

TEST_F(ResearchActionsRoutes, ViewAndEdit) {
  add_prospect("ve-none", "c-own");
  EXPECT_EQ(body_of(call("GET", "/ve-none/research")), json::parse(R"({"research": null})"));
  EXPECT_EQ(detail_of(call("GET", "/nope/research")), "Prospect non trovato");
  auto none = call("PATCH", "/ve-none/research", "{}");
  EXPECT_EQ(none.status, 404u);
  EXPECT_EQ(detail_of(none), "Nessuna ricerca per questo prospect");
  // For the owner, PATCH gives one text both for a contact without research and for a contact that
  // does not exist, whereas GET tells the two apart.
  EXPECT_EQ(detail_of(call("PATCH", "/nope/research", "{}")), "Nessuna ricerca per questo prospect");

  add_prospect("ve-p", "c-own");
  // Two records a day apart: the view and the edits must work on the one with the later
  // generated_at.
  add_research("ve-p", "2026-01-01 09:00:00.000000", "più vecchia");
  const std::string current = add_research("ve-p", "2026-01-02 09:00:00.000000", "attuale");
  // Plants stored values that do not parse. The view has to survive them: an unreadable list is
  // shown as empty, and of the candidates only the objects are kept, so A, 3, "x", B comes out as
  // A and B.
  db::session_scope([&](db::Session& s) {
    s.execute("UPDATE research SET sources = 'non json', reliability_flags = '{rotto', company_website = 'https://w.example', "
              "candidates = '[{\"label\": \"A\"}, 3, \"x\", {\"label\": \"B\"}]' WHERE id = ?",
              current);
  });
  const json::object view = body_of(call("GET", "/ve-p/research")).at("research").as_object();
  EXPECT_EQ(keys_of(view), (std::vector<std::string>{"id", "prospect_id", "company_summary", "company_website",
                                                     "inferred_role", "linkedin_url", "relevant_signals", "sources",
                                                     "reliability_score", "interest_score", "reliability_flags",
                                                     "candidates", "selected_candidate", "generated_at", "model"}));
  EXPECT_EQ(view.at("id"), json::value(current));
  EXPECT_EQ(view.at("sources"), json::array());
  EXPECT_EQ(view.at("reliability_flags"), json::array());
  EXPECT_EQ(view.at("candidates"), json::parse(R"([{"label": "A"}, {"label": "B"}])"));
  EXPECT_EQ(view.at("generated_at"), "2026-01-02T09:00:00+00:00");

  // An edit with no fields is accepted and must give back exactly the view read before.
  auto unchanged = call("PATCH", "/ve-p/research", "{}");
  ASSERT_EQ(unchanged.status, 200u) << unchanged.body;
  EXPECT_EQ(body_of(unchanged).at("research"), json::value(view));

  // Values are stored as sent: the empty website stays an empty string and the spaces around the
  // link are kept. The generation time does not move, since an edit is not a new research.
  auto edited = call("PATCH", "/ve-p/research",
                     R"({"relevant_signals": ["Caffè", "x"], "company_website": "", "inferred_role": null, "linkedin_url": " l "})");
  ASSERT_EQ(edited.status, 200u) << edited.body;
  const json::value after = body_of(edited).at("research");
  EXPECT_EQ(after.at("company_website"), "");
  EXPECT_EQ(after.at("linkedin_url"), " l ");
  EXPECT_EQ(after.at("relevant_signals"), json::parse(R"(["Caffè", "x"])"));
  EXPECT_EQ(after.at("generated_at"), view.at("generated_at"));
  const auto stored = db::read_scope([&](db::Session& s) { return s.get<models::Research>(current).value(); });
  EXPECT_EQ(stored.relevant_signals, "[\"Caff\xc3\xa8\", \"x\"]");
  EXPECT_EQ(call("PATCH", "/ve-p/research", R"({"relevant_signals": [1]})").status, 422u);
  // An empty list is a valid edit and is stored as "[]", while a list holding a number is refused
  // with 422 before it.
  EXPECT_EQ(call("PATCH", "/ve-p/research", R"({"relevant_signals": []})").status, 200u);
  EXPECT_EQ(db::read_scope([&](db::Session& s) { return s.get<models::Research>(current).value(); }).relevant_signals,
            "[]");

  become("acct-mem", "member");
  // Whether the contact is missing or merely somebody else's, a member who tries to edit gets the
  // same answer. Reading is open to him.
  EXPECT_EQ(detail_of(call("PATCH", "/nope/research", "{}")), "Contatto non trovato");
  EXPECT_EQ(detail_of(call("PATCH", "/ve-p/research", "{}")), "Contatto non trovato");
  EXPECT_EQ(call("GET", "/ve-p/research").status, 200u);
}

// --- chat ---

TEST_F(ResearchActionsRoutes, ChatAnswersAndCountsOnlyAnsweredMessages) {
  add_prospect("cc-p", "c-own");
  add_research("cc-p", "2026-01-01 09:00:00.000000", "Officina");
  add_prospect("cc-none", "c-own");
  const std::string ask = R"({"messages": [{"role": "user", "content": "Che ruolo ha?"}]})";
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    std::optional<Reply> reply;  // none: the model is not called
    unsigned status;
    std::string detail;
    std::int64_t remaining;
  } cases[] = {
      {"message without content", "/cc-p/research/chat", R"({"messages": [{"role": "user"}]})", std::nullopt, 422, "", 0},
      {"empty conversation", "/cc-p/research/chat", R"({"messages": []})", std::nullopt, 400,
       "Nessun messaggio nella conversazione.", 0},
      {"no contact", "/nope/research/chat", ask, std::nullopt, 404, "Prospect non trovato", 0},
      {"no research", "/cc-none/research/chat", ask, std::nullopt, 400, "Nessuna ricerca disponibile per questo contatto.",
       0},
      {"correction", "/cc-p/research/chat", ask,
       text_reply(R"({"reply": "Rigenero.", "correzione": true, "istruzione": "Ruolo: CTO"})"), 200, "", 9},
      {"rate limit with a wait", "/cc-p/research/chat", ask,
       FakeHttpServer::json(429, R"({"error": {"message": "no"}})", {{"Retry-After", "20"}}), 429,
       std::string(RATE_LIMITED) + "Riprova tra 20 secondi.", 0},
      {"rate limit without a wait", "/cc-p/research/chat", ask, FakeHttpServer::json(429, R"({"error": {}})"), 429,
       std::string(RATE_LIMITED) + "Riprova tra poco.", 0},
      {"server error", "/cc-p/research/chat", ask, FakeHttpServer::json(500, R"({"error": {"message": "giù"}})"), 503,
       "Il servizio AI è momentaneamente non disponibile o sovraccarico. Riprova tra qualche minuto.", 0},
      {"prose", "/cc-p/research/chat", ask, text_reply("  Non risulta dalla ricerca. "), 200, "", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t calls = gateway_->with([&](Gateway& g) {
      // Queued only when the model is expected to be called. An answer queued for a refused
      // request would stay in the queue and be served to the next case.
      if (c.reply) g.chat_replies.push_back(*c.reply);
      return g.chat_bodies.size();
    });
    auto r = call("POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(detail_of(r), c.detail);
    }
    if (c.status == 200u) {
      EXPECT_EQ(body_of(r).at("remaining"), c.remaining);
    }
    // Shows that refusals happen before the model is reached: the number of chat requests grows by
    // one only in the cases that script an answer.
    EXPECT_EQ(gateway_->with([](Gateway& g) { return g.chat_bodies.size(); }), calls + (c.reply ? 1u : 0u));
  }
  // The last request recorded is that of the prose case. The conversation travels as one user
  // message, each turn prefixed with its speaker, and closes with the name whose turn it is to
  // answer.
  const json::value last = gateway_->with([](Gateway& g) { return g.chat_bodies.back(); });
  EXPECT_EQ(last.at("max_tokens"), 600);
  EXPECT_EQ(last.at("reasoning_effort"), "low");
  EXPECT_EQ(last.at("messages").at(1).at("content"), "Operatore: Che ruolo ha?\n\nVokmar:");
  EXPECT_NE(inst_->app().out().find("research_chat.llm_error"), std::string::npos);
}

// The model client gives up after its own deadline (a minute): 504, and nothing counted.
TEST_F(ResearchActionsRoutes, ChatModelTimeOutIsNotCounted) {
  add_prospect("ct-p", "c-own");
  add_research("ct-p", "2026-01-01 09:00:00.000000", "Officina");
  Reply silent;
  silent.never_answer = true;
  gateway_->with([&](Gateway& g) {
    g.chat_replies.push_back(silent);
    return 0;
  });
  auto r = call("POST", "/ct-p/research/chat", R"({"messages": [{"role": "user", "content": "Fonti?"}]})");
  EXPECT_EQ(r.status, 504u) << r.body;
  // No usage row may remain, not even one with a count of zero.
  const auto rows = db::read_scope(
      [](db::Session& s) { return s.count<models::ResearchChatUsage>("WHERE prospect_id = 'ct-p'"); });
  EXPECT_EQ(rows, 0);
}

TEST_F(ResearchActionsRoutes, ChatCapRefusesWithoutCallingTheModel) {
  add_prospect("cp-p", "c-own");
  add_research("cp-p", "2026-01-01 09:00:00.000000", "Officina");
  const std::string ask = R"({"messages": [{"role": "user", "content": "Fonti?"}]})";
  // This chat makes the usage row exist; without it the UPDATE below would match nothing.
  auto first = call("POST", "/cp-p/research/chat", ask);
  ASSERT_EQ(first.status, 200u) << first.body;
  // Stands in for eight more chats. The next one is then the tenth, the last allowed, and answers
  // with 0 remaining; the one after it is refused with 429 and the model sees no further request.
  db::session_scope([](db::Session& s) { s.execute("UPDATE research_chat_usage SET count = 9 WHERE prospect_id = 'cp-p'"); });
  auto last = call("POST", "/cp-p/research/chat", ask);
  ASSERT_EQ(last.status, 200u) << last.body;
  EXPECT_EQ(body_of(last), json::parse(R"({"answer": "Ok", "regenerate": false, "feedback": "", "remaining": 0})"));
  const std::size_t calls = gateway_->with([](Gateway& g) { return g.chat_bodies.size(); });
  auto refused = call("POST", "/cp-p/research/chat", ask);
  EXPECT_EQ(refused.status, 429u);
  EXPECT_EQ(detail_of(refused), "Limite di 10 messaggi al giorno per questo contatto raggiunto.");
  EXPECT_EQ(gateway_->with([](Gateway& g) { return g.chat_bodies.size(); }), calls);

  become("acct-mem", "member");
  // The conversation is empty on purpose: the owner would get 400 for it, so the 404 shows that
  // the right to the contact is checked before the messages.
  auto member = call("POST", "/cp-p/research/chat", R"({"messages": []})");
  EXPECT_EQ(member.status, 404u);
  EXPECT_EQ(detail_of(member), "Contatto non trovato");
}

TEST_F(ResearchActionsRoutes, ConcurrentChatsStopAtTheCap) {
  add_prospect("cz-p", "c-own");
  add_research("cz-p", "2026-01-01 09:00:00.000000", "Officina");
  constexpr int kChats = 25;
  // A slow model: every chat is in flight before the first answer comes back.
  gateway_->with([&](Gateway& g) {
    // The delay keeps the model's answers back while the other chats arrive. If a message were
    // counted only once answered, all 25 would find the allowance untouched and go through, so the
    // slot has to be taken before the model is called.
    Reply slow = text_reply(R"({"reply": "Ok", "correzione": false, "istruzione": ""})");
    slow.delay = std::chrono::milliseconds(1500);
    // One slow answer is queued for each chat, though only ten should be used; the others are
    // dropped by the next reset().
    for (int i = 0; i < kChats; ++i) g.chat_replies.push_back(slow);
    return 0;
  });
  const std::size_t calls_before = gateway_->with([](Gateway& g) { return g.chat_bodies.size(); });
  std::vector<std::future<HttpResult>> running;
  // The async policy gives each request a thread of its own; with the default policy they could be
  // deferred and run one after another inside get().
  for (int i = 0; i < kChats; ++i)
    running.push_back(std::async(std::launch::async, [] {
      return call("POST", "/cz-p/research/chat", R"({"messages": [{"role": "user", "content": "Ciao"}]})");
    }));
  int answered = 0;
  std::vector<std::int64_t> remaining;
  for (auto& f : running) {
    const HttpResult r = f.get();
    if (r.status == 200u) {
      ++answered;
      remaining.push_back(body_of(r).at("remaining").as_int64());
    } else {
      // Every chat must end in one of two ways, an answer or the cap's refusal; an error caused by
      // the chats competing for the usage row would show up here.
      EXPECT_EQ(r.status, 429u) << r.body;
    }
  }
  EXPECT_EQ(answered, 10);
  // The 15 refused chats did not cost a call to the model.
  EXPECT_EQ(gateway_->with([](Gateway& g) { return g.chat_bodies.size(); }) - calls_before, 10u);
  std::sort(remaining.begin(), remaining.end());
  // Answers come back in no fixed order, hence the sort. Ten different values from 0 to 9 show
  // that each chat took a slot of its own; a lost update would show as a repeated value.
  EXPECT_EQ(remaining, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const auto rows = db::read_scope(
      [](db::Session& s) { return s.select<models::ResearchChatUsage>("WHERE prospect_id = 'cz-p'"); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count, 10);
}

TEST_F(ResearchActionsRoutes, AFailedChatGivesItsSlotBack) {
  add_prospect("cg-p", "c-own");
  add_research("cg-p", "2026-01-01 09:00:00.000000", "Officina");
  const std::string ask = R"({"messages": [{"role": "user", "content": "Fonti?"}]})";
  ASSERT_EQ(call("POST", "/cg-p/research/chat", ask).status, 200u);
  gateway_->with([&](Gateway& g) {
    g.chat_replies.push_back(FakeHttpServer::json(500, R"({"error": {"message": "giù"}})"));
    return 0;
  });
  EXPECT_EQ(call("POST", "/cg-p/research/chat", ask).status, 503u);
  auto next = call("POST", "/cg-p/research/chat", ask);
  ASSERT_EQ(next.status, 200u) << next.body;
  // The first chat leaves 9, the failed one gives back what it took, and this one leaves 8. Had
  // the failure been counted, it would be 7.
  EXPECT_EQ(body_of(next).at("remaining"), 8);
}

// --- a colleague's contact ---

// The contacts are one pool: a member may link a colleague's contact to his own campaign, read
// it and unlink it, but changing it would change what the colleague's campaign sends.
TEST_F(ResearchActionsRoutes, AMemberWhoLinksAColleaguesContactCannotChangeIt) {
  researched("to-p", "c-other");
  add_link("c-other", "to-p", "drafted");
  // The whole contact is kept, to be compared at the end with what the refused edits and the
  // pipeline run have left.
  const auto before = db::read_scope([](db::Session& s) { return s.get<models::Prospect>("to-p").value(); });
  const auto research_before = research_ids_of("to-p");
  become("acct-mem", "member");
  // Refused already before the link exists; the cases after the link show that linking does not
  // open the way to changing.
  EXPECT_EQ(call("PATCH", "/to-p", R"({"email": "attacker@evil.example"})").status, 404u);
  ASSERT_EQ(call("POST", "/to-p/campaigns/c-mem").status, 201u);
  EXPECT_EQ(call("GET", "/to-p").status, 200u);
  struct Case {
    const char* method;
    std::string path;
    std::string body;
  } cases[] = {
      {"PATCH", "/to-p", R"({"email": "attacker@evil.example"})"},
      {"PATCH", "/to-p", R"({"full_name": "Altro Nome"})"},
      {"PATCH", "/to-p", R"({"company_name": "Altra Srl"})"},
      {"PATCH", "/to-p", R"({"role_from_excel": "CEO"})"},
      {"PATCH", "/to-p", R"({"category": "altra"})"},
      {"PATCH", "/to-p", R"({"email_language_override": "en"})"},
      {"PATCH", "/to-p", "{}"},
      {"PATCH", "/to-p/research", R"({"company_summary": "riscritta"})"},
      {"POST", "/to-p/research/refresh", ""},
      {"POST", "/to-p/research/select-candidate", R"({"manual_label": "Altra persona"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 404u) << r.body;
    EXPECT_EQ(detail_of(r), "Contatto non trovato");
  }
  // Nor through his own pipeline: the run drafts from the colleague's research and leaves it as
  // it is, though that research is past its freshness (a research would run anew) and the model
  // would now answer another one.
  db::session_scope([](db::Session& s) {
    // The snapshot of the rows is taken after this change, so the old date is part of what must
    // stay the same.
    s.execute("UPDATE research SET generated_at = '2020-01-01 09:00:00.000000' WHERE prospect_id = 'to-p'");
  });
  const std::string rows_before = research_rows_text("to-p");
  // Under one lock, sets an answer with a recognisable summary and notes the number of research
  // requests. If the run did research the contact, both the count and the stored text would give
  // it away.
  const std::size_t research_calls = gateway_->with([](Gateway& g) {
    g.research_mode = research_reply("Ricerca riscritta dalla pipeline del collega.");
    return g.research_bodies.size();
  });
  auto start = inst_->call("POST", "/api/campaigns/c-mem/pipeline/start", R"({"prospect_ids": ["to-p"]})");
  ASSERT_EQ(start.status, 200u) << start.body;
  // The run works in the background after the start is answered, so the comparisons below mean
  // something only once it has ended.
  ASSERT_TRUE(pipeline_ended("c-mem"));
  EXPECT_EQ(call("DELETE", "/to-p/campaigns/c-mem").status, 204u);
  EXPECT_EQ(research_rows_text("to-p"), rows_before);
  EXPECT_EQ(gateway_->with([](Gateway& g) { return g.research_bodies.size(); }), research_calls);
  const auto drafts = db::read_scope([](db::Session& s) {
    return s.select<models::Draft>("WHERE prospect_id = 'to-p' AND campaign_id = 'c-mem'");
  });
  // The run did do its work: without this, a run that skipped the contact altogether would pass
  // the unchanged checks too.
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].reliability_score, 77);  // the colleague's research
  EXPECT_EQ(occurrences(inst_->app().out(), "pipeline.research.shared_contact"), 1u);
  // The contact itself is compared as well, the detected language included, because a run could
  // write there without touching the research. The unchanged updated_at covers columns that are
  // not compared one by one.
  const auto after = db::read_scope([](db::Session& s) { return s.get<models::Prospect>("to-p").value(); });
  EXPECT_EQ(after.detected_language, before.detected_language);
  EXPECT_EQ(after.detected_language_confidence, before.detected_language_confidence);
  EXPECT_EQ(*after.email, *before.email);
  EXPECT_EQ(*after.full_name, *before.full_name);
  EXPECT_EQ(after.updated_at, before.updated_at);
  EXPECT_EQ(research_ids_of("to-p"), research_before);
  const std::string research_id = research_before.front();
  const auto research = db::read_scope([&](db::Session& s) { return s.get<models::Research>(research_id).value(); });
  EXPECT_EQ(*research.company_summary, "Officina meccanica di Brescia.");
}

}  // namespace
}  // namespace vokmar::testing
