/*
 * Runs the auth router in a real HTTP server against a fake account service and checks the
 * answers, the stored token pair, the calls the service received and the log events. The fixture
 * directs the program to the fake through CLOUD_BASE_URL and captures standard output and error
 * before the server starts. On teardown it searches the captured text and the recorded events for
 * the password and the tokens. A test that stores a genuine pair calls remember_tokens() so that
 * its access token joins that search. Single answers of the service are replaced through
 * service_.intercept.
 */
#include "vokmar/account/routes.h"

#include <cstdlib>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/fake_account_service.h"
#include "tests/support/http_client.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/temp_database.h"
#include "vokmar/account/session_verifier.h"
#include "vokmar/config/paths.h"
#include "vokmar/config/settings.h"
#include "vokmar/db/engine.h"
#include "tests/support/log_capture.h"

namespace vokmar::account {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::FakeAccountService;
using Reply = testing::FakeHttpServer::Reply;
using Request = testing::FakeHttpServer::Request;

// Distinct values that must never reach the log.
const std::string kPasswordCanary = "PW-CANARY-51c9e0";
// Only the beginning of each refresh token: the fake service puts it in front of the tokens it
// issues, so one search text stands for them all.
const std::string kRefreshCanary = "RT-CANARY-";

// Records every log event and passes it on to the installed chain, so that the rendered lines
// reach the standard output as in the running program.
class TeeLog : public core::log::Sink {
 public:
  // Takes the sink installed at this moment as the next in the chain, so the object must be built
  // before it is installed itself; otherwise write() would call itself without end.
  TeeLog() : previous_(core::log::get_sink()) {}
  void write(std::string_view method, core::log::Event event) override {
    {
      // The lock covers the list only. The next sink is called after it is released, so slow
      // output does not hold up events() or another logging thread.
      std::lock_guard g(mu_);
      events_.push_back({std::string(method), event});
    }
    // The list already has its copy, so the event can be moved on.
    if (previous_) previous_->write(method, std::move(event));
  }
  std::vector<testing::CapturedEvent> events() const {
    // Returns a copy taken under the lock, since server threads may add events while a test goes
    // through them.
    std::lock_guard g(mu_);
    return events_;
  }
  std::shared_ptr<core::log::Sink> previous() const { return previous_; }

 private:
  std::shared_ptr<core::log::Sink> previous_;
  mutable std::mutex mu_;
  std::vector<testing::CapturedEvent> events_;
};

// Declared early because tests above its definition use it.
Reply success_answer(const std::function<void(json::object&)>& change);

struct Answer {
  unsigned status;
  json::value body;
};

class AuthRoutes : public ::testing::Test {
 protected:
  AuthRoutes() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Members are built before this body runs, so logs_ has already taken hold of the former sink.
    core::log::set_sink(logs_);
    service_.password = kPasswordCanary;
    service_.refresh_prefix = kRefreshCanary;
    use_service(service_.base_url());
    // Drops what the verifier kept from an earlier test; the destructor does the same for the next
    // one.
    reset_verifier_for_testing();
    app_.mount(router(), "/api/auth", "auth");
    http::ServerOptions options;
    // Port 0 lets the system pick a free port, which call() reads back from the server.
    options.port = 0;
    server_ = std::make_unique<testing::RunningServer>(app_, options);
  }
  ~AuthRoutes() override {
    // The server stops first, so no handler is still running while the settings, the verifier and
    // the log sink are put back and the output is collected.
    server_.reset();
    ::unsetenv("CLOUD_BASE_URL");
    clear_settings_cache();
    reset_verifier_for_testing();
    core::log::set_sink(logs_->previous());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    check_no_secret_in(out + err);
    // An empty capture would pass the secret search without proving anything. For the same reason
    // each test of this fixture has to make at least one request.
    EXPECT_NE(out.find("/api/auth/"), std::string::npos);  // the server's lines were captured
    // The events are searched as well, in case the chain dropped an event or a field when it
    // rendered the lines.
    for (const auto& e : logs_->events()) check_no_secret_in(core::log::repr(core::log::Value(e.event)));
  }

  static void use_service(const std::string& url) {
    ::setenv("CLOUD_BASE_URL", url.c_str(), 1);
    // The settings are cached, so a changed environment variable has no effect until the cache is
    // cleared.
    clear_settings_cache();
  }

  Answer call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt) {
    testing::Headers headers;
    // Requests without a body go out without a content type, as for /refresh and /logout.
    if (body) headers.emplace_back("Content-Type", "application/json");
    auto r = testing::http_request(server_->port(), method, "/api/auth" + path, headers, body.value_or(""));
    seen_bodies_.push_back(r.body);
    // Parsing throws on anything but JSON, so error answers must be JSON too.
    return {r.status, json::parse(r.body)};
  }
  // Without a password argument the canary is sent, the one the fake service was given in the
  // constructor.
  Answer login(const std::string& email = "operatore@example.com", std::optional<std::string> password = std::nullopt) {
    return call("POST", "/login",
                json::serialize(json::object{{"email", email}, {"password", password.value_or(kPasswordCanary)}}));
  }

  fs::path token_file() const { return paths::session_token_path(); }
  std::vector<testing::CapturedEvent> events() const { return logs_->events(); }
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events()) names.push_back(e.name());
    return names;
  }

  // Nothing the session holds secret reaches the output: not the password, not a refresh token,
  // not an access token (nor its signature).
  void check_no_secret_in(const std::string& text) {
    std::vector<std::string> secrets = {kPasswordCanary, kRefreshCanary};
    for (const std::string& t : access_tokens_) {
      secrets.push_back(t);
      // The signature is searched by itself too, to catch a token that was cut before being
      // printed. Only genuine tokens may be remembered: for an empty text find() returns 0, which
      // would count as a secret found.
      secrets.push_back(t.substr(t.rfind('.') + 1));
    }
    for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << "secret in output: " << text;
  }
  void remember_tokens() {
    // Adds whatever pair is stored now and does nothing when there is none. A rotation replaces
    // the pair, so it has to be called before and after one.
    if (auto pair = read_token_pair(token_file())) access_tokens_.push_back(pair->access_token);
  }

  std::shared_ptr<TeeLog> logs_ = std::make_shared<TeeLog>();
  FakeAccountService service_;
  vokmar::testing::TempDataRoot data_root_{"auth_routes"};
  http::Application app_;
  std::unique_ptr<testing::RunningServer> server_;
  std::vector<std::string> access_tokens_;
  std::vector<std::string> seen_bodies_;
};

TEST_F(AuthRoutes, SignupAlwaysRefuses) {
  // Refused with and without a body; the body is not looked at.
  for (std::optional<std::string> body : {std::optional<std::string>(), std::optional<std::string>(R"({"email":"x"})")}) {
    Answer a = call("POST", "/signup", body);
    EXPECT_EQ(a.status, 503u);
    EXPECT_EQ(a.body, json::value(json::object{{"detail", SIGNUP_REFUSED_DETAIL}}));
  }
  EXPECT_TRUE(service_.server().requests().empty());
}

TEST_F(AuthRoutes, LoginStoresThePairAndAnswersTheVerifiedIdentity) {
  Answer a = login("  operatore@example.com \t");
  remember_tokens();
  ASSERT_EQ(a.status, 200u) << a.body;
  EXPECT_EQ(a.body.at("ok"), true);
  const json::object& license = a.body.at("license").as_object();
  std::vector<std::string> keys;
  for (const auto& kv : license) keys.push_back(std::string(kv.key()));
  // A JSON object of this library keeps insertion order, so this checks the order of the members
  // as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"user_id", "email", "valid_until", "zarn_account_id", "status",
                                            "organization_id", "organization_name", "role"}));
  EXPECT_EQ(license.at("zarn_account_id"), "acct-1");
  EXPECT_EQ(license.at("role"), "admin");

  // The e-mail reaches the service trimmed, the password unchanged.
  const Request sent = service_.server().requests().front();
  // Both sides are compared as parsed objects, so the order of the members in the sent text does
  // not matter.
  EXPECT_EQ(json::parse(sent.body), json::parse(json::serialize(
                                        json::object{{"email", "operatore@example.com"}, {"password", kPasswordCanary}})));
  EXPECT_TRUE(fs::exists(token_file()));
  EXPECT_EQ(service_.count("/.well-known/jwks.json"), 1u);  // the identity was verified from the stored pair

  auto names = event_names();
  // Checked first, because the loop below would also pass if no such event existed.
  ASSERT_NE(std::find(names.begin(), names.end(), "auth.login"), names.end());
  for (const auto& e : events())
    if (e.name() == "auth.login") {
      EXPECT_EQ(e.text("account"), "acct-1");
    }
}

// A token of text that does not verify is stored, and the answer carries no identity; it never
// breaks the login.
TEST_F(AuthRoutes, LoginWithATokenThatDoesNotVerifyAnswersNoIdentity) {
  // Runs from empty text to three parts divided by dots. "42" is sent as JSON text here, not as a
  // number, so it counts as a token.
  for (const std::string token : {"", "x", "a.b.c", "e30.e30.", "eyJhbGciOiJFUzI1NiJ9.bm90IGpzb24.c2ln", "42"}) {
    SCOPED_TRACE(token);
    service_.intercept = [token](const Request& r) -> std::optional<Reply> {
      // Taking `token` by reference works because success_answer() applies the change before it
      // returns; the outer lambda is kept by the service and holds its own copy.
      if (r.path() == "/v1/auth/login") return success_answer([&](json::object& a) { a["access_token"] = token; });
      return std::nullopt;
    };
    Answer a = login();
    EXPECT_EQ(a.status, 200u) << a.body;
    EXPECT_EQ(a.body, json::value(json::object{{"ok", true}, {"license", nullptr}}));
  }
}

TEST_F(AuthRoutes, MeAnswersTheSessionOrNone) {
  // Before any login the answer is still a 200.
  Answer none = call("GET", "/me");
  EXPECT_EQ(none.status, 200u);
  EXPECT_EQ(none.body, json::parse(R"({"ok":false,"license":null})"));
  login();
  remember_tokens();
  Answer me = call("GET", "/me");
  EXPECT_EQ(me.status, 200u);
  EXPECT_EQ(me.body.at("ok"), true);
  EXPECT_EQ(me.body.at("license").at("email"), "operatore@example.com");
  // The identity came from the stored token; the service's own identity route was not asked.
  EXPECT_EQ(service_.count("/v1/auth/me"), 0u);
}

// An identity read whose local operator is missing creates it: a failed lookup and a failed
// creation are logged under their own names, and neither changes the answer.
TEST_F(AuthRoutes, MeLogsAFailedOperatorLookupAndAFailedCreationApart) {
  struct Case {
    const char* name;
    std::vector<std::string> breakage;
    const char* logged;
  } cases[] = {
      {"lookup", {"DROP TABLE \"user\""}, "auth.operator_ensure_failed"},
      {"creation",
       {"DELETE FROM \"user\"", "CREATE TRIGGER refuse_operator BEFORE INSERT ON \"user\" "
                                "BEGIN SELECT RAISE(ABORT, 'operator refused'); END"},
       "auth.operator_sync_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, so that a dropped table or a trigger does not carry over to
    // the next one.
    testing::TempDatabase database;
    // Login must come before the breakage, since it creates the operator itself. The "creation"
    // case therefore deletes the row first: the lookup then succeeds and finds nothing, and the
    // trigger aborts the insert.
    ASSERT_EQ(login().status, 200u);
    remember_tokens();
    db::session_scope([&](db::Session& s) {
      for (const std::string& statement : c.breakage) s.execute(db::Sql::assembled(statement));
    });
    // Marks the end of the events so far, so that only those of the /me call are counted.
    const std::size_t seen = events().size();
    Answer me = call("GET", "/me");
    EXPECT_EQ(me.status, 200u);
    EXPECT_EQ(me.body.at("ok"), true);
    std::vector<std::string> operator_events;
    const auto all = events();
    for (std::size_t i = seen; i < all.size(); ++i)
      if (all[i].name().starts_with("auth.operator_")) operator_events.push_back(all[i].name());
    // Exactly one event is expected: a failed lookup must not be followed by an attempt to create.
    EXPECT_EQ(operator_events, std::vector<std::string>{c.logged});
  }
}

TEST_F(AuthRoutes, RefreshRotatesAnExpiredPairOnly) {
  EXPECT_EQ(call("POST", "/refresh").body, json::value(json::object{{"detail", NO_SESSION_MESSAGE}}));
  // A pair whose access token is past its expiry (and the leeway).
  const auto real_now = service_.now;
  // Issues the pair as if 2000 seconds ago. It counts as expired if its lifetime is under 1940
  // seconds, which leaves room for the leeway of 60. The lambda holds a copy of the real clock, so
  // it does not call itself.
  service_.now = [real_now] { return real_now() - 2000; };
  // Stored directly and not through /login, which reads the identity back and would already rotate
  // an expired pair.
  get_verifier().store_token_pair(TokenPair::from_login_response(service_.issue_pair()));
  // The real clock has to be back before the refresh, or the new pair would be issued as expired
  // too.
  service_.now = real_now;
  remember_tokens();
  Answer r = call("POST", "/refresh");
  // The first call recorded the expired token, this one the token that replaced it.
  remember_tokens();
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.body.at("ok"), true);
  EXPECT_EQ(service_.count("/v1/auth/refresh"), 1u);
  auto until = parse_iso_instant(std::string(r.body.at("license").at("valid_until").as_string()));
  ASSERT_TRUE(until);
  EXPECT_GT(until->instant(), core::now_utc());
  // Still valid: not rotated again.
  EXPECT_EQ(call("POST", "/refresh").status, 200u);
  EXPECT_EQ(service_.count("/v1/auth/refresh"), 1u);
}

TEST_F(AuthRoutes, RefusedRefreshEndsTheSession) {
  const auto real_now = service_.now;
  // The service clock stays behind for the whole test, so the pair from login is already expired
  // when login reads it back. That read tries a refresh, which the reply below refuses.
  service_.now = [real_now] { return real_now() - 2000; };
  service_.intercept = [](const Request& r) -> std::optional<Reply> {
    if (r.path() == "/v1/auth/refresh")
      return testing::FakeHttpServer::json(401, R"({"error_code":"refresh_reuse_detected","message":"x"})");
    return std::nullopt;
  };
  Answer a = login();
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, json::parse(R"({"ok":true,"license":null})"));  // stored, but it does not verify now
  EXPECT_FALSE(fs::exists(token_file()));                           // the refusal ended it
  // The pair is gone, so this fails for lack of a session and not because of another refusal.
  EXPECT_EQ(call("POST", "/refresh").body, json::value(json::object{{"detail", NO_SESSION_MESSAGE}}));
  EXPECT_EQ(call("GET", "/me").body, json::parse(R"({"ok":false,"license":null})"));
}

// One row of the table: what the service replies to the login, and the status and detail the
// client must then see.
struct LoginFailure {
  const char* name;
  Reply reply;
  unsigned status;
  std::string detail;
};

class LoginFailures : public AuthRoutes, public ::testing::WithParamInterface<LoginFailure> {};

TEST_P(LoginFailures, AnswerTheirStatusAndStoreNothing) {
  const LoginFailure c = GetParam();
  // Takes `c` by value, because the service keeps the function beyond this statement.
  service_.intercept = [c](const Request& r) -> std::optional<Reply> {
    if (r.path() == "/v1/auth/login") return c.reply;
    return std::nullopt;
  };
  Answer a = login();
  EXPECT_EQ(a.status, c.status);
  EXPECT_EQ(a.body, json::value(json::object{{"detail", c.detail}}));
  EXPECT_FALSE(fs::exists(token_file()));
  // The event belongs to a completed login; a failed one must not leave it in the log.
  for (const auto& name : event_names()) EXPECT_NE(name, "auth.login");
}

// An error reply in the service's own form, with a code and a message; `headers` serves for
// Retry-After.
Reply coded(unsigned status, const char* code, const char* message, testing::FakeHttpServer::Headers headers = {}) {
  return testing::FakeHttpServer::json(
      status, json::serialize(json::object{{"error_code", code}, {"message", message}}), std::move(headers));
}

// A success answer of the login, with `change` applied to its members.
Reply success_answer(const std::function<void(json::object&)>& change) {
  // Complete and well formed before `change` runs, so a row that alters one member tests just that
  // member.
  json::object license{{"user_id", "user-1"},         {"email", "operatore@example.com"},
                       {"valid_until", "2030-01-01T00:00:00+00:00"}, {"zarn_account_id", "acct-1"},
                       {"status", "active"}};
  json::object answer{{"access_token", "a.b.c"}, {"refresh_token", "rt-x"}, {"token_type", "Bearer"},
                      {"expires_in", 900},       {"license", license}};
  change(answer);
  return testing::FakeHttpServer::json(200, json::serialize(answer));
}

// Wrong credentials and suspension keep the service's text, even an empty one. A 422 becomes a
// 400. A Retry-After of 30 adds the wait, while its date form adds none. The other rows, success
// answers with a missing or mistyped member among them, become a 503. The row names turn into test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginFailures,
    ::testing::Values(
        LoginFailure{"wrong_credentials", coded(401, "invalid_credentials", "Credenziali errate"), 401,
                     "Credenziali errate"},
        LoginFailure{"wrong_credentials_empty_message", coded(401, "invalid_credentials", ""), 401, ""},
        LoginFailure{"suspended", coded(403, "account_suspended", "Account sospeso"), 403, "Account sospeso"},
        LoginFailure{"rate_limited", coded(429, "rate_limited", "x"), 429, "Troppe richieste."},
        LoginFailure{"rate_limited_with_wait", coded(429, "rate_limited", "x", {{"Retry-After", "30"}}), 429,
                     "Troppe richieste. Riprova fra 30s."},
        LoginFailure{"rate_limited_date_form", coded(429, "rate_limited", "x", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}),
                     429, "Troppe richieste."},
        LoginFailure{"validation", coded(422, "validation_error", "email malformata"), 400,
                     "Richiesta non valida: email malformata"},
        LoginFailure{"server_error", Reply{502, {}, "<html>"}, 503, "Servizio non disponibile: HTTP 502 from cloud backend"},
        LoginFailure{"unknown_code", coded(409, "new_code", "m"), 503,
                     "Servizio non disponibile: HTTP 409 error_code='new_code': m"},
        LoginFailure{"redirect", Reply{302, {{"Location", "http://elsewhere.example/"}}, ""}, 503,
                     "Servizio non disponibile: HTTP 302 with non-JSON body"},
        LoginFailure{"success_without_license", success_answer([](json::object& a) { a.erase("license"); }), 503,
                     "Servizio non disponibile: missing member 'license'"},
        LoginFailure{"success_license_not_an_object",
                     success_answer([](json::object& a) { a["license"] = "acct-1"; }), 503,
                     "Servizio non disponibile: member 'license' is not an object"},
        LoginFailure{"success_license_without_validity",
                     success_answer([](json::object& a) { a["license"].as_object()["valid_until"] = "domani"; }), 503,
                     "Servizio non disponibile: member 'valid_until' is not an ISO 8601 instant"},
        LoginFailure{"success_token_not_text", success_answer([](json::object& a) { a["access_token"] = json::object{{"jwt", "x"}}; }), 503,
                     "Servizio non disponibile: member 'access_token' is not text"},
        LoginFailure{"success_token_null", success_answer([](json::object& a) { a["access_token"] = nullptr; }), 503,
                     "Servizio non disponibile: member 'access_token' is not text"},
        LoginFailure{"success_expires_in_text", success_answer([](json::object& a) { a["expires_in"] = "900"; }),
                     503, "Servizio non disponibile: member 'expires_in' is not an integer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthRoutes, LoginBodyIsValidatedBeforeAnyCall) {
  // A missing member, a member of the wrong type, a body that is not an object and a text that is
  // not JSON.
  for (const char* body : {R"({"email":"a@example.com"})", R"({"email":5,"password":"x"})", "[]", "not json"}) {
    EXPECT_EQ(call("POST", "/login", std::string(body)).status, 422u) << body;
  }
  EXPECT_TRUE(service_.server().requests().empty());
}

TEST_F(AuthRoutes, UnreachableServiceAnswers503) {
  unsigned short port;
  {
    // Started only to obtain a port. The server is destroyed at the closing brace, after which
    // nothing should be listening there.
    testing::FakeHttpServer gone([](const Request&) { return Reply{}; });
    port = gone.port();
  }
  use_service("http://127.0.0.1:" + std::to_string(port));
  Answer a = login();
  EXPECT_EQ(a.status, 503u);
  // Only the beginning is compared, as the rest is the text of the network error.
  EXPECT_TRUE(std::string(a.body.at("detail").as_string()).starts_with("Servizio non disponibile: network error on /v1/auth/login: "))
      << a.body;
}

TEST_F(AuthRoutes, PasswordIsNeverSentInTheClearToARemoteHost) {
  use_service("http://cloud.example.com");
  Answer a = login();
  EXPECT_EQ(a.status, 503u);
  EXPECT_EQ(a.body.at("detail"), "Servizio non disponibile: indirizzo del servizio account non sicuro (serve https)");
  auto names = event_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "account.insecure_service_url"), names.end());
}

TEST_F(AuthRoutes, LogoutRevokesThenDeletesTheLocalPair) {
  login();
  remember_tokens();
  // Read before the logout, which deletes the file; the token is needed afterwards to ask the
  // service whether it is still live.
  const std::string refresh = read_token_pair(token_file())->refresh_token;
  Answer a = call("POST", "/logout");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, json::parse(R"({"ok":false,"license":null})"));
  EXPECT_FALSE(fs::exists(token_file()));
  EXPECT_FALSE(service_.refresh_token_live(refresh));
  EXPECT_EQ(service_.count("/v1/auth/logout"), 1u);
  EXPECT_EQ(call("GET", "/me").body.at("ok"), false);
  // Again, with nothing stored: no service call.
  EXPECT_EQ(call("POST", "/logout").body, json::parse(R"({"ok":false,"license":null})"));
  // The count is still 1 from the first logout: without a stored pair there is no token to revoke.
  EXPECT_EQ(service_.count("/v1/auth/logout"), 1u);
}

TEST_F(AuthRoutes, LogoutGoesOnWhenTheServiceFails) {
  login();
  remember_tokens();
  service_.intercept = [](const Request& r) -> std::optional<Reply> {
    // Only the logout call fails; the login above has already gone through with the normal
    // replies.
    if (r.path() == "/v1/auth/logout") return Reply{500, {}, ""};
    return std::nullopt;
  };
  Answer a = call("POST", "/logout");
  EXPECT_EQ(a.status, 200u);
  EXPECT_FALSE(fs::exists(token_file()));
  // The loop alone would pass if the warning were missing, so the flag records that it was seen.
  bool warned = false;
  for (const auto& e : events())
    if (e.name() == "auth.logout.cloud_failed") {
      warned = true;
      EXPECT_EQ(e.text("error"), "HTTP 500 from cloud backend");
    }
  EXPECT_TRUE(warned);
}

// Needs neither server nor fixture. The paths lack /api/auth because that prefix is added only
// when the router is mounted.
TEST(AuthRouter, RoutesAreRegisteredInOrder) {
  std::vector<std::string> table;
  const http::Router routes = router();
  for (const auto& r : routes.routes()) table.push_back(r.method + " " + r.pattern.display());
  EXPECT_EQ(table, (std::vector<std::string>{"POST /signup", "POST /login", "POST /refresh", "GET /me", "POST /logout"}));
}

}  // namespace
}  // namespace vokmar::account
