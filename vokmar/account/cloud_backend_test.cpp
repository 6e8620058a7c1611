/*
 * Drives the account client over real HTTP against a local fake server and checks two things: the
 * request each operation puts on the wire, and the type and message of what it raises for a given
 * answer. The error tests share one path: a named operation is run by outcome(), which turns the
 * exception into a pair of strings that table rows can state. Two parameterised suites use it, one
 * for the codes that have a mapped type and one for the rules around those tables. The remaining
 * tests talk to the server, a closed port or a recording transport directly, because they look at
 * headers, causes, timeouts or log events.
 */
#include "vokmar/account/cloud_backend.h"

#include <functional>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/fake_http_server.h"
#include "vokmar/core/log/log.h"
#include "tests/support/log_capture.h"

namespace vokmar::account {
namespace {

namespace json = boost::json;
using testing::FakeHttpServer;
using Reply = FakeHttpServer::Reply;

// Serves both as the whole answer of /v1/auth/me and as the nested license of pair_json(), so a
// change here reaches the checks on both paths.
const char* kLicense =
    R"({"user_id":"u1","email":"a@example.com","valid_until":"2030-01-01T00:00:00+00:00","zarn_account_id":"acct"})";
// Carries no token_type on purpose of the wire test, which expects the client to fill in "Bearer"
// by itself.
std::string pair_json() {
  return std::string(R"({"access_token":"at","refresh_token":"rt","expires_in":900,"license":)") + kLicense + "}";
}

// Calls one operation of the contract.
using Operation = std::function<void(ZarnBackend&)>;
// The keys are the op names used in the tables below. Lookup goes through at(), so a misspelt name
// throws std::out_of_range, which outcome() does not catch, instead of passing unnoticed.
const std::map<std::string, Operation>& operations() {
  static const std::map<std::string, Operation> ops{
      {"login", [](ZarnBackend& b) { b.login("a@example.com", "pw"); }},
      {"refresh", [](ZarnBackend& b) { b.refresh("rt"); }},
      {"logout", [](ZarnBackend& b) { b.logout("rt"); }},
      {"me", [](ZarnBackend& b) { b.me("at"); }},
      {"list", [](ZarnBackend& b) { b.list_org_members("at"); }},
      {"create", [](ZarnBackend& b) { b.create_org_member("at", "n@example.com"); }},
      {"update", [](ZarnBackend& b) { b.update_org_member("at", "m-1", {.role = "admin"}); }},
      {"delete", [](ZarnBackend& b) { b.delete_org_member("at", "m-1"); }},
  };
  return ops;
}

// Type name and message of what the operation raises against a server answering `reply`.
std::pair<std::string, std::string> outcome(const std::string& op, Reply reply) {
  // The lambda holds its own copy of the reply, and a new server is started per call, so no state
  // passes from one row to the next.
  FakeHttpServer server([reply](const FakeHttpServer::Request&) { return reply; });
  CloudBackend backend(server.base_url(), nullptr, 5.0);
  try {
    operations().at(op)(backend);
  } catch (const core::Error& e) {
    // type_name() is virtual, so catching by the base still reports the most derived type. That is
    // how rows tell UnexpectedClientError from its base CloudBackendError.
    return {e.type_name(), e.what()};
  }
  // No expected type has this name, so an operation that wrongly succeeds fails the comparison.
  return {"<none>", ""};
}

// Both members are always present, even when empty. Rows that need a missing or non-text code
// write their JSON by hand.
Reply coded(unsigned status, const std::string& code, const std::string& message = "msg") {
  return FakeHttpServer::json(status, json::serialize(json::object{{"error_code", code}, {"message", message}}));
}

struct TableRow {
  std::string op;
  unsigned status;
  std::string code;
  std::string type;
};

// Yields 40 rows: 8 written out for login, refresh and me, plus the 8 member codes crossed with
// the 4 member operations.
std::vector<TableRow> table_rows() {
  std::vector<TableRow> rows = {
      {"login", 401, "invalid_credentials", "InvalidCredentialsError"},
      {"login", 403, "account_suspended", "AccountSuspendedError"},
      {"refresh", 401, "invalid_refresh_token", "InvalidRefreshTokenError"},
      {"refresh", 401, "expired_refresh_token", "ExpiredRefreshTokenError"},
      {"refresh", 401, "refresh_reuse_detected", "RefreshReuseDetectedError"},
      {"refresh", 403, "account_suspended", "AccountSuspendedError"},
      {"me", 401, "invalid_license", "InvalidSessionTokenError"},
      {"me", 403, "account_suspended", "AccountSuspendedError"},
  };
  // Both suspension codes lead to AccountSuspendedError here, while "me" knows only
  // account_suspended; the rule me_organization_suspended_unmapped below pins that difference.
  const std::pair<const char*, const char*> member[] = {
      {"invalid_license", "InvalidSessionTokenError"}, {"forbidden", "ForbiddenError"},
      {"account_suspended", "AccountSuspendedError"},   {"organization_suspended", "AccountSuspendedError"},
      {"account_exists", "AccountExistsError"},         {"owner_protected", "OwnerProtectedError"},
      {"self_target_forbidden", "SelfTargetForbiddenError"}, {"membership_not_found", "MembershipNotFoundError"}};
  // The status is 403 for every code, including membership_not_found, since the lookup must depend
  // on the code alone.
  for (const char* op : {"list", "create", "update", "delete"})
    for (const auto& [code, type] : member) rows.push_back({op, 403, code, type});
  return rows;
}

class ErrorTableRow : public ::testing::TestWithParam<TableRow> {};

// Each row runs twice with different statuses, 409 being the second, and must give the same type
// both times.
TEST_P(ErrorTableRow, RaisesTheMappedTypeWithTheServiceMessage) {
  const TableRow& row = GetParam();
  EXPECT_EQ(outcome(row.op, coded(row.status, row.code, "testo del servizio")),
            std::make_pair(row.type, std::string("testo del servizio")));
  // The code decides, not the status; an empty message stays empty.
  EXPECT_EQ(outcome(row.op, coded(409, row.code, "")), std::make_pair(row.type, std::string()));
}

// Test names must be unique and made of letters, digits and underscores. Operation plus code meets
// this as long as no pair is listed twice.
INSTANTIATE_TEST_SUITE_P(AllTables, ErrorTableRow, ::testing::ValuesIn(table_rows()),
                         [](const auto& info) { return info.param.op + "_" + info.param.code; });

// The message is compared as a whole, so any change of wording in the client's own texts must be
// repeated here.
struct RuleCase {
  std::string name;
  std::string op;
  Reply reply;
  std::string type;
  std::string message;
};

class ErrorRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ErrorRule, FirstMatchingRuleRaises) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(outcome(c.op, c.reply), std::make_pair(c.type, c.message));
}

// A body that is not JSON. None of its text may show up in an expected message: the client reports
// the status or a fixed text instead.
const std::string kHtml = "<html><body>Bad gateway</body></html>";

// The rows pin which rule wins. A 429 is a rate limit even with an HTML body. A 5xx is reported by
// status alone, so invalid_refresh_token on a 500 stays a CloudBackendError and is not taken for a
// refused token. For other statuses a code without a mapping gives UnexpectedClientError, while a
// missing or non-text code gives the plain base type, with the code shown as ''. The
// validation_error code counts only together with 422.
INSTANTIATE_TEST_SUITE_P(
    Rules, ErrorRule,
    ::testing::Values(
        RuleCase{"rate_limited_with_wait", "login",
                 FakeHttpServer::json(429, R"({"message":"piano","error_code":"rate_limited"})", {{"Retry-After", "30"}}),
                 "RateLimitedError", "piano"},
        RuleCase{"rate_limited_html", "me", Reply{429, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, kHtml},
                 "RateLimitedError", "rate limited"},
        RuleCase{"server_error_html_not_read", "login", Reply{503, {}, kHtml}, "CloudBackendError",
                 "HTTP 503 from cloud backend"},
        RuleCase{"server_error_with_code", "refresh", coded(500, "invalid_refresh_token"), "CloudBackendError",
                 "HTTP 500 from cloud backend"},
        RuleCase{"non_json_body", "login", Reply{400, {}, kHtml}, "CloudBackendError", "HTTP 400 with non-JSON body"},
        RuleCase{"json_array_body", "login", FakeHttpServer::json(400, "[1]"), "CloudBackendError",
                 "HTTP 400 with non-JSON body"},
        RuleCase{"validation_error_message", "create", coded(422, "validation_error", "email errata"),
                 "BackendValidationError", "email errata"},
        RuleCase{"validation_error_empty", "login", coded(422, "validation_error", ""), "BackendValidationError",
                 "Richiesta non valida"},
        RuleCase{"framework_422_detail_only", "login", FakeHttpServer::json(422, R"({"detail":[{"loc":["body"]}]})"),
                 "CloudBackendError", "HTTP 422 error_code='': "},
        RuleCase{"validation_code_on_other_status", "login", coded(400, "validation_error", "m"),
                 "UnexpectedClientError", "HTTP 400 error_code='validation_error': m"},
        RuleCase{"unknown_code_4xx", "login", coded(418, "teapot", "no"), "UnexpectedClientError",
                 "HTTP 418 error_code='teapot': no"},
        RuleCase{"me_organization_suspended_unmapped", "me", coded(403, "organization_suspended", "org"),
                 "UnexpectedClientError", "HTTP 403 error_code='organization_suspended': org"},
        RuleCase{"logout_table_is_empty", "logout", coded(401, "invalid_refresh_token", "x"), "UnexpectedClientError",
                 "HTTP 401 error_code='invalid_refresh_token': x"},
        RuleCase{"numeric_code_is_no_code", "create", FakeHttpServer::json(409, R"({"error_code":409,"message":"dup"})"),
                 "CloudBackendError", "HTTP 409 error_code='': dup"},
        RuleCase{"code_is_case_sensitive", "login", coded(401, "Invalid_Credentials", "m"), "UnexpectedClientError",
                 "HTTP 401 error_code='Invalid_Credentials': m"},
        RuleCase{"framework_404", "delete", FakeHttpServer::json(404, R"({"detail":"Not Found"})"), "CloudBackendError",
                 "HTTP 404 error_code='': "},
        RuleCase{"redirect_not_followed", "login", Reply{302, {{"Location", "/elsewhere"}}, "{}"}, "CloudBackendError",
                 "HTTP 302 error_code='': "},
        RuleCase{"other_2xx_is_not_success", "create", FakeHttpServer::json(200, R"({"id":"m"})"), "CloudBackendError",
                 "HTTP 200 error_code='': "},
        RuleCase{"delete_200_empty_body", "delete", Reply{200, {}, ""}, "CloudBackendError",
                 "HTTP 200 with non-JSON body"},
        RuleCase{"success_body_array", "list", FakeHttpServer::json(200, "[]"), "CloudBackendError",
                 "expected JSON object in response, got non-dict"},
        RuleCase{"success_body_null", "me", FakeHttpServer::json(200, "null"), "CloudBackendError",
                 "expected JSON object in response, got non-dict"},
        RuleCase{"success_record_missing_member", "login", FakeHttpServer::json(200, R"({"access_token":"a"})"),
                 "SessionRecordError", "missing member 'refresh_token'"},
        RuleCase{"success_expires_in_not_integer", "refresh",
                 FakeHttpServer::json(200, std::string(R"({"access_token":"a","refresh_token":"r","expires_in":"9","license":)") + kLicense + "}"),
                 "SessionRecordError", "member 'expires_in' is not an integer"}),
    [](const auto& info) { return info.param.name; });

// The rest of the message comes from the JSON parser, so only the client's prefix is compared.
TEST(CloudBackend, InvalidJsonOnSuccessNamesTheParserFault) {
  auto [type, message] = outcome("me", Reply{200, {}, "{not json"});
  EXPECT_EQ(type, "CloudBackendError");
  EXPECT_TRUE(message.starts_with("invalid JSON in response: ")) << message;
}

// The whole header must be one integer; outer blanks and a sign are accepted. So " 12 " gives 12,
// but "1.5" and "10s" give nothing rather than 1 or 10, and the twenty-digit value, too large for
// 64 bits, gives nothing rather than a wrapped number.
TEST(CloudBackend, RetryAfterIsReadOnlyAsAnInteger) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {{"30", 30},       {" 12 ", 12},  {"+5", 5},           {"-3", -3},   {"0", 0},
                        {std::nullopt, {}}, {"", {}},     {"1.5", {}},         {"10s", {}},  {"Wed, 21 Oct 2026 07:28:00 GMT", {}},
                        {"99999999999999999999", {}}};
  for (const Case& c : cases) {
    net::HttpResponse resp{.status = 429};
    // With no header pushed the list stays empty, which is a different case from a header whose
    // value is empty.
    if (c.header) resp.headers.emplace_back("retry-after", *c.header);
    EXPECT_EQ(detail::parse_retry_after(resp), c.seconds) << c.header.value_or("<none>");
  }
  // End to end, both forms.
  for (const Case& c : {Case{"30", 30}, Case{"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}}) {
    // Capturing by reference is enough because the server is destroyed at the end of the
    // iteration, before c goes. The handler dereferences the header, so cases of this loop must
    // have one.
    FakeHttpServer server([&c](const FakeHttpServer::Request&) {
      return FakeHttpServer::json(429, R"({"message":"attendi"})", {{"Retry-After", *c.header}});
    });
    try {
      CloudBackend(server.base_url(), nullptr, 5.0).login("a", "b");
      FAIL();
    } catch (const RateLimitedError& e) {
      // A date in the header loses only the wait: the error type and the service's message stay
      // the same.
      EXPECT_EQ(e.retry_after_seconds, c.seconds);
      EXPECT_STREQ(e.what(), "attendi");
    }
  }
}

TEST(CloudBackend, WireFormOfEachOperation) {
  FakeHttpServer server([](const FakeHttpServer::Request& r) {
    // The paths must be tested before the methods: login and refresh are POSTs too and would
    // otherwise get the 201 member answer.
    if (r.path() == "/v1/auth/login" || r.path() == "/v1/auth/refresh") return FakeHttpServer::json(200, pair_json());
    if (r.path() == "/v1/auth/logout") return FakeHttpServer::json(200, "{}");
    if (r.path() == "/v1/auth/me") return FakeHttpServer::json(200, kLicense);
    if (r.method == "POST") return FakeHttpServer::json(201, R"({"id":"m-9","generated_password":"gp"})");
    // Deletion needs exactly this status; the rule delete_200_empty_body shows a 200 being
    // refused.
    if (r.method == "DELETE") return Reply{204, {}, ""};
    return FakeHttpServer::json(200, R"({"items":[],"total":0})");
  });
  // Trailing slashes of the base address are dropped.
  CloudBackend backend(server.base_url() + "//", nullptr, 5.0);
  // The blanks around the password must arrive untouched, as the first expected body shows.
  TokenPair pair = backend.login("a@example.com", " pw ");
  EXPECT_EQ(pair.access_token, "at");
  EXPECT_EQ(pair.token_type, "Bearer");
  EXPECT_EQ(pair.license->zarn_account_id, "acct");
  backend.refresh("rt-1");
  backend.logout("rt-2");
  // Without a token the request is still sent, with an empty object as its body.
  backend.logout(std::nullopt);
  EXPECT_EQ(backend.me("tok").email, "a@example.com");
  EXPECT_EQ(backend.list_org_members("tok"), json::parse(R"({"items":[],"total":0})"));
  backend.list_org_members("tok", 10, 20);
  EXPECT_EQ(backend.create_org_member("tok", "n@example.com").at("generated_password"), "gp");
  // No field set means an empty object on the wire, not null members; the next call shows that set
  // fields appear under their own names.
  backend.update_org_member("tok", "m-1");
  backend.update_org_member("tok", "m-1", {.role = "member", .status = "suspended"});
  backend.delete_org_member("tok", "m-1");

  // An absent auth means the header must not be sent at all. An absent body means an empty body
  // and no Content-Type either.
  struct Expected {
    const char* method;
    const char* target;
    std::optional<std::string> auth;
    std::optional<std::string> body;
  };
  // One row per call above, in the same order. A call added or moved there needs its row at the
  // same position here.
  const Expected expected[] = {
      {"POST", "/v1/auth/login", std::nullopt, R"({"email":"a@example.com","password":" pw "})"},
      {"POST", "/v1/auth/refresh", std::nullopt, R"({"refresh_token":"rt-1"})"},
      {"POST", "/v1/auth/logout", std::nullopt, R"({"refresh_token":"rt-2"})"},
      {"POST", "/v1/auth/logout", std::nullopt, "{}"},
      {"GET", "/v1/auth/me", "Bearer tok", std::nullopt},
      {"GET", "/v1/org/members/?limit=50&offset=0", "Bearer tok", std::nullopt},
      {"GET", "/v1/org/members/?limit=10&offset=20", "Bearer tok", std::nullopt},
      {"POST", "/v1/org/members/", "Bearer tok", R"({"email":"n@example.com"})"},
      {"PATCH", "/v1/org/members/m-1/", "Bearer tok", "{}"},
      {"PATCH", "/v1/org/members/m-1/", "Bearer tok", R"({"role":"member","status":"suspended"})"},
      {"DELETE", "/v1/org/members/m-1/", "Bearer tok", std::nullopt},
  };
  auto seen = server.requests();
  // Must stop the test on a mismatch, because the loop runs over seen and indexes expected with
  // the same number.
  ASSERT_EQ(seen.size(), std::size(expected));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& e = expected[i];
    SCOPED_TRACE(e.target);
    EXPECT_EQ(seen[i].method, e.method);
    EXPECT_EQ(seen[i].target, e.target);
    EXPECT_EQ(seen[i].header("Authorization"), e.auth);
    if (e.body) {
      // Compared as parsed values, so spacing and member order do not matter.
      EXPECT_EQ(json::parse(seen[i].body), json::parse(*e.body));
      EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(seen[i].body, "");
      EXPECT_EQ(seen[i].header("Content-Type"), std::nullopt);
    }
  }
}

TEST(CloudBackend, NetworkFailuresNameThePathAndKeepTheCause) {
  unsigned short port;
  {
    FakeHttpServer gone([](const FakeHttpServer::Request&) { return Reply{}; });
    // The server is destroyed when the block ends, which leaves a port number where the connection
    // is refused at once.
    port = gone.port();
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The session operations name only the path, the member operations also the method. The query is
  // left out: list sends limit and offset, but its prefix ends at the path.
  const std::pair<const char*, const char*> cases[] = {
      {"login", "network error on /v1/auth/login: "},
      {"refresh", "network error on /v1/auth/refresh: "},
      {"logout", "network error on /v1/auth/logout: "},
      {"me", "network error on /v1/auth/me: "},
      {"list", "network error on GET /v1/org/members/: "},
      {"create", "network error on POST /v1/org/members/: "},
      {"update", "network error on PATCH /v1/org/members/m-1/: "},
      {"delete", "network error on DELETE /v1/org/members/m-1/: "},
  };
  for (const auto& [op, prefix] : cases) {
    CloudBackend backend(base, nullptr, 5.0);
    try {
      operations().at(op)(backend);
      FAIL() << op;
    } catch (const CloudBackendError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(prefix)) << e.what();
      // The catch would also accept the derived UnexpectedClientError; comparing the name rules
      // that out.
      EXPECT_EQ(std::string(e.type_name()), "CloudBackendError");
      try {
        // Throws only when a cause is nested, so reaching the next line means that it was lost.
        // ADD_FAILURE lets the remaining operations still run.
        std::rethrow_if_nested(e);
        ADD_FAILURE() << "no cause";
      } catch (const net::HttpTransportError&) {
      }
    }
  }
}

TEST(CloudBackend, ServerThatNeverAnswersTimesOutAsANetworkError) {
  FakeHttpServer server([](const FakeHttpServer::Request&) { return Reply{.never_answer = true}; });
  // The short limit, in seconds, is what ends this call, as the server never replies; it also sets
  // how long the test takes.
  CloudBackend backend(server.base_url(), nullptr, 0.3);
  try {
    backend.login("a", "b");
    FAIL();
  } catch (const CloudBackendError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("network error on /v1/auth/login: ")) << e.what();
  }
}

TEST(CloudBackend, SecretsAreNeverSentInTheClearToARemoteHost) {
  testing::LogCapture logs;
  // Nothing listens there; the refusal comes before any connection.
  CloudBackend backend("http://cloud.example.com", nullptr, 5.0);
  try {
    backend.login("a@example.com", "password-canary");
    FAIL();
  } catch (const CloudBackendError& e) {
    // Construction with such an address succeeds; it is the call that is refused.
    EXPECT_STREQ(e.what(), INSECURE_BASE_URL_MESSAGE);
  }
  auto events = logs.events();
  // One event in total for construction and call together. The assertion also guards the access to
  // events[0] below.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "account.insecure_service_url");
  EXPECT_EQ(events[0].text("host"), "cloud.example.com");
  // Looks through the whole text of the event, so the password may not appear under any field.
  EXPECT_EQ(events[0].all_text().find("password-canary"), std::string::npos);
}

TEST(CloudBackend, GivenClientIsShared) {
  // Answers without any network and keeps the URLs, so an https address can be tested with no
  // server behind it.
  struct Recording : net::HttpTransport {
    std::vector<std::string> urls;
    net::HttpResponse send(const net::HttpRequest& r) override {
      urls.push_back(r.url);
      return {.status = 200, .headers = {}, .body = "{}"};
    }
  };
  auto client = std::make_shared<Recording>();
  // The backend is a temporary and is gone after this statement, yet the client can still be read
  // because the caller holds a share of it. The trailing slash of the address must not double the
  // one that starts the path.
  CloudBackend("https://cloud.example.com/", client, std::nullopt).logout(std::nullopt);
  EXPECT_EQ(client->urls, std::vector<std::string>{"https://cloud.example.com/v1/auth/logout"});
}

}  // namespace
}  // namespace vokmar::account
