// The writing-style routes of the real executable: their checks in order with their texts, the
// sample cap under concurrent adds, the guide, the background analysis against a fake model, and
// a member kept to his own operator.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/integration/app_process.h"
#include "tests/integration/installation.h"
#include "tests/support/fake_http_server.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/humanize.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
using vokmar::testing::FORM_CONTENT_TYPE;
using vokmar::testing::FormPartFields;
using vokmar::testing::http_upload;
using vokmar::testing::multipart_body;

// These texts are compared whole with the "detail" field of the answers, accents included, so any
// change of wording on the server has to be made here too. CAP spells out the limit of 10, which
// the tests below also rely on when they seed 9 or 10 rows.
constexpr const char* USER_ID_REQUIRED = "Parametro user_id obbligatorio";
constexpr const char* EMPTY_BODY = "Il campo body non può essere vuoto";
constexpr const char* CAP = "Massimo 10 campioni per operatore. Elimina uno prima di aggiungerne altri.";
constexpr const char* SAMPLE_NOT_FOUND = "Campione non trovato";
constexpr const char* USER_NOT_FOUND = "Utente non trovato";

// Wraps `content` as the assistant message of a single choice, the shape of a chat completion.
// Serializing through boost::json escapes quotes and line breaks in `content`, so a reply such as
// "  TONO: asciutto\n" reaches the server with its white space intact and trimming can be tested.
std::string completion(const std::string& content) {
  return json::serialize(json::object{
      {"choices", json::array{json::object{{"message", {{"role", "assistant"}, {"content", content}}}}}}});
}

// The fake model: answers `reply`, holding each answer while the gate is closed.
class Model {
 public:
  // The handler uses the mutex, the condition variable, the flag and the reply, so `server_` is
  // declared after them: members are built in order of declaration and destroyed in reverse, which
  // means a request can't meet a member that isn't there yet or is already gone.
  Model()
      : server_([this](const FakeHttpServer::Request&) {
          std::unique_lock lock(mu_);
          // Waiting releases `mu_`, so open(), close() and reply() can still be called from the
          // test while a request is held here.
          cv_.wait(lock, [this] { return open_; });
          // The reply is read after the gate has opened, so a held request gets the reply set
          // last, not the one in force when it arrived.
          return reply_;
        }) {}
  // Opens the gate before the members are destroyed. A handler still waiting on `cv_` would
  // otherwise never wake, and a condition variable must not be destroyed with a waiter that hasn't
  // been notified.
  ~Model() { open(); }
  std::string base_url() const { return server_.base_url() + "/v1"; }
  void close() {
    std::lock_guard lock(mu_);
    // No notification is needed, since waiters look only for the gate to open. Requests already
    // answered are unaffected; closing holds the ones that reach the wait afterwards.
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    // Several requests may be held at once, so all of them are woken, not just one.
    cv_.notify_all();
  }
  void reply(FakeHttpServer::Reply r) {
    std::lock_guard lock(mu_);
    reply_ = std::move(r);
  }
  // The count runs from the construction of the server and is not reset between tests. A test that
  // follows other analyses takes the number beforehand and compares the difference.
  std::size_t calls() const { return server_.requests().size(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  FakeHttpServer::Reply reply_ = FakeHttpServer::json(200, completion("TONO: diretto"));
  FakeHttpServer server_;
};

std::map<std::string, std::optional<std::string>> model_env(const Model& m) {
  return {{"LLM_PROVIDER_URL", m.base_url()}, {"LLM_PROVIDER_API_KEY", "sk-test"}};
}

// Writes the row straight to the database, past the routes, so an Installation has to be up first,
// as it is for each caller here. `account` ties the operator to a sign-in account; left out, the
// operator belongs to none.
void add_user(const std::string& id, const std::optional<std::string>& account = std::nullopt) {
  db::session_scope([&](db::Session& s) {
    models::User u;
    u.id = id;
    u.full_name = id;
    u.email = id + "@example.com";
    u.zarn_account_id = account;
    s.insert(u);
  });
}

// Inserts directly, so neither the cap nor the existence of the user is checked. That lets a test
// start from a full set, or give samples to an id with no user row. Bodies run from "mail 0" to
// "mail n-1".
void add_samples(const std::string& user, int n) {
  db::session_scope([&](db::Session& s) {
    for (int i = 0; i < n; ++i) {
      models::StyleSample x;
      x.user_id = user;
      x.body = "mail " + std::to_string(i);
      s.insert(x);
    }
  });
}

// Counts the rows in the table rather than asking the list route, so a refusal is checked by what
// was really stored and not by what the server says about itself.
std::int64_t stored_samples(const std::string& user) {
  return db::read_scope([&](db::Session& s) { return s.count<models::StyleSample>("WHERE user_id = ?", user); });
}

// Whether the server's output holds the end line of at least `nth` analyses of `user` ("started"
// is no end).
bool analyses_ended(const AppProcess& app, const std::string& user, std::size_t nth,
                    std::chrono::seconds timeout = std::chrono::seconds(60)) {
  // The predicate is given the output as a whole and counts afresh each time, so no state is
  // carried between calls. `nth` therefore counts from the start of the process: to wait for an
  // operator's second analysis, pass 2.
  return app.wait_for_out(
      [&](const std::string& out) {
        std::size_t ended = 0;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
          // The operator is matched as a substring of the line. Ids used with this helper must not
          // be contained in one another, or the end of one analysis would count for both.
          if (line.find(user) == std::string::npos) continue;
          for (const char* end : {"style.analyze.background.done", "style.analyze.background.error",
                                  "style.analyze.background.llm_error", "style.analyze.background.exception"})
            if (line.find(end) != std::string::npos) ++ended;
        }
        return ended >= nth;
      },
      timeout);
}

class StyleRoutesTest : public ::testing::Test {
 protected:
  // One server process and one database serve the whole suite, which is why the tests use operator
  // ids of their own: rows left by one test would otherwise change the counts of another. The
  // model comes first because its address goes into the environment the executable is started
  // with.
  static void SetUpTestSuite() {
    model_ = new Model();
    inst_ = new Installation(model_env(*model_));
    ASSERT_TRUE(inst_->ready()) << inst_->app().out();
    inst_->sign_in("acct-owner", "owner");
  }
  // The installation goes before the model, the reverse of the set-up, so the model's address
  // stays served for as long as the executable may call it. The pointers are cleared so that
  // nothing is left pointing to a deleted object.
  static void TearDownTestSuite() {
    delete inst_;
    delete model_;
    inst_ = nullptr;
    model_ = nullptr;
  }
  // The model is shared, so a reply set by one test would leak into the next. Only the reply is
  // restored: a test that closes the gate has to open it again itself.
  void SetUp() override { model_->reply(FakeHttpServer::json(200, completion("TONO: diretto"))); }

  static HttpResult call(const std::string& method, const std::string& target, const std::string& body = {}) {
    return inst_->call(method, target, body);
  }
  // A wrong status is recorded without stopping the test, and the body is parsed all the same. An
  // empty body gives a null value, since json::parse would throw on it.
  static json::value ok(const HttpResult& r, unsigned status = 200) {
    EXPECT_EQ(r.status, status) << r.body;
    return r.body.empty() ? json::value() : json::parse(r.body);
  }
  // Goes through the route, unlike add_samples, so the cap and the trimming apply. It expects 201
  // and returns the new id for a later DELETE.
  static std::string add(const std::string& user, const std::string& subject, const std::string& body) {
    json::object req{{"user_id", user}, {"subject", subject}, {"body", body}};
    return json::value_to<std::string>(ok(call("POST", "/api/style-samples", json::serialize(req)), 201).at("id"));
  }
  // The status once the user's `nth` analysis has ended (its last log line is written after the
  // status is set).
  static json::object settled_status(const std::string& user, std::size_t nth = 1) {
    EXPECT_TRUE(analyses_ended(inst_->app(), user, nth)) << inst_->app().out();
    return ok(call("GET", "/api/style-samples/analyze/status?user_id=" + user)).as_object();
  }

  static Model* model_;
  static Installation* inst_;
};
Model* StyleRoutesTest::model_ = nullptr;
Installation* StyleRoutesTest::inst_ = nullptr;

// One request and its expected answer. `name` is shown by SCOPED_TRACE when a case fails. `target`
// and `detail` are strings because some are put together at run time, such as the path holding a
// sample's id.
struct CheckCase {
  const char* name;
  const char* method;
  std::string target;
  std::string body;
  unsigned status;
  std::string detail;  // empty: a validation answer (a list)
};

// Order is shown by requests that break two rules at once: the text that comes back tells which
// check ran first. With user_id "" and body " " the answer is about user_id; a blank body for the
// full "op-full" is answered with EMPTY_BODY, not with the cap.
TEST_F(StyleRoutesTest, ChecksComeInTheirOrderWithTheirTexts) {
  add_user("op-checks");
  add_user("op-two");
  // "op-full" gets samples but no user row: adding as owner does not ask for one, whereas the
  // summary and the start of an analysis do.
  add_samples("op-full", 10);
  add_samples("op-two", 2);
  add_samples("ghost-many", 3);  // samples, but no user row
  // The 2 in the text is the number of samples given to "op-two" above; the two have to change
  // together.
  const std::string too_few = "Servono almeno 3 campioni per avviare l'analisi (hai: 2)";
  const CheckCase cases[] = {
      {"list_without_user_id", "GET", "/api/style-samples", "", 422, ""},
      {"list_empty_user_id", "GET", "/api/style-samples?user_id=", "", 400, USER_ID_REQUIRED},
      {"add_not_an_object", "POST", "/api/style-samples", "[]", 422, ""},
      {"add_without_body", "POST", "/api/style-samples", R"({"user_id": "op-checks"})", 422, ""},
      {"add_subject_not_text", "POST", "/api/style-samples", R"({"user_id": "x", "subject": 1, "body": "b"})", 422,
       ""},
      {"add_empty_user_before_blank_body", "POST", "/api/style-samples", R"({"user_id": "", "body": " "})", 400,
       USER_ID_REQUIRED},
      {"add_blank_body", "POST", "/api/style-samples", R"({"user_id": "op-full", "body": "\n\u00a0 "})", 400,
       EMPTY_BODY},
      {"add_over_the_cap", "POST", "/api/style-samples", R"({"user_id": "op-full", "body": "x"})", 400, CAP},
      {"remove_missing", "DELETE", "/api/style-samples/nope", "", 404, SAMPLE_NOT_FOUND},
      {"remove_summary_is_a_sample_id", "DELETE", "/api/style-samples/summary", "", 404, SAMPLE_NOT_FOUND},
      {"get_summary_without_user_id", "GET", "/api/style-samples/summary", "", 422, ""},
      {"get_summary_empty_user_id", "GET", "/api/style-samples/summary?user_id=", "", 400, USER_ID_REQUIRED},
      {"get_summary_blank_user_is_no_user", "GET", "/api/style-samples/summary?user_id=%20%20", "", 404,
       USER_NOT_FOUND},
      {"put_summary_without_summary", "PUT", "/api/style-samples/summary", R"({"user_id": "op-checks"})", 422, ""},
      {"put_summary_empty_user_id", "PUT", "/api/style-samples/summary", R"({"user_id": "", "summary": "x"})", 400,
       USER_ID_REQUIRED},
      {"put_summary_no_user", "PUT", "/api/style-samples/summary", R"({"user_id": "ghost", "summary": "x"})", 404,
       USER_NOT_FOUND},
      {"start_without_user_id", "POST", "/api/style-samples/analyze", "", 422, ""},
      {"start_empty_user_id", "POST", "/api/style-samples/analyze?user_id=", "", 400, USER_ID_REQUIRED},
      {"start_two_samples", "POST", "/api/style-samples/analyze?user_id=op-two", "", 400, too_few},
      {"start_blank_user_is_no_user", "POST", "/api/style-samples/analyze?user_id=%20", "", 404, USER_NOT_FOUND},
      {"start_no_user_before_samples", "POST", "/api/style-samples/analyze?user_id=ghost", "", 404, USER_NOT_FOUND},
      {"start_no_user_with_samples", "POST", "/api/style-samples/analyze?user_id=ghost-many", "", 404,
       USER_NOT_FOUND},
      {"status_without_user_id", "GET", "/api/style-samples/analyze/status", "", 422, ""},
      {"status_empty_user_id", "GET", "/api/style-samples/analyze/status?user_id=", "", 400, USER_ID_REQUIRED},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = call(c.method, c.target, c.body);
    // Stops the test on a wrong status, because a successful answer need not have the "detail"
    // that the next line reads with at(), which throws when the key is absent.
    ASSERT_EQ(r.status, c.status) << r.body;
    const json::value detail = json::parse(r.body).at("detail");
    if (c.detail.empty())
      EXPECT_TRUE(detail.is_array()) << r.body;
    else
      EXPECT_EQ(detail, json::value(c.detail));
  }
  EXPECT_EQ(stored_samples("op-full"), 10);
  // A refused start leaves no trace: the status is still "idle" after the 400 for "op-two" and the
  // 404 for "ghost-many". The blank id gets "idle" as well, so for the owner this route doesn't
  // require a user row.
  EXPECT_EQ(ok(call("GET", "/api/style-samples/analyze/status?user_id=op-two")), json::parse(R"({"status":"idle"})"));
  EXPECT_EQ(ok(call("GET", "/api/style-samples/analyze/status?user_id=%20")), json::parse(R"({"status":"idle"})"));
  EXPECT_EQ(ok(call("GET", "/api/style-samples/analyze/status?user_id=ghost-many")), json::parse(R"({"status":"idle"})"));
  // Holds because no refused start reached the model. The counter belongs to the whole suite, so
  // this also needs that no test run earlier in it has started an analysis; this one is declared
  // first.
  EXPECT_EQ(model_->calls(), 0u);
}

TEST_F(StyleRoutesTest, SamplesAreListedOldestFirstAndRemovedOnce) {
  // An operator without samples, here even without a user row, gets an empty list and the two
  // limits, not a 404.
  const json::object empty = ok(call("GET", "/api/style-samples?user_id=op-list")).as_object();
  EXPECT_EQ(empty, json::parse(R"({"samples": [], "count": 0, "min_samples": 3, "max_samples": 10})"));

  const HttpResult added =
      call("POST", "/api/style-samples", R"({"user_id": "op-list", "subject": " Ciao\u00a0", "body": "\n Uno \n"})");
  const json::object answer = ok(added, 201).as_object();
  // The keys are gathered in a vector because comparing two JSON objects ignores their order. The
  // exact list also shows that the answer to an add does not send the body back.
  std::vector<std::string> keys;
  for (const auto& kv : answer) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "subject", "created_at"}));
  EXPECT_EQ(answer.at("subject"), "Ciao");
  EXPECT_TRUE(answer.at("created_at").as_string().ends_with("+00:00"));
  const std::string first = json::value_to<std::string>(answer.at("id"));
  const std::string second = add("op-list", "", "Due");
  // Leaves out the subject where the second sample sent it empty; both must be listed with "".
  ok(call("POST", "/api/style-samples", R"({"user_id": "op-list", "body": "Tre"})"), 201);

  const json::object list = ok(call("GET", "/api/style-samples?user_id=op-list")).as_object();
  EXPECT_EQ(list.at("count"), 3);
  std::vector<std::string> bodies, subjects;
  for (const auto& s : list.at("samples").as_array()) {
    bodies.push_back(json::value_to<std::string>(s.at("body")));
    subjects.push_back(json::value_to<std::string>(s.at("subject")));
    EXPECT_TRUE(s.at("created_at").as_string().ends_with("+00:00"));
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"Uno", "Due", "Tre"}));
  EXPECT_EQ(subjects, (std::vector<std::string>{"Ciao", "", ""}));

  // The same id twice: 204 for the removal, then 404 because the row is gone. The count below
  // drops from 3 to 2 and no further.
  EXPECT_EQ(call("DELETE", "/api/style-samples/" + second).status, 204u);
  const HttpResult again = call("DELETE", "/api/style-samples/" + second);
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(json::parse(again.body).at("detail"), SAMPLE_NOT_FOUND);
  EXPECT_EQ(stored_samples("op-list"), 2);
  EXPECT_NE(inst_->app().out().find("style.sample.removed"), std::string::npos);
}

TEST_F(StyleRoutesTest, AFullSetMakesRoomAfterARemoval) {
  // Nine rows leave one place. The tenth goes through the route so that its id is known and can be
  // removed to free the place again; the last add() then expects a 201.
  add_samples("op-cap", 9);
  const std::string tenth = add("op-cap", "", "decimo");
  HttpResult r = call("POST", "/api/style-samples", R"({"user_id": "op-cap", "body": "undicesimo"})");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(json::parse(r.body).at("detail"), CAP);
  EXPECT_EQ(ok(call("GET", "/api/style-samples?user_id=op-cap")).at("count"), 10);
  EXPECT_EQ(call("DELETE", "/api/style-samples/" + tenth).status, 204u);
  add("op-cap", "", "di nuovo");
}

TEST_F(StyleRoutesTest, TwentyConcurrentAddsNeverPassTheCap) {
  // With one place left, counting the rows and inserting must act as one step on the server. If
  // two requests could both count 9 before either inserted, both would be stored and the set would
  // reach 11 or more.
  add_samples("op-race", 9);
  std::atomic<int> created{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] {
      // The body is joined from pieces: for i = 7 it is {"user_id": "op-race", "body": "mail 7"}.
      HttpResult r = call("POST", "/api/style-samples",
                          R"({"user_id": "op-race", "body": "mail )" + std::to_string(i) + "\"}");
      if (r.status == 201)
        ++created;
      else if (r.status == 400 && json::parse(r.body).at("detail") == CAP)
        ++refused;
      else
        ++other;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 19);
  // Anything but a 201 or the cap's own 400 lands in `other`, so a request that failed for another
  // reason, say a busy database, isn't taken for a proper refusal.
  EXPECT_EQ(other, 0);
  EXPECT_EQ(stored_samples("op-race"), 10);
}

TEST_F(StyleRoutesTest, TheGuideIsWrittenTrimmedAndReadBack) {
  // The guide routes answer 404 for an id without a user row, so the operator has to exist, unlike
  // in the sample tests.
  add_user("op-guide");
  EXPECT_EQ(ok(call("GET", "/api/style-samples/summary?user_id=op-guide")), json::parse(R"({"summary": ""})"));
  EXPECT_EQ(ok(call("PUT", "/api/style-samples/summary", R"({"user_id": "op-guide", "summary": "\n TONO: caldo \u3000"})")),
            json::parse(R"({"summary": "TONO: caldo"})"));
  EXPECT_EQ(ok(call("GET", "/api/style-samples/summary?user_id=op-guide")),
            json::parse(R"({"summary": "TONO: caldo"})"));
  EXPECT_EQ(ok(call("PUT", "/api/style-samples/summary", R"({"user_id": "op-guide", "summary": "  \n"})")),
            json::parse(R"({"summary": ""})"));
  EXPECT_EQ(ok(call("GET", "/api/style-samples/summary?user_id=op-guide")), json::parse(R"({"summary": ""})"));
}

TEST_F(StyleRoutesTest, AnAnalysisRunsInTheBackgroundOncePerOperator) {
  add_user("op-run");
  add_samples("op-run", 3);
  model_->reply(FakeHttpServer::json(200, completion("  TONO: asciutto\n")));
  // The gate is closed before the first start, so the analysis can't finish early. With an open
  // gate it might be done before the second request came in, which would then begin a new analysis
  // and also answer "Analisi avviata".
  model_->close();
  const std::size_t before = model_->calls();

  // Two starts at once: one task.
  std::vector<json::value> answers(2);
  std::thread a([&] { answers[0] = ok(call("POST", "/api/style-samples/analyze?user_id=op-run")); });
  std::thread b([&] { answers[1] = ok(call("POST", "/api/style-samples/analyze?user_id=op-run")); });
  a.join();
  b.join();
  // Either thread may win, so the messages are compared without regard to order. A multiset keeps
  // duplicates, so two equal messages would fail the comparison.
  std::multiset<std::string> messages;
  for (const auto& v : answers) {
    EXPECT_EQ(v.at("status"), "running");
    messages.insert(json::value_to<std::string>(v.at("message")));
  }
  EXPECT_EQ(messages, (std::multiset<std::string>{"Analisi avviata", "Analisi già in corso"}));
  EXPECT_EQ(ok(call("GET", "/api/style-samples/analyze/status?user_id=op-run")),
            json::parse(R"({"status": "running"})"));
  EXPECT_EQ(ok(call("POST", "/api/style-samples/analyze?user_id=op-run")),
            json::parse(R"({"status": "running", "message": "Analisi già in corso"})"));

  model_->open();
  EXPECT_EQ(settled_status("op-run"), json::parse(R"({"status": "done"})"));
  // Three starts, one request to the model: the two that were told "già in corso" added none.
  EXPECT_EQ(model_->calls() - before, 1u);
  EXPECT_EQ(ok(call("GET", "/api/style-samples/summary?user_id=op-run")),
            json::parse(R"({"summary": "TONO: asciutto"})"));

  // A start after "done" is a new analysis.
  EXPECT_EQ(ok(call("POST", "/api/style-samples/analyze?user_id=op-run")).at("message"), "Analisi avviata");
  // Waits for the second end line. The first is still in the output, so waiting for one would
  // return at once, perhaps while the new analysis was still running.
  EXPECT_EQ(settled_status("op-run", 2), json::parse(R"({"status": "done"})"));
  EXPECT_EQ(model_->calls() - before, 2u);
}

// `reply` is what the fake model sends and `message` is what the status has to show for it.
struct FailureCase {
  const char* name;
  FakeHttpServer::Reply reply;
  std::string message;
};

TEST_F(StyleRoutesTest, FailedAnalysesEndInAnErrorStatus) {
  // Takes the expected text from the same function library the server's code has, fed with the
  // status and body that the fake model sends. The test checks that this text reaches the status,
  // not how it is worded.
  const auto humanized = [](long status, const std::string& body) {
    return core::llm::humanize_llm_error(core::llm::APIStatusError(core::llm::LLMRoute::direct, status, body)).second;
  };
  const std::string refused = R"({"error": {"message": "No auth credentials found", "code": 401}})";
  const FailureCase cases[] = {
      {"credentials_refused", FakeHttpServer::json(401, refused), humanized(401, refused)},
      {"no_choices", FakeHttpServer::json(200, R"({"id": "gen-1", "choices": []})"),
       "Model answer without usable choices"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = std::string("op-fail-") + c.name;
    add_user(user);
    // Gives the operator a guide beforehand, so that the last check of the loop can show that a
    // failed analysis leaves the earlier guide in place.
    db::session_scope([&](db::Session& s) {
      auto u = s.get<models::User>(user).value();
      u.writing_style_summary = "guida precedente";
      s.update(u);
    });
    add_samples(user, 3);
    model_->reply(c.reply);
    // The start itself answers 200 even though the model's reply is bad; the failure shows only in
    // the status once the background work has ended.
    ok(call("POST", "/api/style-samples/analyze?user_id=" + user));
    json::object expected{{"status", "error"}, {"message", c.message}};
    EXPECT_EQ(settled_status(user), expected);
    EXPECT_EQ(ok(call("GET", "/api/style-samples/summary?user_id=" + user)).at("summary"), "guida precedente");
  }
}

// The model never answers: the client's deadline ends the call, and the status shows the
// operator's text for a time-out. (Runs for the length of that deadline.)
TEST(StyleTimeoutTest, AModelTimeOutEndsInItsHumanisedText) {
  FakeHttpServer model([](const FakeHttpServer::Request&) {
    FakeHttpServer::Reply r;
    r.never_answer = true;
    return r;
  });
  // Uses an installation of its own, because the suite's is bound to a model that answers.
  Installation inst({{"LLM_PROVIDER_URL", model.base_url() + "/v1"}, {"LLM_PROVIDER_API_KEY", "sk-test"}});
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  inst.sign_in("acct-owner", "owner");
  add_user("op-slow");
  add_samples("op-slow", 3);
  ASSERT_EQ(inst.call("POST", "/api/style-samples/analyze?user_id=op-slow").status, 200u);
  // The end line can't appear before the client's deadline has passed, so this waits up to 120
  // seconds instead of the helper's default of 60.
  ASSERT_TRUE(analyses_ended(inst.app(), "op-slow", 1, std::chrono::seconds(120))) << inst.app().out();
  const json::value status = json::parse(inst.call("GET", "/api/style-samples/analyze/status?user_id=op-slow").body);
  const std::string text =
      core::llm::humanize_llm_error(core::llm::APITimeoutError("timed out", core::llm::LLMRoute::direct)).second;
  EXPECT_EQ(status, (json::object{{"status", "error"}, {"message", text}}));
  model.stop();
}

// --- upload ---

HttpResult upload(unsigned short port, const std::vector<FormPartFields>& parts) {
  // Takes the port, not the fixture, so that tests with their own Installation can use it too.
  return http_upload(port, "POST", "/api/style-samples/upload", {{"Content-Type", FORM_CONTENT_TYPE}},
                     multipart_body(parts));
}

TEST_F(StyleRoutesTest, UploadChecksComeInTheirOrderWithTheirTexts) {
  // Most cases upload for an operator who is already full. Any answer other than CAP thus proves
  // that its check comes before the cap; the last case passes the rest and meets the cap.
  add_samples("op-up-full", 10);
  const std::string too_large = "File troppo grande (massimo 2 MB).";
  const std::string no_text = "Nessun testo estraibile dalla mail. Carica un file .eml, .txt o .html.";
  struct UploadCase {
    const char* name;
    std::vector<FormPartFields> parts;
    unsigned status;
    std::string detail;  // empty: a validation answer (a list)
  };
  // Exactly 2 MiB, 2 * 1024 * 1024 = 2097152 bytes, though the text says "2 MB". `limit` itself
  // passes the size check and `limit + "a"` is the first size refused.
  const std::string limit(2097152, 'a');
  // The second field of a part is its file name. With std::nullopt the part is a plain form field,
  // so "file" sent that way counts as missing. The message with an empty text/plain part is
  // refused although its HTML part reads "ciao": the server does not fall back on it.
  const UploadCase cases[] = {
      {"no_user_id", {{"file", "a.txt", "", "testo"}}, 422, ""},
      {"no_file", {{"user_id", std::nullopt, "", "op-up"}}, 422, ""},
      {"file_without_name_is_no_file", {{"user_id", std::nullopt, "", "op-up"}, {"file", std::nullopt, "", "x"}}, 422,
       ""},
      {"empty_user_before_everything",
       {{"user_id", std::nullopt, "", ""}, {"file", "a.txt", "", ""}}, 400, USER_ID_REQUIRED},
      {"empty_user_before_size",
       {{"user_id", std::nullopt, "", ""}, {"file", "a.txt", "", limit + "a"}}, 400, USER_ID_REQUIRED},
      {"empty_file_before_the_cap",
       {{"user_id", std::nullopt, "", "op-up-full"}, {"file", "a.txt", "", ""}}, 400, "Il file è vuoto."},
      {"one_byte_over", {{"user_id", std::nullopt, "", "op-up-full"}, {"file", "a.txt", "", limit + "a"}}, 400,
       too_large},
      {"blank_text", {{"user_id", std::nullopt, "", "op-up-full"}, {"file", "a.txt", "", " \r\n\t\u00a0\n"}}, 400,
       no_text},
      {"empty_plain_part_of_a_message",
       {{"user_id", std::nullopt, "", "op-up-full"},
        {"file", "m.EML", "",
         "Subject: x\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
         "\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>ciao</p>\r\n--b--\r\n"}},
       400, no_text},
      {"over_the_sample_cap", {{"user_id", std::nullopt, "", "op-up-full"}, {"file", "a.txt", "", limit}}, 400, CAP},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = upload(inst_->port(), c.parts);
    ASSERT_EQ(r.status, c.status) << r.body;
    const json::value detail = json::parse(r.body).at("detail");
    if (c.detail.empty())
      EXPECT_TRUE(detail.is_array()) << r.body;
    else
      EXPECT_EQ(detail, json::value(c.detail));
  }
  EXPECT_EQ(stored_samples("op-up-full"), 10);
  EXPECT_EQ(stored_samples("op-up"), 0);
}

TEST_F(StyleRoutesTest, AFileOfExactlyTwoMebibytesIsStored) {
  // 2 spaces, 2097148 letters and 2 line feeds make 2097152 bytes. The size is judged before
  // trimming and the text stored after it, so the answer's body has 2097148 characters. The name
  // "nota" has no extension and is read as plain text.
  const std::string limit = "  " + std::string(2097152 - 4, 'a') + "\n\n";
  HttpResult r = upload(inst_->port(), {{"user_id", std::nullopt, "", "op-up-limit"}, {"file", "nota", "", limit}});
  // The answer may hold some two million characters, so only its start is printed on failure.
  ASSERT_EQ(r.status, 201u) << r.body.substr(0, 300);
  const json::object answer = json::parse(r.body).as_object();
  EXPECT_EQ(answer.at("subject"), "");
  EXPECT_EQ(answer.at("body").as_string().size(), 2097152u - 4);
  EXPECT_EQ(stored_samples("op-up-limit"), 1);
}

TEST_F(StyleRoutesTest, AnUploadedMessageIsStoredAsItsSubjectAndText) {
  // 199 + 1 + 50 = 250 characters, with the space as the 200th: the cut leaves it at the end, and
  // trimming afterwards gives 199. Trimming before the cut would leave 200 characters.
  const std::string subject = std::string(199, 's') + " " + std::string(50, 't');
  const std::string eml = "Subject: " + subject +
                          "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n\r\n  Buongiorno,\r\n"
                          "a presto\r\n\r\n";
  HttpResult r =
      upload(inst_->port(), {{"user_id", std::nullopt, "", "op-up-eml"}, {"file", "Proposta.Eml", "message/rfc822", eml}});
  ASSERT_EQ(r.status, 201u) << r.body;
  const json::object answer = json::parse(r.body).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : answer) keys.emplace_back(kv.key());
  // Unlike the answer to a JSON add, this one includes the body, since the client doesn't know
  // what text was taken from the file.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "subject", "body", "created_at"}));
  EXPECT_EQ(answer.at("subject"), json::value(std::string(199, 's')));  // cut to 200, then trimmed
  EXPECT_EQ(answer.at("body"), "Buongiorno,\r\na presto");
  EXPECT_TRUE(answer.at("created_at").as_string().ends_with("+00:00"));
  // Reads the first sample of the list, which is this one because the operator has no other yet;
  // the uploads below come after it.
  const json::object listed =
      ok(call("GET", "/api/style-samples?user_id=op-up-eml")).at("samples").as_array().at(0).as_object();
  EXPECT_EQ(listed.at("subject"), answer.at("subject"));
  EXPECT_EQ(listed.at("body"), answer.at("body"));

  // An HTML file is converted to text; a file sent with an empty name is read as plain text.
  r = upload(inst_->port(), {{"user_id", std::nullopt, "", "op-up-eml"}, {"file", "n.HTM", "", "<p>a</p><p>b</p>"}});
  ASSERT_EQ(r.status, 201u) << r.body;
  EXPECT_EQ(json::parse(r.body).at("body"), "a\n\n b");
  r = upload(inst_->port(), {{"user_id", std::nullopt, "", "op-up-eml"}, {"file", "", "", "<p>a</p>"}});
  ASSERT_EQ(r.status, 201u) << r.body;
  EXPECT_EQ(json::parse(r.body).at("body"), "<p>a</p>");
  std::size_t uploaded = 0, without_name = 0;
  std::istringstream lines(inst_->app().out());
  for (std::string line; std::getline(lines, line);)
    if (line.find("style.sample.uploaded") != std::string::npos && line.find("op-up-eml") != std::string::npos) {
      ++uploaded;
      // The comparison yields 0 or 1, so only lines with "None" raise the count. Of the three
      // uploads just the one with the empty file name may have it.
      without_name += line.find("None") != std::string::npos;  // filename null for the unnamed file
    }
  EXPECT_EQ(uploaded, 3u);
  EXPECT_EQ(without_name, 1u);
}

// The server refuses the file as soon as it is over the cap and stops reading the body: the answer
// comes while the client still has most of the upload to send. (What the client got to send
// is bounded by what the server read before answering plus the two sides' socket buffers, far
// below the body's 50 MB whatever the load; the server's peak memory is not a figure a busy
// machine leaves alone, and bytes taken from the socket are what the refusal is about.)
TEST_F(StyleRoutesTest, AFiftyMegabyteUploadIsRefusedWithoutBeingReadWhole) {
  const std::string body =
      multipart_body({{"user_id", std::nullopt, "", "op-up-big"}, {"file", "big.eml", "", std::string(50 * 1000 * 1000, 'x')}});
  // Filled by http_upload with the number of bytes it got to send. Being less than the whole body
  // is the proof that the refusal came early; the status alone would look the same had the server
  // read everything first.
  std::size_t sent = 0;
  HttpResult r = http_upload(inst_->port(), "POST", "/api/style-samples/upload", {{"Content-Type", FORM_CONTENT_TYPE}},
                             body, &sent);
  EXPECT_EQ(r.status, 400u) << r.body;
  EXPECT_EQ(json::parse(r.body).at("detail"), "File troppo grande (massimo 2 MB).");
  EXPECT_LT(sent, body.size());
  EXPECT_EQ(stored_samples("op-up-big"), 0);
  // The server goes on serving.
  EXPECT_EQ(http_get_status(inst_->port()), 200u);
}

// A member reaches only his own operator's samples and guide.
TEST(StyleMemberTest, AMemberReachesOnlyHisOwnOperator) {
  // Needs no model: the one start tried here is refused before any analysis.
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  add_user("op-mem", "acct-mem");
  // "op-other" exists and has the three samples an analysis needs, so the 404s below come from who
  // is asking and not from missing data.
  add_user("op-other");
  add_samples("op-other", 3);
  // Fetches a real sample id. The member gets the same 404 and text for it as for an id that
  // doesn't exist, so the answer doesn't reveal that the sample is there.
  const std::string theirs = db::read_scope([](db::Session& s) {
    return s.select<models::StyleSample>("WHERE user_id = ?", std::string("op-other")).at(0).id;
  });
  inst.sign_in("acct-mem", "member");

  const CheckCase refused[] = {
      {"list", "GET", "/api/style-samples?user_id=op-other", "", 404, USER_NOT_FOUND},
      {"add", "POST", "/api/style-samples", R"({"user_id": "op-other", "body": "x"})", 404, USER_NOT_FOUND},
      {"remove", "DELETE", "/api/style-samples/" + theirs, "", 404, SAMPLE_NOT_FOUND},
      {"get_summary", "GET", "/api/style-samples/summary?user_id=op-other", "", 404, USER_NOT_FOUND},
      {"put_summary", "PUT", "/api/style-samples/summary", R"({"user_id": "op-other", "summary": "x"})", 404,
       USER_NOT_FOUND},
      {"start", "POST", "/api/style-samples/analyze?user_id=op-other", "", 404, USER_NOT_FOUND},
      {"status", "GET", "/api/style-samples/analyze/status?user_id=op-other", "", 404, USER_NOT_FOUND},
  };
  {
    // Checked apart from the table because an upload needs a multipart body, which the cases'
    // plain call doesn't build.
    SCOPED_TRACE("upload");
    HttpResult r = upload(inst.port(), {{"user_id", std::nullopt, "", "op-other"}, {"file", "a.txt", "", "x"}});
    EXPECT_EQ(r.status, 404u) << r.body;
    EXPECT_EQ(json::parse(r.body).at("detail"), USER_NOT_FOUND);
  }
  for (const CheckCase& c : refused) {
    SCOPED_TRACE(c.name);
    HttpResult r = inst.call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(json::parse(r.body).at("detail"), json::value(c.detail));
  }
  // Still 3: the refused add and upload stored nothing, and the refused removal deleted nothing.
  EXPECT_EQ(stored_samples("op-other"), 3);

  // His own operator works.
  HttpResult mine = inst.call("POST", "/api/style-samples", R"({"user_id": "op-mem", "body": "mia"})");
  ASSERT_EQ(mine.status, 201u) << mine.body;
  EXPECT_EQ(inst.call("GET", "/api/style-samples?user_id=op-mem").status, 200u);
  EXPECT_EQ(inst.call("GET", "/api/style-samples/summary?user_id=op-mem").status, 200u);
  EXPECT_EQ(inst.call("GET", "/api/style-samples/analyze/status?user_id=op-mem").status, 200u);
  const std::string id = json::value_to<std::string>(json::parse(mine.body).at("id"));
  EXPECT_EQ(inst.call("DELETE", "/api/style-samples/" + id).status, 204u);
}

}  // namespace
}  // namespace vokmar::testing
