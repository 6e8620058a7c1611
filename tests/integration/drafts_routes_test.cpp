// The review queue routes of the real executable (a packaged build on the AI gateway, whose chat
// completions a fake answers): the pending list per caller, the detail and history, the edit
// without a decision, the decisions with their audit rows, the refusals around a sent draft,
// concurrent decisions and regenerations, and the model's failures.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <set>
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

// The tests compare these texts with the whole `detail` of an answer, so a change of one accent or
// full stop in the server's wording fails them.
constexpr const char* OPERATOR_NOT_SYNCED = "Operatore non ancora sincronizzato: esci e accedi di nuovo.";
constexpr const char* ALREADY_SENT_TO_PROSPECT = "Mail già inviata a questo prospect per questa campagna";
// Ends in a space because the rate limit cases append the sentence about the wait, as in "... in
// questo momento. Riprova tra 30 secondi."
constexpr const char* RATE_LIMITED = "Troppe richieste verso il servizio AI in questo momento. ";

// Wraps `content` in the smallest chat completions answer the tests use: one choice holding one
// assistant message. `content` goes in as a string, so a JSON object passed here is escaped a
// second time by the outer serialization.
std::string completion(const std::string& content) {
  return json::serialize(json::object{
      {"choices", json::array{json::object{{"message", {{"role", "assistant"}, {"content", content}}}}}}});
}

// The draft is a JSON object inside the message text. It is serialized once on its own and again
// as part of the completion, so the reader must parse twice to reach `subject` and `body`.
Reply good_draft() {
  return FakeHttpServer::json(200, completion(json::serialize(json::object{
                                       {"subject", "Una proposta per il vostro stabilimento di Brescia"},
                                       {"body", "Buongiorno Mario,\n\nparola parola"}})));
}

// The gateway's chat completions, answered by the test. The offer-relevance judge (purpose
// "research") always gets a score; drafting calls get `drafting`, held while the gate is closed.
class GatewayModel {
 public:
  // Runs on the fake server's side of a request, while the test methods below run on the test's
  // threads. An empty optional means that the path is not the model's and leaves the request to
  // whoever called.
  std::optional<Reply> handle(const FakeHttpServer::Request& r) {
    if (r.path() != "/v1/ai/chat/completions") return std::nullopt;
    // Answered before the lock is taken, so a relevance call is neither recorded nor held. A
    // closed gate therefore stops drafting alone, and the counts in `wait_for_calls` hold drafting
    // calls only.
    if (r.header("X-Vokmar-Purpose") == std::optional<std::string>("research"))
      return FakeHttpServer::json(200, completion(R"({"score": 80, "verdict": "pertinente"})"));
    std::unique_lock lock(mu_);
    // Recorded and announced before the wait below. The other way round, `wait_for_calls` could
    // not see a call that is held at the gate, and a test that closes the gate would wait for its
    // full time limit.
    drafting_calls_.push_back(r);
    cv_.notify_all();
    // The wait releases `mu_`, so further calls can still be recorded, and the test can open the
    // gate or change the answer, while this one is held. It has no time limit: a closed gate must
    // be opened again or the request stays unanswered.
    cv_.wait(lock, [this] { return open_; });
    // Read after the wait, so a held call gets the answer in force when it is let go, not the one
    // in force when it arrived.
    return drafting_;
  }
  // Needs no notification: closing the gate cannot make a waiter's condition true. Calls that have
  // already passed the gate are not affected.
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // The answer stays in force for each later drafting call until it is replaced. `SetUp` puts the
  // good draft back before the next test.
  void answer(Reply r) {
    std::lock_guard lock(mu_);
    drafting_ = std::move(r);
  }
  // Returns a copy made under the lock, so a test can walk through it while the server's side goes
  // on adding calls.
  std::vector<FakeHttpServer::Request> drafting_calls() {
    std::lock_guard lock(mu_);
    return drafting_calls_;
  }
  // Waits until `n` drafting calls have arrived (false after the time limit).
  bool wait_for_calls(std::size_t n) {
    // `n` counts from the start of the suite, because the list is not cleared between tests. A
    // test that waits for one new call takes the size first and passes that size plus one.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return drafting_calls_.size() >= n; });
  }

 private:
  std::mutex mu_;
  // Shared by two kinds of waiter, calls held at the gate and tests waiting for a call. That is
  // why `notify_all` is used: a single wake-up could go to the waiter whose condition has not
  // changed.
  std::condition_variable cv_;
  bool open_ = true;
  Reply drafting_ = good_draft();
  // Guarded by `mu_`, like `open_` and `drafting_`. It grows over the whole suite, so tests
  // compare its size before and after an action instead of expecting a fixed number.
  std::vector<FakeHttpServer::Request> drafting_calls_;
};

json::value body_of(const HttpResult& r) { return json::parse(r.body); }
// Gives a placeholder when `detail` is there but is not a string, so the comparison in the test
// fails with a readable value. A body that is not JSON, or has no `detail`, throws instead.
std::string detail_of(const HttpResult& r) {
  const auto v = body_of(r);
  return v.at("detail").is_string() ? std::string(v.at("detail").as_string()) : "<not text>";
}
// A Boost.JSON object keeps its keys in the order they were read, so comparing this list checks
// the order of the fields in the answer as well as their names.
std::vector<std::string> keys_of(const json::object& o) {
  std::vector<std::string> out;
  for (const auto& kv : o) out.emplace_back(kv.key());
  return out;
}
std::vector<std::string> ids_of(const json::array& views) {
  std::vector<std::string> out;
  for (const auto& v : views) out.emplace_back(v.at("id").as_string());
  return out;
}

// One installation, one database and one fake model serve the whole suite, and rows stay behind
// after a test. Each test therefore gives its records a prefix of its own, such as "pl-" or "dt-",
// and must not count on empty tables.
class DraftsRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created before the installation because the interceptor set below reads `model_` on each
    // request it is given.
    model_ = new GatewayModel();
    inst_ = new Installation();
    ASSERT_TRUE(inst_->ready()) << inst_->app().out() << inst_->app().err();
    inst_->service().intercept = [](const FakeHttpServer::Request& r) { return model_->handle(r); };
    (void)inst_->service().server().requests();  // orders the change before the next request
    inst_->sign_in("acct-owner", "owner");
    // Each account gets the operator that campaigns name as their owner. "acct-nobody" is left out
    // on purpose: the refusal of a caller without a local operator depends on that gap.
    add_operator("op-owner", "acct-owner");
    add_operator("op-mem", "acct-mem");
    add_operator("op-other", "acct-other");
    db::session_scope([](db::Session& s) { s.insert(models::CompanyProfile{.id = "default", .company_name = "Ardesia"}); });
  }
  static void TearDownTestSuite() {
    // The installation goes first, since its interceptor dereferences `model_`. Deleting the model
    // first would leave a request that is still running with a dangling pointer.
    delete inst_;
    delete model_;
    inst_ = nullptr;
    model_ = nullptr;
  }
  // The model is shared, so a test that ends with a failure as its answer, as the rate limit and
  // provider error tests do, would otherwise pass that failure on to the next one.
  void SetUp() override {
    model_->open();
    model_->answer(good_draft());
  }
  // Restores the owner's session, because several tests end signed in as a member or as an account
  // without an operator, while most tests begin by assuming the owner.
  void TearDown() override { become("acct-owner", "owner"); }

  // Signs out and in again as that account: the server keeps a verified session for an hour.
  static void become(const std::string& account, const std::optional<std::string>& role) {
    // Expects a session to be open already. This holds from the suite's setup on, since each
    // sign-out here is followed at once by a sign-in.
    EXPECT_EQ(inst_->call("POST", "/api/auth/logout").status, 200u);
    inst_->sign_in(account, role);
  }

  // Paths are relative to the drafts routes: "/nope" becomes "/api/drafts/nope". The test of the
  // developer build has no fixture and spells out the full path.
  static HttpResult call(const std::string& method, const std::string& path, const std::string& body = {}) {
    return inst_->call(method, "/api/drafts" + path, body);
  }
  static json::array pending(const std::string& query = "") {
    auto r = call("GET", "/pending" + query);
    EXPECT_EQ(r.status, 200u) << r.body;
    return body_of(r).as_array();
  }

  static GatewayModel* model_;
  static Installation* inst_;
};
GatewayModel* DraftsRoutes::model_ = nullptr;
Installation* DraftsRoutes::inst_ = nullptr;

// Two drafts must stay out of every list: "pl-dm-approved" is not pending and "pl-dgone" has lost
// its prospect. "pl-dnone" has no campaign, so only an owner without a filter sees it. Its
// prospect belongs to "pl-cm", but the list does not count it there, unlike a member's history.
TEST_F(DraftsRoutes, PendingListIsScopedByCallerAndCampaign) {
  add_campaign("pl-cm", "op-mem");
  add_campaign("pl-co", "op-other");
  add_prospect("pl-pm", "pl-cm");
  add_prospect("pl-po", "pl-co");
  add_prospect("pl-gone", "pl-cm");
  add_draft("pl-dm", "pl-pm", "pl-cm");
  add_draft("pl-dm-approved", "pl-pm", "pl-cm", "approved", 2);
  add_draft("pl-do", "pl-po", "pl-co");
  add_draft("pl-dnone", "pl-pm", std::nullopt, "pending", 3);
  add_draft("pl-dgone", "pl-gone", "pl-cm");
  // The id equals the last part of the list's own path. The list must still be what GET /pending
  // answers; a detail object in its place would make `as_array` throw.
  add_draft("pending", "pl-po", "pl-co", "pending", 2);  // a draft whose id is "pending"
  // Deleted after its draft was added, which leaves a draft pointing at a prospect that no longer
  // exists.
  db::session_scope([](db::Session& s) { s.execute("DELETE FROM prospect WHERE id = 'pl-gone'"); });

  struct Case {
    const char* name;
    const char* role;
    std::string query;
    unsigned status;
    std::set<std::string> listed;  // of this test's drafts
  };
  const Case cases[] = {
      {"owner, every campaign", "owner", "", 200, {"pl-dm", "pl-do", "pl-dnone", "pending"}},
      {"owner, one campaign", "owner", "?campaign_id=pl-cm", 200, {"pl-dm"}},
      {"owner, empty campaign filters nothing", "owner", "?campaign_id=", 200, {"pl-dm", "pl-do", "pl-dnone", "pending"}},
      {"owner, unknown campaign", "owner", "?campaign_id=nope", 200, {}},
      {"member, own campaigns only", "member", "", 200, {"pl-dm"}},
      {"member, his campaign", "member", "?campaign_id=pl-cm", 200, {"pl-dm"}},
      {"member, another's campaign", "member", "?campaign_id=pl-co", 404, {}},
      {"member, empty campaign", "member", "?campaign_id=", 404, {}},
  };
  // Other tests leave pending drafts in the same database, so the answer is narrowed to this
  // test's ids before the comparison. The approved and the orphaned draft are in the set too: if
  // either were listed, the comparison would fail.
  const std::set<std::string> ours = {"pl-dm", "pl-dm-approved", "pl-do", "pl-dnone", "pl-dgone", "pending"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    become(std::string("acct-") + (std::string(c.role) == "member" ? "mem" : "owner"), c.role);
    auto r = call("GET", "/pending" + c.query);
    ASSERT_EQ(r.status, c.status) << r.body;
    // A member gets the same 404 for another operator's campaign as for an empty id. For an owner
    // an empty id is no filter, and an unknown one gives an empty list.
    if (c.status == 404) {
      EXPECT_EQ(detail_of(r), "Campagna non trovata");
      continue;
    }
    std::set<std::string> listed;
    // Kept in a named value for the length of the loop. Iterating over `body_of(r).as_array()`
    // directly would leave a dangling reference once the temporary is gone.
    const json::value answer = body_of(r);
    for (const auto& e : answer.as_array()) {
      const auto& o = e.as_object();
      EXPECT_EQ(keys_of(o), (std::vector<std::string>{"draft", "prospect"}));
      // The list gives the stored record. `word_count` is computed for the detail, history and
      // edit views and is not part of that record.
      EXPECT_FALSE(o.at("draft").as_object().contains("word_count"));
      EXPECT_EQ(o.at("prospect").at("id"), o.at("draft").at("prospect_id"));
      const std::string id(o.at("draft").at("id").as_string());
      if (ours.contains(id)) listed.insert(id);
      if (id == "pl-dm") {
        // The records in their own JSON form, as the database holds them.
        EXPECT_EQ(o.at("draft"), json::value(models::to_json(stored_draft("pl-dm").value())));
        const auto prospect = db::read_scope([](db::Session& s) { return s.get<models::Prospect>("pl-pm"); });
        EXPECT_EQ(o.at("prospect"), json::value(models::to_json(prospect.value())));
      }
    }
    EXPECT_EQ(listed, c.listed);
  }
}

// The records go in out of order on purpose: iterations 1, 3, 2, the newer research first and the
// later attachment first. An answer that merely followed the order of insertion would fail the
// checks on history, research and attachments.
TEST_F(DraftsRoutes, DetailHoldsDraftProspectLatestResearchHistoryAndAttachments) {
  add_campaign("dt-c1", "op-owner");
  add_campaign("dt-c2", "op-owner");
  add_prospect("dt-p", "dt-c1");
  add_link("dt-c2", "dt-p", "drafted");
  add_draft("dt-d1", "dt-p", "dt-c1", "rejected", 1);
  add_draft("dt-d2", "dt-p", "dt-c2", "pending", 3);
  add_draft("dt-d3", "dt-p", "dt-c1", "pending", 2, "Buongiorno  Mario,\n\nle scrivo oggi\n");
  add_research("dt-p", "2026-02-01 09:00:00.000000", "nuova");
  add_research("dt-p", "2026-01-01 09:00:00.000000", "vecchia");
  db::session_scope([](db::Session& s) {
    for (auto [id, at] : {std::pair{"dt-a-late", "2026-03-02 10:00:00.000000"}, {"dt-a-early", "2026-03-01 10:00:00.000000"}}) {
      models::DraftAttachment a;
      a.id = id;
      a.draft_id = "dt-d3";
      a.file_name = std::string(id) + ".pdf";
      a.file_path = std::string("attachments/") + id + ".pdf";
      a.mime_type = "application/pdf";
      a.size_bytes = 12;
      a.created_at = *core::parse_stored_instant(at);
      s.insert(a);
    }
  });

  auto r = call("GET", "/dt-d3");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto detail = body_of(r).as_object();
  EXPECT_EQ(keys_of(detail), (std::vector<std::string>{"draft", "prospect", "research", "history", "attachments"}));
  EXPECT_EQ(detail.at("draft").at("id"), "dt-d3");
  // The words are "Buongiorno", "Mario,", "le", "scrivo" and "oggi". The double space, the empty
  // line and the newline at the end add nothing to the count.
  EXPECT_EQ(detail.at("draft").at("word_count"), 5);
  EXPECT_EQ(detail.at("prospect").at("id"), "dt-p");
  EXPECT_EQ(detail.at("research").at("company_summary"), "nuova");
  EXPECT_TRUE(detail.at("research").at("sources").is_array());
  // The history follows the prospect, not the campaign: "dt-d2" belongs to "dt-c2" and is still
  // there. The highest iteration comes first, so 3, 2, 1.
  EXPECT_EQ(ids_of(detail.at("history").as_array()), (std::vector<std::string>{"dt-d2", "dt-d3", "dt-d1"}));
  for (const auto& h : detail.at("history").as_array()) EXPECT_TRUE(h.as_object().contains("word_count"));
  const auto& attachments = detail.at("attachments").as_array();
  ASSERT_EQ(ids_of(attachments), (std::vector<std::string>{"dt-a-early", "dt-a-late"}));
  // `file_path` was stored but is missing here: the view gives the `url` of the raw route in place
  // of the path on disk.
  EXPECT_EQ(keys_of(attachments[0].as_object()),
            (std::vector<std::string>{"id", "draft_id", "file_name", "mime_type", "size_bytes", "url", "created_at"}));
  EXPECT_EQ(attachments[0].at("url"), "/api/drafts/dt-d3/attachments/dt-a-early/raw");

  auto h = call("GET", "/dt-d3/history");
  ASSERT_EQ(h.status, 200u) << h.body;
  EXPECT_EQ(ids_of(body_of(h).as_array()), (std::vector<std::string>{"dt-d2", "dt-d3", "dt-d1"}));

  // With no research and no attachments both keys are still present, one as null and the other as
  // an empty array. A missing key would make `at` throw.
  add_prospect("dt-bare", "dt-c1");
  add_draft("dt-bare-d", "dt-bare", "dt-c1");
  auto bare = call("GET", "/dt-bare-d");
  ASSERT_EQ(bare.status, 200u) << bare.body;
  EXPECT_TRUE(body_of(bare).at("research").is_null());
  EXPECT_EQ(body_of(bare).at("attachments"), json::array());
}

// The wording depends on the caller. For an owner a missing draft is a 404 on reading and editing,
// but a 400 naming the id on a decision. A member gets one and the same 404 for a draft that does
// not exist and for one that is another operator's, so the answer does not tell them apart.
TEST_F(DraftsRoutes, MissingItemsAnswerByCaller) {
  add_campaign("mi-c", "op-owner");
  add_prospect("mi-p", "mi-c");
  add_draft("mi-d", "mi-p", "mi-c");
  db::session_scope([](db::Session& s) { s.execute("DELETE FROM prospect WHERE id = 'mi-p'"); });
  struct Case {
    const char* name;
    const char* role;
    const char* method;
    std::string path;
    std::string body;
    unsigned status;
    std::string detail;
  };
  const Case cases[] = {
      {"detail of nothing", "owner", "GET", "/nope", "", 404, "Draft non trovato"},
      {"history of nothing", "owner", "GET", "/nope/history", "", 404, "Draft non trovato"},
      {"edit of nothing", "owner", "PUT", "/nope", "{}", 404, "Draft non trovato"},
      {"approve of nothing", "owner", "POST", "/nope/approve", "{}", 400, "Draft nope not found"},
      {"reject of nothing", "owner", "POST", "/nope/reject", "{}", 400, "Draft nope not found"},
      {"detail without prospect", "owner", "GET", "/mi-d", "", 404, "Prospect non trovato"},
      {"member, detail of nothing", "member", "GET", "/nope", "", 404, "Bozza non trovata"},
      {"member, edit of nothing", "member", "PUT", "/nope", "{}", 404, "Bozza non trovata"},
      {"member, approve of nothing", "member", "POST", "/nope/approve", "{}", 404, "Bozza non trovata"},
      {"member, another's draft", "member", "GET", "/mi-d", "", 404, "Bozza non trovata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    become(std::string("acct-") + (std::string(c.role) == "member" ? "mem" : "owner"), c.role);
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(detail_of(r), c.detail);
  }
  become("acct-owner", "owner");
  // The history needs no prospect, so it answers for the same draft whose detail was a 404 in the
  // cases above.
  auto h = call("GET", "/mi-d/history");
  ASSERT_EQ(h.status, 200u) << h.body;
  EXPECT_EQ(ids_of(body_of(h).as_array()), std::vector<std::string>{"mi-d"});
}

// One prospect is in the campaigns of two operators. The owner sees the three drafts from either
// route, while a member sees those of his own campaigns, and both the detail and the history route
// must apply the same filter.
TEST_F(DraftsRoutes, MemberHistoryLeavesOutAnotherOperatorsDrafts) {
  add_campaign("mh-cm", "op-mem");
  add_campaign("mh-co", "op-other");
  add_prospect("mh-p", "mh-cm");
  add_link("mh-co", "mh-p", "drafted");
  add_draft("mh-dm", "mh-p", "mh-cm", "pending", 1);
  add_draft("mh-do", "mh-p", "mh-co", "pending", 2);
  add_draft("mh-dnone", "mh-p", std::nullopt, "rejected", 3);  // counts as the prospect's own campaign

  const std::vector<std::string> everything = {"mh-dnone", "mh-do", "mh-dm"};
  const std::vector<std::string> his = {"mh-dnone", "mh-dm"};
  EXPECT_EQ(ids_of(body_of(call("GET", "/mh-dm")).at("history").as_array()), everything);
  EXPECT_EQ(ids_of(body_of(call("GET", "/mh-dm/history")).as_array()), everything);

  become("acct-mem", "member");
  auto detail = call("GET", "/mh-dm");
  ASSERT_EQ(detail.status, 200u) << detail.body;
  EXPECT_EQ(ids_of(body_of(detail).at("history").as_array()), his);
  auto history = call("GET", "/mh-dm/history");
  ASSERT_EQ(history.status, 200u) << history.body;
  EXPECT_EQ(ids_of(body_of(history).as_array()), his);
  // Leaving the draft out of the history is not enough: asking for it directly by id must fail as
  // well.
  EXPECT_EQ(call("GET", "/mh-do").status, 404u);

  // The draft without a campaign counts for "mh-cm", the prospect's own campaign, which belongs to
  // "op-mem". This operator therefore does not get it, although his campaign shares the prospect.
  become("acct-other", "member");
  EXPECT_EQ(ids_of(body_of(call("GET", "/mh-do/history")).as_array()), std::vector<std::string>{"mh-do"});
}

// A key that is absent or null keeps the stored value, while an empty string replaces it. That
// difference is what lets a caller clear the rich body. An unknown key such as `actor_user_id` is
// accepted and has no effect.
TEST_F(DraftsRoutes, EditOnlyReplacesWhatTheBodyGivesAndKeepsTheDecision) {
  add_campaign("eo-c", "op-owner");
  add_prospect("eo-p", "eo-c");
  struct Case {
    const char* name;
    std::string status;
    std::string body;
    std::string subject, text, html;
    std::int64_t words;
  };
  // The subject ends in a space, so the cases that keep it also show that it is not trimmed. The
  // text counts six words: "Buongiorno", "Mario,", "le", "scrivo", "per" and "l'audit.", the last
  // one being a single word despite its apostrophe.
  const std::string subject = "Oggetto ", text = "Buongiorno Mario,\n\nle scrivo per l'audit.", html = "<p>Buongiorno</p>";
  const Case cases[] = {
      {"empty object", "pending", "{}", subject, text, html, 6},
      {"subject only", "pending", R"({"subject": "Nuovo oggetto"})", "Nuovo oggetto", text, html, 6},
      {"empty html clears the rich body", "pending", R"({"body_html": ""})", subject, text, "", 6},
      {"empty subject is stored", "pending", R"({"subject": ""})", "", text, html, 6},
      {"null keeps, text replaces", "pending", R"({"subject": null, "body": "uno  due\ntre", "actor_user_id": "x"})",
       subject, "uno  due\ntre", html, 3},
      {"an approved draft stays approved", "approved", R"({"body": "corpo nuovo"})", subject, "corpo nuovo", html, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "eo-d" + std::to_string(++n);
    add_draft(id, "eo-p", "eo-c", c.status, n, text);
    // Sets the subject and the rich body directly in the database, so that each case starts from
    // the values it expects to find kept.
    db::session_scope([&](db::Session& s) {
      s.execute("UPDATE draft SET body_html = ?, subject = ? WHERE id = ?", html, subject, id);
    });
    auto r = call("PUT", "/" + id, c.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto view = body_of(r).as_object();
    EXPECT_EQ(view.at("subject"), json::value(c.subject));
    EXPECT_EQ(view.at("body"), json::value(c.text));
    EXPECT_EQ(view.at("body_html"), json::value(c.html));
    EXPECT_EQ(view.at("word_count"), c.words);
    // An edit is not a decision: the review status stays as it was, even for the approved draft,
    // and no audit row is written.
    EXPECT_EQ(view.at("review_status"), json::value(c.status));
    const auto stored = stored_draft(id).value();
    EXPECT_EQ(*stored.subject, c.subject);
    EXPECT_EQ(stored.body_html, c.html);
    EXPECT_TRUE(audit_rows(id).empty());
  }
  EXPECT_EQ(participation("eo-c", "eo-p"), "drafted");
  // A number is not converted to text: a subject of the wrong type is refused as a whole with 422.
  EXPECT_EQ(call("PUT", "/eo-d1", R"({"subject": 5})").status, 422u);
}

// Follows two drafts of one prospect through a chain of decisions, so each step depends on the
// statuses left by the one before. Inserting or moving a call changes what the later ones find.
TEST_F(DraftsRoutes, DecisionsAnswerTheRecordAndLeaveTheirAuditRow) {
  add_campaign("dc-c", "op-owner");
  add_prospect("dc-p", "dc-c");
  add_draft("dc-a", "dc-p", "dc-c", "pending", 1);
  add_draft("dc-b", "dc-p", "dc-c", "approved", 2);

  // A body's actor is ignored: the session's operator decides.
  auto r = call("POST", "/dc-a/approve", R"({"notes": "va bene", "actor_user_id": "op-other"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  auto record = body_of(r).as_object();
  EXPECT_FALSE(record.contains("word_count"));
  EXPECT_EQ(record.at("review_status"), "approved");
  EXPECT_EQ(record.at("reviewer_user_id"), "op-owner");
  EXPECT_EQ(record.at("review_notes"), "va bene");
  // Approving one draft rejects the other even though it was already approved, so the prospect is
  // left with one approved draft in this campaign. The diff of the approval names the draft that
  // was retired.
  EXPECT_EQ(draft_status("dc-b"), "rejected");
  EXPECT_EQ(participation("dc-c", "dc-p"), "approved");
  auto rows = audit_rows("dc-a");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0].actor_user_id, "op-owner");
  EXPECT_EQ(*rows[0].action, "approve");
  EXPECT_EQ(*rows[0].entity_type, "draft");
  // Diffs are compared as text, so the order of the keys and the spaces after colons and commas
  // are part of what is checked.
  EXPECT_EQ(rows[0].diff, std::optional<std::string>(R"({"auto_rejected_drafts": ["dc-b"]})"));

  auto again = call("POST", "/dc-a/approve", "{}");
  EXPECT_EQ(again.status, 400u);
  EXPECT_EQ(detail_of(again), "Draft dc-a già approvato");

  // A rejected draft may be approved; nothing else is left to reject, so the diff is null.
  auto b = call("POST", "/dc-b/approve", "{}");
  ASSERT_EQ(b.status, 200u) << b.body;
  EXPECT_EQ(draft_status("dc-a"), "rejected");
  // The single row is this approval. When "dc-b" was rejected automatically by the approval of
  // "dc-a", that was noted in the diff of "dc-a" only and left no row here.
  ASSERT_EQ(audit_rows("dc-b").size(), 1u);

  auto rej = call("POST", "/dc-b/reject", R"({"notes": "Tono troppo formale, però ok"})");
  ASSERT_EQ(rej.status, 200u) << rej.body;
  EXPECT_FALSE(body_of(rej).as_object().contains("word_count"));
  EXPECT_EQ(body_of(rej).at("review_status"), "rejected");
  EXPECT_EQ(participation("dc-c", "dc-p"), "rejected");
  rows = audit_rows("dc-b");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].diff, std::optional<std::string>(R"({"notes": "Tono troppo formale, però ok"})"));

  // A draft already rejected can be rejected again, while approving an approved one is refused.
  // The missing note is null in the record, which drops the earlier note, but an empty string in
  // the audit diff.
  auto rej_empty = call("POST", "/dc-b/reject", "{}");
  ASSERT_EQ(rej_empty.status, 200u) << rej_empty.body;
  EXPECT_TRUE(body_of(rej_empty).at("review_notes").is_null());
  EXPECT_EQ(audit_rows("dc-b").back().diff, std::optional<std::string>(R"({"notes": ""})"));
}

// The draft starts out approved, which a plain approval would refuse; approving with an edit is
// accepted.
TEST_F(DraftsRoutes, EditApproveDiffCutsBothBodiesTo200Characters) {
  add_campaign("ea-c", "op-owner");
  add_prospect("ea-p", "ea-c");
  std::string old_body, new_body;
  // Each "è" takes two bytes in UTF-8, so this body has 250 characters in 500 bytes. A cut at 200
  // bytes would keep only 100 of them and fail the comparison.
  for (int i = 0; i < 250; ++i) old_body += "è";
  for (int i = 0; i < 30; ++i) new_body += "Perché sì ";
  add_draft("ea-d", "ea-p", "ea-c", "approved", 1, old_body);
  add_draft("ea-other", "ea-p", "ea-c", "pending", 2);

  auto r = call("POST", "/ea-d/edit-approve",
                json::serialize(json::object{{"new_subject", "Città nuova"}, {"new_body", new_body}}));
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_FALSE(body_of(r).as_object().contains("word_count"));
  // Only the audit diff is cut. The draft itself keeps the new body at its full 300 characters.
  EXPECT_EQ(body_of(r).at("body"), json::value(new_body));
  EXPECT_EQ(body_of(r).at("review_status"), "approved");
  std::string old_cut, new_cut;
  for (int i = 0; i < 200; ++i) old_cut += "è";
  // A piece has 10 characters but 12 bytes, because "é" and "ì" take two each. Twenty pieces are
  // the 200 characters expected, and `substr`, which counts bytes, is given 240.
  new_cut = new_body.substr(0, std::string("Perché sì ").size() * 20);  // 20 pieces of 10 characters
  auto rows = audit_rows("ea-d");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0].action, "edit");
  EXPECT_EQ(rows[0].diff, std::optional<std::string>(R"({"subject": {"before": "Oggetto ea-d", "after": "Città nuova"}, )"
                                                     R"("body": {"before": ")" + old_cut + R"(", "after": ")" + new_cut +
                                                     R"("}, "auto_rejected_drafts": ["ea-other"]})"));
  // Both fields are required here: leaving out `new_body` is a 422, while the plain edit takes
  // either one alone.
  EXPECT_EQ(call("POST", "/ea-d/edit-approve", R"({"new_subject": "x"})").status, 422u);
}

// The caller has the owner role but no operator row. The draft has no research either, so a
// regeneration that checked research first would answer 400: the 403 shows that the operator is
// checked before it.
TEST_F(DraftsRoutes, DecisionWithoutALocalOperatorIsRefused) {
  add_campaign("no-c", "op-owner");
  add_prospect("no-p", "no-c");
  add_draft("no-d", "no-p", "no-c");
  const std::size_t calls_before = model_->drafting_calls().size();
  become("acct-nobody", "owner");
  for (const char* action : {"approve", "reject", "regenerate"}) {
    SCOPED_TRACE(action);
    auto r = call("POST", std::string("/no-d/") + action, "{}");
    EXPECT_EQ(r.status, 403u) << r.body;
    EXPECT_EQ(detail_of(r), OPERATOR_NOT_SYNCED);
  }
  EXPECT_EQ(draft_status("no-d"), "pending");
  EXPECT_TRUE(audit_rows("no-d").empty());
  // The refusal must come before the model is asked; an unchanged count shows that no drafting
  // call was made.
  EXPECT_EQ(model_->drafting_calls().size(), calls_before);
}

// Each action on a draft whose prospect was already mailed, or on the mailed draft itself.
TEST_F(DraftsRoutes, ASentDraftIsFinal) {
  // The three states of the prospect: the draft acted on was sent, its sibling was sent, or
  // nothing was. The last one shows that each action works when no mail has gone out, so the
  // refusals cannot come from something else.
  enum class Sent { this_draft, other_draft, none };
  struct Action {
    const char* name;
    const char* method;
    const char* path;
    const char* body;
    // True for the actions that could lead to a second mail, by approving a draft or creating a
    // new one. Editing or rejecting a leftover draft stays allowed after its sibling was sent.
    bool refused_when_other_sent;
  };
  const Action actions[] = {
      {"edit", "PUT", "", R"({"subject": "Nuovo"})", false},
      {"approve", "POST", "/approve", "{}", true},
      {"reject", "POST", "/reject", "{}", false},
      {"edit-approve", "POST", "/edit-approve", R"({"new_subject": "N", "new_body": "B"})", true},
      {"regenerate", "POST", "/regenerate", "{}", true},
  };
  add_campaign("sd-c", "op-owner");
  int n = 0;
  for (const Action& a : actions) {
    for (Sent sent : {Sent::this_draft, Sent::other_draft, Sent::none}) {
      // A fresh prospect with two drafts for each of the 15 combinations, so no case meets the
      // statuses left by another.
      const std::string k = std::to_string(++n);
      SCOPED_TRACE(std::string(a.name) + " / case " + k);
      const std::string prospect = "sd-p" + k, id = "sd-d" + k, other = "sd-o" + k;
      add_prospect(prospect, "sd-c", sent == Sent::none ? "drafted" : "sent");
      // Regeneration refuses a prospect without research. Without this row the case where nothing
      // was sent would answer 400 for the wrong reason.
      add_research(prospect, "2026-01-01 09:00:00.000000", "Officina");
      add_draft(id, prospect, "sd-c", sent == Sent::this_draft ? "sent" : "pending", 2);
      add_draft(other, prospect, "sd-c", sent == Sent::other_draft ? "sent" : "rejected", 1);
      const auto before = stored_draft(id).value();

      auto r = call(a.method, "/" + id + a.path, a.body);
      if (sent == Sent::this_draft || (sent == Sent::other_draft && a.refused_when_other_sent)) {
        EXPECT_EQ(r.status, 400u) << r.body;
        EXPECT_EQ(detail_of(r), sent == Sent::this_draft ? "Draft " + id + " già inviato" : ALREADY_SENT_TO_PROSPECT);
        const auto after = stored_draft(id).value();
        EXPECT_EQ(after.review_status, before.review_status);
        EXPECT_EQ(*after.subject, *before.subject);
        EXPECT_TRUE(audit_rows(id).empty());
        // Still the two drafts added above: a refused regeneration must not leave a new one
        // behind.
        EXPECT_EQ(drafts_of(prospect).size(), 2u);
      } else {
        EXPECT_EQ(r.status, 200u) << r.body;
      }
      EXPECT_EQ(draft_status(other), sent == Sent::other_draft ? "sent" : "rejected");
      // Once a mail has gone out the participation stays "sent", including after the edit or
      // rejection of the leftover draft that is allowed above.
      if (sent != Sent::none) {
        EXPECT_EQ(participation("sd-c", prospect), "sent");
      }
    }
  }
}

// Both calls must succeed whichever comes first, because the later approval retires the draft
// approved by the earlier one. Which draft wins is left open; only the number of approved drafts
// is fixed. The rounds give the two threads several chances to interleave differently.
TEST_F(DraftsRoutes, TwoApprovalsAtOnceLeaveOneApproved) {
  add_campaign("ca-c", "op-owner");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string p = "ca-p" + std::to_string(round), a = p + "-a", b = p + "-b";
    add_prospect(p, "ca-c");
    add_draft(a, p, "ca-c", "pending", 1);
    add_draft(b, p, "ca-c", "pending", 2);
    auto first = std::async(std::launch::async, [&] { return call("POST", "/" + a + "/approve", "{}").status; });
    auto second = std::async(std::launch::async, [&] { return call("POST", "/" + b + "/approve", "{}").status; });
    EXPECT_EQ(first.get(), 200u);
    EXPECT_EQ(second.get(), 200u);
    int approved = 0;
    // Adds one for each approved draft, since the comparison converts to 0 or 1.
    for (const auto& d : drafts_of(p)) approved += d.review_status == "approved";
    EXPECT_EQ(approved, 1);
    EXPECT_EQ(participation("ca-c", p), "approved");
  }
}

// The approval changes the draft, its sibling and the participation, and writes the audit row.
// When that row fails, the other three must be undone with it, otherwise a decision would stand
// without a trace.
TEST_F(DraftsRoutes, AnAuditRowThatCannotBeWrittenUndoesTheDecision) {
  add_campaign("af-c", "op-owner");
  add_prospect("af-p", "af-c");
  add_draft("af-d", "af-p", "af-c", "pending", 1);
  add_draft("af-o", "af-p", "af-c", "pending", 2);
  db::session_scope([](db::Session& s) {
    s.execute("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });
  auto r = call("POST", "/af-d/approve", "{}");
  // Dropped before the checks because the database is shared: with the trigger in place, decisions
  // in later tests would fail as well.
  db::session_scope([](db::Session& s) { s.execute("DROP TRIGGER refuse_audit"); });
  EXPECT_EQ(r.status, 500u) << r.body;
  EXPECT_EQ(draft_status("af-d"), "pending");
  EXPECT_EQ(draft_status("af-o"), "pending");
  EXPECT_EQ(participation("af-c", "af-p"), "drafted");
}

// A regeneration adds a draft and does not overwrite the old one. The old draft ends up rejected
// and the participation stays "drafted", since the new text still needs a decision.
TEST_F(DraftsRoutes, RegenerateStoresANewPendingDraftAndTagsTheModelCall) {
  add_campaign("rg-c", "op-owner");
  add_prospect("rg-p", "rg-c");
  add_research("rg-p", "2026-01-01 09:00:00.000000", "Officina meccanica di Brescia");
  add_draft("rg-d", "rg-p", "rg-c", "pending", 1);
  const std::size_t calls_before = model_->drafting_calls().size();

  auto r = call("POST", "/rg-d/regenerate", R"({"feedback": "Più breve, per favore", "actor_user_id": "op-other"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto view = body_of(r).as_object();
  const std::string new_id(view.at("id").as_string());
  EXPECT_NE(new_id, "rg-d");
  EXPECT_EQ(view.at("iteration"), 2);
  EXPECT_EQ(view.at("review_status"), "pending");
  EXPECT_TRUE(view.contains("word_count"));
  EXPECT_EQ(draft_status("rg-d"), "rejected");
  EXPECT_EQ(participation("rg-c", "rg-p"), "drafted");
  auto rows = audit_rows("rg-d");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0].actor_user_id, "op-owner");
  EXPECT_EQ(*rows[0].action, "regenerate");
  // The list of rejected drafts includes the one that was regenerated. The row is filed under the
  // old draft, and `new_draft_id` leads from there to its successor.
  EXPECT_EQ(rows[0].diff, std::optional<std::string>(R"({"feedback": "Più breve, per favore", "new_draft_id": ")" +
                                                     new_id + R"(", "auto_rejected_drafts": ["rg-d"]})"));
  const auto calls = model_->drafting_calls();
  // Allows more than one drafting call for a regeneration and checks the last. It also guards
  // `back()`, which must not be called on an empty list.
  ASSERT_GT(calls.size(), calls_before);
  EXPECT_EQ(calls.back().header("X-Vokmar-Purpose"), std::optional<std::string>("regeneration"));
  // The key joins the id of the draft being regenerated with the iteration to be created: "rg-d"
  // at iteration 1 gives "rg-d:2".
  EXPECT_EQ(calls.back().header("X-Vokmar-Unit-Key"), std::optional<std::string>("rg-d:2"));

  // Without feedback, from the new draft: iteration 3.
  auto again = call("POST", "/" + new_id + "/regenerate", "{}");
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(body_of(again).at("iteration"), 3);
  // `rfind` with position 0 looks only at the beginning, so this is a test for a prefix. Missing
  // feedback is recorded as an empty string.
  EXPECT_EQ(audit_rows(new_id).at(0).diff.value().rfind(R"({"feedback": "", )", 0), 0u);
}

TEST_F(DraftsRoutes, RegenerateRefusals) {
  add_campaign("rr-c", "op-owner");
  // The offer is made of blanks only and must count as no offer at all.
  add_campaign("rr-blank", "op-owner", "   ");
  add_prospect("rr-p", "rr-c");
  add_draft("rr-d", "rr-p", "rr-c");
  add_prospect("rr-q", "rr-blank");
  // Research is given here so that the refusal of "rr-e" comes from the missing offer. "rr-d" has
  // none, which is what its own case needs.
  add_research("rr-q", "2026-01-01 09:00:00.000000", "Officina");
  add_draft("rr-e", "rr-q", "rr-blank");
  struct Case {
    const char* name;
    std::string path;
    unsigned status;
    std::string detail;
  };
  const Case cases[] = {
      {"missing draft", "/nope/regenerate", 400, "Draft nope not found"},
      {"no research", "/rr-d/regenerate", 400, "Research non trovata per prospect rr-p"},
      {"no offer and no brief", "/rr-e/regenerate", 400,
       "La campagna non ha un'offerta: compila «La tua offerta» nella campagna oppure allega un brief prima di "
       "rigenerare la mail."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("POST", c.path, "{}");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(detail_of(r), c.detail);
  }
  EXPECT_EQ(draft_status("rr-d"), "pending");
  EXPECT_EQ(draft_status("rr-e"), "pending");
}

// A 429 from the gateway stays a 429, with the seconds of `Retry-After` in the text when the
// header is there. A 500 becomes a 503 with a text of its own.
TEST_F(DraftsRoutes, RegenerateAnswersTheModelsFailures) {
  add_campaign("rf-c", "op-owner");
  struct Case {
    const char* name;
    Reply reply;
    unsigned status;
    std::string detail;
  };
  const std::string refused = R"({"error": {"message": "no"}})";
  const Case cases[] = {
      {"rate limit with a wait", FakeHttpServer::json(429, refused, {{"Retry-After", "30"}}), 429,
       std::string(RATE_LIMITED) + "Riprova tra 30 secondi."},
      {"rate limit without a wait", FakeHttpServer::json(429, refused), 429, std::string(RATE_LIMITED) + "Riprova tra poco."},
      {"server error", FakeHttpServer::json(500, refused), 503,
       "Il servizio AI è momentaneamente non disponibile o sovraccarico. Riprova tra qualche minuto."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string k = std::to_string(++n), p = "rf-p" + k, d = "rf-d" + k;
    add_prospect(p, "rf-c");
    add_research(p, "2026-01-01 09:00:00.000000", "Officina");
    add_draft(d, p, "rf-c");
    model_->answer(c.reply);
    auto r = call("POST", "/" + d + "/regenerate", R"({"feedback": "x"})");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(detail_of(r), c.detail);
    // A failed call changes nothing: there is no new draft, the old one is still pending and no
    // audit row exists, so the operator can simply try again.
    EXPECT_EQ(drafts_of(p).size(), 1u);
    EXPECT_EQ(draft_status(d), "pending");
    EXPECT_TRUE(audit_rows(d).empty());
  }
  // This is the output of the process since the suite began, so lines written during other tests
  // are in it as well.
  const std::string out = inst_->app().out();
  ASSERT_NE(out.find("review.regenerate.llm_error"), std::string::npos) << out;
  // The log may be coloured, with escape sequences on either side of the equals sign, so the
  // pattern allows any number of them there. The value is False because this build goes through
  // the gateway and no provider key was given to it.
  EXPECT_TRUE(std::regex_search(out, std::regex("api_key_configured(\x1b\\[[0-9;]*m)*=(\x1b\\[[0-9;]*m)*False")))
      << out;
}

// A provider may echo part of the prompt in its error text: the log tells its status, code and
// length, never the text.
TEST_F(DraftsRoutes, AProvidersErrorTextStaysOutOfTheLog) {
  add_campaign("rc-c", "op-owner");
  // A marker that occurs only in the provider's error message, so finding it in the log can only
  // mean that the message was copied there.
  const std::string canary = "CANARINO-prospect-5512";
  const std::string body = R"({"error": {"message": "Input rejected: )" + canary +
                           R"(", "type": "invalid_request_error", "code": "content_policy_violation"}})";
  int n = 0;
  for (const int status : {400, 413, 418, 500}) {
    SCOPED_TRACE(status);
    const std::string k = std::to_string(++n), p = "rc-p" + k, d = "rc-d" + k;
    add_prospect(p, "rc-c");
    add_research(p, "2026-01-01 09:00:00.000000", "Officina");
    add_draft(d, p, "rc-c");
    model_->answer(FakeHttpServer::json(status, body));
    auto r = call("POST", "/" + d + "/regenerate", "{}");
    // Which status each failure becomes is not the point here, only that the call fails and so
    // reaches the code that logs it.
    EXPECT_GE(r.status, 400u) << r.body;
  }
  const std::string out = inst_->app().out() + inst_->app().err();
  // These two come first because an empty log would pass the last check without proving anything.
  // They show that the failure was logged, with its code, before the missing text is taken as a
  // result.
  ASSERT_NE(out.find("review.regenerate.llm_error"), std::string::npos) << out;
  ASSERT_NE(out.find("content_policy_violation"), std::string::npos) << out;
  EXPECT_EQ(out.find(canary), std::string::npos) << out;
}

// The two calls name different drafts of one prospect, so the refusal has to go by the prospect. A
// guard on the draft alone would let both through.
TEST_F(DraftsRoutes, ASecondRegenerationInFlightIsRefused) {
  add_campaign("dr-c", "op-owner");
  add_prospect("dr-p", "dr-c");
  add_research("dr-p", "2026-01-01 09:00:00.000000", "Officina");
  add_draft("dr-a", "dr-p", "dr-c", "pending", 1);
  add_draft("dr-b", "dr-p", "dr-c", "rejected", 2);
  const std::size_t before = model_->drafting_calls().size();
  model_->close();
  auto first = std::async(std::launch::async, [] { return call("POST", "/dr-a/regenerate", "{}"); });
  // Waits until the first regeneration is held inside its model call. Sending the second one
  // earlier would leave it to chance which of the two is refused.
  ASSERT_TRUE(model_->wait_for_calls(before + 1));
  auto second = call("POST", "/dr-b/regenerate", "{}");
  // Opened before the results are checked, so the first call can finish whatever the checks find.
  // The future from `std::async` blocks in its destructor until its call has ended.
  model_->open();
  EXPECT_EQ(second.status, 409u) << second.body;
  EXPECT_EQ(detail_of(second), "Rigenerazione già in corso per questo prospect");
  auto answer = first.get();
  ASSERT_EQ(answer.status, 200u) << answer.body;
  std::vector<std::string> live;
  for (const auto& d : drafts_of("dr-p"))
    if (d.review_status == "pending" || d.review_status == "approved") live.push_back(d.id);
  EXPECT_EQ(live, std::vector<std::string>{std::string(body_of(answer).at("id").as_string())});
  // The refused regeneration never reached the model.
  const auto calls = model_->drafting_calls();
  // Looks at the calls made since the test began. The number is the iteration of "dr-a" plus one,
  // although "dr-b" already has iteration 2. A call made for "dr-b" would carry that id and fail
  // here.
  for (std::size_t i = before; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].header("X-Vokmar-Unit-Key"), std::optional<std::string>("dr-a:2"));
}

// While the model is writing, the prospect's drafts are locked for edits as well as decisions.
// Otherwise a sibling approved in the meantime would be retired when the regeneration ends, or
// would stand beside the new draft.
TEST_F(DraftsRoutes, DecisionsOnAProspectBeingRegeneratedAreRefused) {
  add_campaign("dh-c", "op-owner");
  add_prospect("dh-p", "dh-c");
  add_research("dh-p", "2026-01-01 09:00:00.000000", "Officina");
  add_draft("dh-a", "dh-p", "dh-c", "pending", 1);
  add_draft("dh-b", "dh-p", "dh-c", "pending", 2);
  const std::size_t before = model_->drafting_calls().size();
  model_->close();
  auto running = std::async(std::launch::async, [] { return call("POST", "/dh-a/regenerate", "{}"); });
  ASSERT_TRUE(model_->wait_for_calls(before + 1));
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"approve the draft being regenerated", "POST", "/dh-a/approve", "{}"},
      {"approve a sibling", "POST", "/dh-b/approve", "{}"},
      {"edit and approve a sibling", "POST", "/dh-b/edit-approve",
       R"({"new_subject": "Oggetto", "new_body": "Corpo"})"},
      {"reject a sibling", "POST", "/dh-b/reject", "{}"},
      {"edit a sibling", "PUT", "/dh-b", R"({"subject": "Altro"})"},
  };
  // The calls are made while the gate is closed and judged after it is open, when the regeneration
  // has finished. Their order matches `cases`, so one index serves both lists below.
  std::vector<HttpResult> answers;
  for (const Case& c : cases) answers.push_back(call(c.method, c.path, c.body));
  model_->open();
  const auto regenerated = running.get();
  ASSERT_EQ(regenerated.status, 200u) << regenerated.body;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(answers[i].status, 409u) << answers[i].body;
    EXPECT_EQ(detail_of(answers[i]), "Rigenerazione già in corso per questo prospect");
  }
  // Only the regeneration acted: both old drafts retired, the new one pending, nothing approved.
  const std::string created(body_of(regenerated).at("id").as_string());
  EXPECT_EQ(draft_status("dh-a"), "rejected");
  EXPECT_EQ(draft_status("dh-b"), "rejected");
  EXPECT_EQ(draft_status(created), "pending");
  EXPECT_NE(*stored_draft("dh-b")->subject, "Altro");
  // The retirement of "dh-b" by the regeneration leaves no row under "dh-b", so an empty list
  // shows that none of the refused calls was recorded either.
  EXPECT_TRUE(audit_rows("dh-b").empty());
  EXPECT_EQ(participation("dh-c", "dh-p"), "drafted");

  // Once it is over, the new draft can be approved.
  EXPECT_EQ(call("POST", "/" + created + "/approve", "{}").status, 200u);
  EXPECT_EQ(participation("dh-c", "dh-p"), "approved");
}


// A developer build on the operator's own provider: "system" decides for a session without a
// local operator, and the warning of a failed regeneration says that a key is set, never which.
TEST(DraftsRoutesDeveloperBuild, SystemActsAndTheKeyStaysOutOfTheLog) {
  const std::string key = "sk-riservata-4242";
  // Answers each request with a 500, whatever its path, so the regeneration below has to fail. It
  // is declared before the installation and therefore outlives it.
  FakeHttpServer provider([](const FakeHttpServer::Request&) {
    return FakeHttpServer::json(500, R"({"error": {"message": "down"}})");
  });
  Installation inst({{"LLM_PROVIDER_URL", provider.base_url() + "/v1"}, {"LLM_PROVIDER_API_KEY", key}},
                    "vokmar-packaged-dev");
  ASSERT_TRUE(inst.ready()) << inst.app().out() << inst.app().err();
  // No operator is added for this account. In the packaged build the same situation is refused
  // with 403.
  inst.sign_in("acct-ghost", "owner");
  add_campaign("dv-c", "op-x");
  add_prospect("dv-p", "dv-c");
  add_research("dv-p", "2026-01-01 09:00:00.000000", "Officina");
  add_draft("dv-a", "dv-p", "dv-c", "pending", 1);
  add_draft("dv-b", "dv-p", "dv-c", "pending", 2);

  auto approved = inst.call("POST", "/api/drafts/dv-a/approve", "{}");
  ASSERT_EQ(approved.status, 200u) << approved.body;
  // The name must be the same in the draft's record and in the audit row.
  EXPECT_EQ(body_of(approved).at("reviewer_user_id"), "system");
  EXPECT_EQ(*audit_rows("dv-a").at(0).actor_user_id, "system");

  // "dv-b" was rejected by the approval just above, which does not keep it from being regenerated:
  // the call gets as far as the provider and fails there.
  auto r = inst.call("POST", "/api/drafts/dv-b/regenerate", "{}");
  EXPECT_EQ(r.status, 503u) << r.body;
  EXPECT_EQ(detail_of(r), "Il provider LLM è momentaneamente non disponibile o sovraccarico. Riprova tra qualche minuto.");
  const std::string out = inst.app().out() + inst.app().err();
  ASSERT_NE(out.find("review.regenerate.llm_error"), std::string::npos) << out;
  // The counterpart of the gateway build, where the same field says False. The check after it
  // makes sure that the key's value is in neither output stream.
  EXPECT_TRUE(std::regex_search(out, std::regex("api_key_configured(\x1b\\[[0-9;]*m)*=(\x1b\\[[0-9;]*m)*True")))
      << out;
  EXPECT_EQ(out.find(key), std::string::npos);
  // The failed regeneration stored nothing, so the two drafts added above are still the only ones.
  EXPECT_EQ(drafts_of("dv-p").size(), 2u);
}

}  // namespace
}  // namespace vokmar::testing
