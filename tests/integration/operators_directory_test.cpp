// The operators directory on the real executable against a fake account service over HTTP:
// the order of checks (422, 403, 400, 401/503), what is forwarded, the service's answers passed
// through, the translation of its refusals, idempotent removal, and the generated password that
// reaches the caller but never the log.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <mutex>

#include "tests/integration/installation.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
using Reply = FakeHttpServer::Reply;

// The trailing slash belongs to the service's path. The hook in Directory uses this prefix to tell
// calls to the directory from the other calls the server makes.
constexpr const char* MEMBERS = "/v1/org/members/";
// Means that signing in again is the remedy. It goes with 401, while the text below goes with 503
// for trouble that may pass.
constexpr const char* SESSION_INVALID = "Sessione non valida. Effettua di nuovo il login.";
constexpr const char* UNAVAILABLE = "Servizio non disponibile. Riprova più tardi.";
constexpr const char* MANAGERS_ONLY = "Questa azione richiede un ruolo amministratore (owner o admin).";

json::value detail(const HttpResult& r) { return json::parse(r.body).at("detail"); }

// Whole seconds since the epoch, the unit in which token claims state their times.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Answers of the fake directory, set by each test; every request to it is recorded.
class Directory {
 public:
  // Installs a hook that refers to this object, so the object must outlive the hook. The
  // destructor therefore takes the hook out before the members go away.
  explicit Directory(Installation& inst) : inst_(inst) {
    inst.service().intercept = [this](const FakeHttpServer::Request& r) -> std::optional<Reply> {
      std::lock_guard g(mu_);
      // A refresh is answered here only when a test has set a reply. It is not recorded, so take()
      // reports directory calls alone.
      if (r.path() == "/v1/auth/refresh" && refresh_) return refresh_;
      // No value leaves the request to the fake service's usual handling, such as its key set.
      if (!r.path().starts_with(MEMBERS)) return std::nullopt;
      seen_.push_back(r);
      return reply_;
    };
    publish();
  }
  // Clearing the hook is not enough, as the server thread might still be inside it. Passing
  // through the request lock afterwards makes sure that no later request calls into a destroyed
  // object.
  ~Directory() {
    inst_.service().intercept = nullptr;
    publish();
  }

  // The reply stays in force until it is replaced, so one call can serve several requests. The
  // lock is needed because the fake's server thread reads the reply.
  void answer(unsigned status, const std::string& body, FakeHttpServer::Headers headers = {}) {
    std::lock_guard g(mu_);
    reply_ = FakeHttpServer::json(status, body, std::move(headers));
  }
  // The message is always the same filler, so a specific text in the final answer can only have
  // been chosen by error code and status.
  void refuse(unsigned status, const char* code, FakeHttpServer::Headers headers = {}) {
    answer(status, json::serialize(json::object{{"error_code", code}, {"message", "m"}}), std::move(headers));
  }
  // Passing no value gives refreshes back to the fake's usual handling.
  void refresh_answer(std::optional<Reply> reply) {
    std::lock_guard g(mu_);
    refresh_ = std::move(reply);
  }
  // Hands over the recorded requests and empties the record in one step, so each check sees only
  // what arrived since the last call.
  std::vector<FakeHttpServer::Request> take() {
    std::lock_guard g(mu_);
    return std::exchange(seen_, {});
  }

 private:
  // The fake's server thread reads `intercept` under its request lock: passing through that lock
  // after the change orders the change before the next request.
  void publish() { (void)inst_.service().server().requests(); }

  Installation& inst_;
  // Guards the reply, the refresh reply and the record, which the test thread and the fake's
  // server thread both use.
  std::mutex mu_;
  Reply reply_ = FakeHttpServer::json(200, "{}");
  std::optional<Reply> refresh_;
  std::vector<FakeHttpServer::Request> seen_;
};

// Exactly one request reached the directory, as expected, with the operator's bearer token.
void ok_request(const std::vector<FakeHttpServer::Request>& seen, const std::string& method, const std::string& target,
                const std::string& body) {
  // Stops only this helper, not the calling test, and keeps the lines below from reading an empty
  // list.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, method);
  EXPECT_EQ(seen[0].target, target);
  // An empty expectation means that no body may be sent at all. Otherwise both sides are parsed,
  // so key order and spacing do not matter.
  if (body.empty())
    EXPECT_TRUE(seen[0].body.empty()) << seen[0].body;
  else
    EXPECT_EQ(json::parse(seen[0].body), json::parse(body));
  // A signed token starts with these two letters because its header is a JSON object in Base64.
  // This shows that a real token was forwarded and not an empty value.
  EXPECT_TRUE(seen[0].header("Authorization").value_or("").starts_with("Bearer ey"));
}

// The installation is shared, while sign-in and Directory are renewed for each test, because some
// tests overwrite the stored token and all of them change the fake's answers.
class OperatorsDirectoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation();
    ASSERT_TRUE(inst_->ready()) << inst_->app().out();
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }
  void SetUp() override {
    inst_->sign_in("acct-owner", "owner");
    dir_.emplace(*inst_);
    // Warms the server's identity cache, as any earlier request of the signed-in operator would.
    dir_->answer(200, R"({"items": [], "total": 0, "limit": 50, "offset": 0})");
    // Fatal, since every test relies on a working session and a warm cache.
    ASSERT_EQ(call("GET", "/api/operators").status, 200u);
    // Throws away the warming request, so a test starts with an empty record and can demand
    // exactly one call.
    dir_->take();
  }
  // Removes the hook while the installation still exists, which the destructor of Directory needs.
  void TearDown() override { dir_.reset(); }

  static HttpResult call(const std::string& method, const std::string& target, const std::string& body = {}) {
    return inst_->call(method, target, body);
  }
  // Stores an access token of the owner that expired two hours ago.
  static void store_expired_token() {
    // Signed with the service's own key and naming the same account and role, so the expiry alone
    // makes the token unusable.
    boost::json::object claims = test_claims(now_seconds() - 7200, now_seconds() - 8000);
    claims["zarn_account_id"] = "acct-owner";
    claims["role"] = "owner";
    // The refresh token lets the server try a renewal, whose outcome the test decides through
    // refresh_answer().
    inst_->write_token_file(json::serialize(json::object{{"access_token", inst_->service().signing_key().token(claims)},
                                                         {"refresh_token", "rt-stale"},
                                                         {"organization_name", "Acme"}}));
  }

  static Installation* inst_;
  // Optional because a Directory needs the running installation and must last for one test only.
  std::optional<Directory> dir_;
};
Installation* OperatorsDirectoryTest::inst_ = nullptr;

TEST_F(OperatorsDirectoryTest, RequestsOfWrongShapeNeverReachTheService) {
  const char* patch_target = "/api/operators/m-1";
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
  };
  // The limits sit just outside the accepted range: 0 and 201 are refused here, while 200 is
  // forwarded in the next test. The patch cases show that the owner role cannot be given, that a
  // status is compared by case, and that an unknown key spoils an otherwise good request.
  const Case cases[] = {
      {"limit_zero", "GET", "/api/operators?limit=0", ""},
      {"limit_201", "GET", "/api/operators?limit=201", ""},
      {"offset_negative", "GET", "/api/operators?offset=-1", ""},
      {"limit_text", "GET", "/api/operators?limit=many", ""},
      {"create_without_email", "POST", "/api/operators", R"({"name": "x"})"},
      {"create_email_not_text", "POST", "/api/operators", R"({"email": 5})"},
      {"patch_owner_role", "PATCH", patch_target, R"({"role": "owner"})"},
      {"patch_status_case", "PATCH", patch_target, R"({"status": "Active"})"},
      {"patch_extra_key", "PATCH", patch_target, R"({"role": "admin", "email": "x@firm.it"})"},
      {"patch_id_with_dot", "PATCH", "/api/operators/m.1", "{}"},
      {"patch_id_with_blank", "PATCH", "/api/operators/m%201", "{}"},
      {"delete_id_with_dot", "DELETE", "/api/operators/m.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, 422u) << r.body;
    EXPECT_TRUE(detail(r).is_array()) << r.body;
  }
  // The shape is right, so the validator lets it pass. Nothing is left after trimming, and the
  // handler answers 400 with a text in place of a report.
  HttpResult blank = call("POST", "/api/operators", R"({"email": "  \t "})");
  EXPECT_EQ(blank.status, 400u);
  EXPECT_EQ(detail(blank), json::value("L'email è obbligatoria."));
  // Covers all the requests above at once, as nothing has emptied the record since SetUp.
  EXPECT_TRUE(dir_->take().empty());
}

TEST_F(OperatorsDirectoryTest, ForwardsAndPassesAnswersThrough) {
  // Holds a field that means nothing to the directory, to show that the service's answer is passed
  // on whole and not rebuilt from known fields.
  const std::string page = R"({"items": [{"membership_id": "m-1", "x": [1, 2]}], "total": 1, "limit": 50, "offset": 0})";
  dir_->answer(200, page);
  HttpResult list = call("GET", "/api/operators");
  EXPECT_EQ(list.status, 200u);
  EXPECT_EQ(json::parse(list.body), json::parse(page));
  // The caller gave no limits, yet the defaults of 50 and 0 are written out in the forwarded
  // request.
  ok_request(dir_->take(), "GET", "/v1/org/members/?limit=50&offset=0", "");
  call("GET", "/api/operators?limit=200&offset=3");
  ok_request(dir_->take(), "GET", "/v1/org/members/?limit=200&offset=3", "");

  const std::string created = R"({"membership_id": "m-9", "email": "new@firm.it", "role": "member",
                                  "generated_password": "Gen-Pass-5d1e"})";
  dir_->answer(201, created);
  // The blanks around the address are trimmed, and the role is not forwarded: the service receives
  // the address alone.
  HttpResult made = call("POST", "/api/operators", R"({"email": "  new@firm.it \n", "role": "admin"})");
  EXPECT_EQ(made.status, 201u);
  EXPECT_EQ(json::parse(made.body), json::parse(created));
  ok_request(dir_->take(), "POST", "/v1/org/members/", R"({"email": "new@firm.it"})");

  dir_->answer(200, R"({"membership_id": "m-9", "role": "member"})");
  // Each pair holds the body sent and the body the service must receive. A null field is left out,
  // so a null role with a status forwards the status only. An empty object is still forwarded and
  // is not answered locally.
  for (const std::pair<const char*, const char*>& p : {std::pair{"{}", "{}"},
                                                      std::pair{R"({"role": null, "status": "suspended"})",
                                                                R"({"status": "suspended"})"},
                                                      std::pair{R"({"role": "admin", "status": "active"})",
                                                                R"({"role": "admin", "status": "active"})"}}) {
    SCOPED_TRACE(p.first);
    HttpResult r = call("PATCH", "/api/operators/m-9", p.first);
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(json::parse(r.body), json::parse(R"({"membership_id": "m-9", "role": "member"})"));
    ok_request(dir_->take(), "PATCH", "/v1/org/members/m-9/", p.second);
  }

  dir_->answer(204, "");
  HttpResult removed = call("DELETE", "/api/operators/m-9");
  EXPECT_EQ(removed.status, 204u);
  EXPECT_TRUE(removed.body.empty());
  ok_request(dir_->take(), "DELETE", "/v1/org/members/m-9/", "");

  const std::string out = inst_->app().out() + inst_->app().err();
  // Finding the three events shows that these actions were logged, which gives weight to the
  // search for the generated password after the loop.
  for (const char* event : {"operator.provisioned", "operator.updated", "operator.removed"})
    EXPECT_NE(out.find(event), std::string::npos) << event;
  EXPECT_EQ(out.find("Gen-Pass-5d1e"), std::string::npos) << out;
}

TEST_F(OperatorsDirectoryTest, TranslatesTheServiceRefusals) {
  struct Case {
    const char* name;
    unsigned service_status;
    const char* code;  // nullptr: a body without an error code
    FakeHttpServer::Headers headers;
    const char* method;
    unsigned status;
    const char* detail;
  };
  // The error code picks the text, and the status may change: a validation error comes in as 422
  // and leaves as 400. A wait of 30 seconds is worked into the text, and without the header the
  // text ends early. A code that is unknown or absent becomes 503, even when the service answered
  // 400.
  const Case cases[] = {
      {"rate_limited_wait", 429, "rate_limited", {{"Retry-After", "30"}}, "GET", 429,
       "Troppe richieste. Riprova fra 30s."},
      {"rate_limited_bare", 429, "rate_limited", {}, "PATCH", 429, "Troppe richieste."},
      {"exists", 409, "account_exists", {}, "POST", 409, "Esiste già un operatore con questa email."},
      {"owner", 403, "owner_protected", {}, "PATCH", 403,
       "Il proprietario dell'organizzazione si gestisce dalla console di ZARN."},
      {"self", 403, "self_target_forbidden", {}, "DELETE", 403, "Non puoi sospendere o rimuovere te stesso."},
      {"forbidden", 403, "forbidden", {}, "GET", 403, MANAGERS_ONLY},
      {"suspended", 403, "organization_suspended", {}, "POST", 403, "Account o organizzazione sospesi."},
      {"not_found_on_patch", 404, "membership_not_found", {}, "PATCH", 404, "Operatore non trovato."},
      {"validation", 422, "validation_error", {}, "POST", 400, "Richiesta non valida."},
      {"license", 401, "invalid_license", {}, "GET", 401, SESSION_INVALID},
      {"unknown_code", 400, "brand_new_code", {}, "PATCH", 503, UNAVAILABLE},
      {"server_error", 502, "whatever", {}, "DELETE", 503, UNAVAILABLE},
      {"no_code", 400, nullptr, {}, "GET", 503, UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.code)
      dir_->refuse(c.service_status, c.code, c.headers);
    else
      dir_->answer(c.service_status, R"({"message": "no code"})");
    const std::string method = c.method;
    // Listing and creating address the collection, changing and removing address one operator.
    const std::string target = method == "GET" || method == "POST" ? "/api/operators" : "/api/operators/m-2";
    // Each method gets the smallest body that passes the server's own checks. Otherwise the
    // request would be refused before it reached the service.
    const std::string body = method == "POST" ? R"({"email": "a@firm.it"})" : method == "PATCH" ? "{}" : "";
    HttpResult r = call(method, target, body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(detail(r), json::value(c.detail));
    EXPECT_FALSE(r.has("Retry-After")) << "no wait header";
  }
}

TEST_F(OperatorsDirectoryTest, RemovingAnUnknownOperatorSucceeds) {
  dir_->refuse(404, "membership_not_found");
  // The second round shows that the removal can be repeated with the same result. Only DELETE
  // treats this code as success; PATCH turns it into a 404.
  for (int i = 0; i < 2; ++i) {
    HttpResult r = call("DELETE", "/api/operators/m-gone");
    EXPECT_EQ(r.status, 204u) << r.body;
    EXPECT_TRUE(r.body.empty());
  }
  EXPECT_NE(inst_->app().out().find("operator.remove_noop"), std::string::npos);
}

TEST_F(OperatorsDirectoryTest, AnUnusableSessionAnswersBeforeTheService) {
  struct Case {
    const char* name;
    std::optional<Reply> refresh;
    unsigned status;
    const char* detail;
  };
  // A failed or throttled refresh says nothing about the session, so it gives 503 and the operator
  // may try again. Only a refused refresh token ends the session with 401.
  const Case cases[] = {
      {"refresh_outage", FakeHttpServer::json(500, "{}"), 503, UNAVAILABLE},
      {"refresh_rate_limited", FakeHttpServer::json(429, R"({"error_code": "rate_limited", "message": "m"})"), 503,
       UNAVAILABLE},
      {"refresh_refused", FakeHttpServer::json(401, R"({"error_code": "invalid_refresh_token", "message": "m"})"),
       401, SESSION_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The gate still holds a fresh identity; the route verifies the stored token again.
    inst_->sign_in("acct-owner", "owner");
    // Has to run while the token is still good. It fills the gate's cache, so the POST below gets
    // past the gate and fails in the route itself.
    ASSERT_EQ(call("GET", "/api/operators").status, 200u);
    store_expired_token();
    dir_->refresh_answer(c.refresh);
    // Drops the warming request, so the empty record checked below speaks for the POST alone.
    dir_->take();
    HttpResult r = call("POST", "/api/operators", R"({"email": "x@firm.it"})");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(detail(r), json::value(c.detail));
    EXPECT_TRUE(dir_->take().empty());
    // Restores the usual refresh before the next sign-in, so no case leaks into the one after it.
    dir_->refresh_answer(std::nullopt);
  }
  // A token that does not verify at all.
  inst_->sign_in("acct-owner", "owner");
  ASSERT_EQ(call("GET", "/api/operators").status, 200u);
  // Cannot be read as a token at all, as opposed to one that has merely expired. The answer is 401
  // at once, with no refresh reply prepared.
  inst_->write_token_file(R"({"access_token": "not-a-token", "refresh_token": "r", "organization_name": "A"})");
  HttpResult r = call("DELETE", "/api/operators/m-1");
  EXPECT_EQ(r.status, 401u);
  EXPECT_EQ(detail(r), json::value(SESSION_INVALID));
}

TEST(OperatorsDirectoryMemberTest, AMemberIsRefusedBeforeAnyNetworkCall) {
  // An installation of its own, so that no earlier identity is cached and the count of key set
  // requests at the end starts from zero.
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  inst.sign_in("acct-mem", "member");
  Directory dir(inst);
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    unsigned status;
  };
  // The blank address gives 403 and not 400, so the role is checked before the content. The last
  // two cases give 422 even to a member, so the shape is checked before the role.
  const Case cases[] = {
      {"GET", "/api/operators", "", 403},
      {"POST", "/api/operators", R"({"email": "  "})", 403},
      {"PATCH", "/api/operators/m-1", R"({"role": "admin"})", 403},
      {"DELETE", "/api/operators/m-1", "", 403},
      {"PATCH", "/api/operators/m-1", R"({"nickname": "x"})", 422},
      {"GET", "/api/operators?limit=0", "", 422},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + (" " + c.target));
    HttpResult r = inst.call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 403) {
      EXPECT_EQ(detail(r), json::value(MANAGERS_ONLY));
    }
  }
  EXPECT_TRUE(dir.take().empty());
  // The key set is fetched once, when the gate first verifies the member's token. The refusals
  // that follow cause no further fetch.
  EXPECT_EQ(inst.service().count("/.well-known/jwks.json"), 1u) << "only the gate's own verification";
}

}  // namespace
}  // namespace vokmar::testing
