// The Gmail consent through a real server with a local fake of Google's token endpoint: the
// start's redirect and its seven parameters, every callback outcome with what is stored (or
// not), single use and expiry of the state, a hostile error text kept inert in the page, a slow
// token endpoint, a locked keystore, and a member who may start only his own mailboxes.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/dev_build.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/http_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/access/caller.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/url/url.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/application.h"
#include "vokmar/http/router.h"
#include "vokmar/mail/gmail_client.h"
#include "vokmar/models/users.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"
#include "vokmar/settings/gmail_consent.h"

namespace vokmar::settings {
namespace {

namespace json = boost::json;
using testing::FakeHttpServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kTokenPath = "/token";

// What python3 prints for `script`, which reads `input` from the file named by sys.argv[1].
std::string python_on(const std::string& script, const std::string& input) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  // Calls within one process reuse the name, which works because each call removes the directory
  // before it returns.
  const auto dir = std::filesystem::temp_directory_path() / ("consent-py-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Both streams are temporaries, destroyed at the end of their statements, so the files are
  // flushed and closed before python3 opens them. Binary mode keeps the bytes exactly as given.
  std::ofstream(dir / "script.py", std::ios::binary) << script;
  std::ofstream(dir / "input", std::ios::binary) << input;
  std::string out =
      testing::run_command(testing::python3() + " " + (dir / "script.py").string() + " " + (dir / "input").string())
          .output;
  std::filesystem::remove_all(dir);
  return out;
}

// Each test runs a real server on app_ and a fake token endpoint, google_. Tests steer them
// through members read at request time: caller_ is who asks, now_ is the consents' clock,
// token_reply_ is what the token endpoint answers. Token requests collect in token_bodies_.
class GmailConsentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("GMAIL_CLIENT_ID", "client-7.apps", 1);
    ::setenv("GMAIL_CLIENT_SECRET", "secret-7", 1);
    ::setenv("VOKMAR_TEST_GMAIL_TOKEN_URL", (google_.base_url() + kTokenPath).c_str(), 1);
    // Settings are cached, so a changed environment variable counts only after this call. It has
    // to follow the setenv calls.
    clear_settings_cache();
    // Consent ages follow now_, which stands still until a test moves it. The lambda holds this
    // fixture's address, so TearDown must take it out again.
    set_consent_clock_for_tests([this] { return now_; });
    // The id "dek-g" given here is what the key id columns must hold after a successful callback.
    security::get_key_provider().install(std::string(32, 'G'), "dek-g", 3);
    db::session_scope([](db::Session& s) {
      s.insert(models::User{.id = "op-1", .full_name = "Anna", .email = "anna@firm.test", .role = "member"});
      s.insert(models::SenderAccount{.id = "mb-1", .owner_user_id = "op-1", .mailbox_email = "anna\"x\"@firm.test",
                                     .provider = "gmail", .display_name = "Anna"});
      // The owner op-2 has no user row, so no caller's e-mail can lead to this mailbox.
      s.insert(models::SenderAccount{.id = "mb-2", .owner_user_id = "op-2", .mailbox_email = "bruno@firm.test",
                                     .provider = "gmail", .display_name = "Bruno"});
    });
    http::Router r;
    // The guard stands in for the sign-in. It reads caller_ when a request arrives, so a test can
    // change the caller after the server has started.
    r.guard([this](http::RequestContext& ctx) { ctx.put(caller_); });
    r.get("/gmail/oauth/status", gmail_oauth_status);
    r.get("/gmail/oauth/start", gmail_oauth_start);
    r.get("/gmail/oauth/callback", gmail_oauth_callback);
    // The prefix completes the routes to the paths the browser uses; the callback's must equal the
    // path in the redirect URI.
    app_.mount(std::move(r), "/api/settings", "settings");
    server_ = std::make_unique<testing::RunningServer>(app_);
  }
  void TearDown() override {
    // The server stops first, so no request is running while the clock, the key and the
    // environment it uses are taken away.
    server_.reset();
    set_consent_clock_for_tests({});
    security::get_key_provider().clear();
    for (const char* name : {"GMAIL_CLIENT_ID", "GMAIL_CLIENT_SECRET", "VOKMAR_TEST_GMAIL_TOKEN_URL"}) ::unsetenv(name);
    // Cleared after unsetenv, so the next reader of the settings doesn't get this test's client id
    // and secret from the cache.
    clear_settings_cache();
  }

  testing::HttpResult get(const std::string& target) {
    // The Host header is sent explicitly because the redirect URI is built from it; redirect_uri()
    // expects the same name and port.
    return testing::http_get(server_->port(), target, {{"Host", host()}});
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  std::string redirect_uri() const { return "http://" + host() + "/api/settings/gmail/oauth/callback"; }

  // The state of a started consent, read from the redirect's Location.
  std::string start(const std::string& account_id) {
    const auto r = get("/api/settings/gmail/oauth/start?account_id=" + account_id);
    EXPECT_EQ(r.status, 307u) << r.body;
    const std::string location = r.header("Location");
    const auto state_at = location.find("&state=");
    // The state is the last parameter, so everything after the 7 characters of "&state=" belongs
    // to it. A redirect without a state gives an empty string.
    return state_at == std::string::npos ? "" : location.substr(state_at + 7);
  }

  // The payload embedded in a popup page.
  static json::value payload_of(const std::string& page) {
    const std::string marker = "var data = ";
    const auto from = page.find(marker) + marker.size();
    // The first semicolon followed by a real line break ends the payload. JSON writes a line break
    // inside a string as an escape, so no error text can end it early.
    const auto to = page.find(";\n", from);
    return json::parse(page.substr(from, to - from));
  }
  // Every failure page has this shape. Boost.JSON compares objects without regard to member order,
  // so the order here doesn't matter.
  static json::value failed(const std::string& error) {
    return json::object{{"type", "vokmar_oauth"}, {"success", false}, {"error", error}};
  }

  models::SenderAccount row(const std::string& id) {
    return db::read_scope([&](db::Session& s) { return s.get<models::SenderAccount>(id); }).value();
  }

  // The token endpoint the environment names counts only in a developer build.
  testing::ScopedDevBuild dev_build_;
  testing::TempDatabase db_;
  Clock::time_point now_ = Clock::now();
  // By default an owner asks, which lets the tests start consents for mailboxes that belong to
  // others, mb-1 and mb-2 alike.
  access::Caller caller_{.state = access::SessionState::signed_in,
                         .identity = account::SessionInfo{.user_id = "u", .email = "owner@firm.test", .role = "owner"},
                         .dev_build = false};
  std::vector<std::string> token_bodies_;
  std::function<FakeHttpServer::Reply(const FakeHttpServer::Request&)> token_reply_ = [](const auto&) {
    return FakeHttpServer::json(200, R"({"access_token":"ya29.NEW","refresh_token":"1//REFRESH","expires_in":3599})");
  };
  // The handler uses token_bodies_ and token_reply_, so both are declared before it: they exist
  // when the fake starts and outlive it when the fixture is destroyed. The reply is looked up for
  // each request, so a test can change it between two callbacks.
  FakeHttpServer google_{[this](const FakeHttpServer::Request& request) {
    token_bodies_.push_back(request.body);
    return token_reply_(request);
  }};
  http::Application app_;
  std::unique_ptr<testing::RunningServer> server_;
};

TEST_F(GmailConsentTest, StartRedirectsWithTheSevenParametersInOrder) {
  EXPECT_EQ(json::parse(get("/api/settings/gmail/oauth/status").body), json::parse(R"({"configured":true})"));
  const auto r = get("/api/settings/gmail/oauth/start?account_id=mb-1");
  ASSERT_EQ(r.status, 307u);
  const std::string location = r.header("Location");
  const std::string state = location.substr(location.find("&state=") + 7);
  // Checked separately, because the comparison below puts the state taken from this same Location
  // into the expected text and would accept any value.
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(location, "https://accounts.google.com/o/oauth2/auth?" +
                          core::url::urlencode({{"client_id", "client-7.apps"},
                                                {"redirect_uri", redirect_uri()},
                                                {"response_type", "code"},
                                                {"scope",
                                                 "https://www.googleapis.com/auth/gmail.send "
                                                 "https://www.googleapis.com/auth/gmail.readonly "
                                                 "https://www.googleapis.com/auth/userinfo.email"},
                                                {"access_type", "offline"},
                                                {"prompt", "consent"},
                                                {"state", state}}));
  // The spaces between scopes must become "+", while ":" and "/" are percent-encoded.
  EXPECT_NE(location.find("+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fgmail.readonly+"), std::string::npos);
  // As python3's urllib reads it: the seven parameters in order, the query as urlencode writes it.
  EXPECT_EQ(python_on(R"PY(import sys
from urllib.parse import urlsplit, parse_qsl, urlencode
u = urlsplit(open(sys.argv[1], encoding='utf-8').read())
pairs = parse_qsl(u.query, keep_blank_values=True)
print(u.scheme + '://' + u.netloc + u.path)
print(','.join(k for k, _ in pairs))
print(urlencode(pairs) == u.query)
print(dict(pairs)['redirect_uri'])
)PY",
                      location),
            "https://accounts.google.com/o/oauth2/auth\n"
            "client_id,redirect_uri,response_type,scope,access_type,prompt,state\nTrue\n" +
                redirect_uri() + "\n");
  // At least one, not exactly one: the count belongs to the whole process, and consents of earlier
  // tests may still be in it.
  EXPECT_GE(pending_consents(), 1u);
  EXPECT_EQ(get("/api/settings/gmail/oauth/start").status, 422u);
}

TEST_F(GmailConsentTest, NotConfiguredAnswersThePageAndKeepsNoConsent) {
  const std::size_t pending_before = pending_consents();
  // One variable is emptied per pass and set to "x" afterwards, so the second pass has a client id
  // and lacks only the secret. Either one missing must be enough to refuse.
  for (const char* missing : {"GMAIL_CLIENT_ID", "GMAIL_CLIENT_SECRET"}) {
    ::setenv(missing, "", 1);
    clear_settings_cache();
    EXPECT_EQ(json::parse(get("/api/settings/gmail/oauth/status").body), json::parse(R"({"configured":false})"));
    const auto r = get("/api/settings/gmail/oauth/start?account_id=mb-1");
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("Content-Type").rfind("text/html", 0), 0u);
    // This failure carries an extra detail text, which must name the exact redirect URI of the
    // running server, port included.
    json::object expected = failed("gmail_not_configured").as_object();
    expected["detail"] = "GMAIL_CLIENT_ID / GMAIL_CLIENT_SECRET non configurati in .env. Crea un OAuth Client "
                         "(tipo: Web application) su Google Cloud Console e aggiungi '" +
                         redirect_uri() + "' come redirect URI autorizzato.";
    EXPECT_EQ(payload_of(r.body), expected);
    EXPECT_EQ(pending_consents(), pending_before);
    ::setenv(missing, "x", 1);
  }
}

// The steps build on each other: the first callback stores the tokens that later steps compare
// with, and uses up the state that is tried again below.
TEST_F(GmailConsentTest, CallbackOutcomes) {
  const std::string used = start("mb-1");
  ASSERT_EQ(payload_of(get("/api/settings/gmail/oauth/callback?code=c1&state=" + used).body),
            (json::object{{"type", "vokmar_oauth"}, {"success", true}, {"email", "annax@firm.test"}}));
  ASSERT_EQ(token_bodies_.size(), 1u);
  // The redirect URI is sent a second time because OAuth requires the token request to repeat the
  // one used at the start.
  EXPECT_EQ(token_bodies_[0], core::url::urlencode({{"code", "c1"},
                                                    {"client_id", "client-7.apps"},
                                                    {"client_secret", "secret-7"},
                                                    {"redirect_uri", redirect_uri()},
                                                    {"grant_type", "authorization_code"}}));
  const models::SenderAccount stored = row("mb-1");
  EXPECT_EQ(security::decrypt_secret(*stored.gmail_refresh_token_encrypted), "1//REFRESH");
  EXPECT_EQ(security::decrypt_secret(*stored.gmail_access_token_encrypted), "ya29.NEW");
  EXPECT_EQ(stored.gmail_refresh_token_key_id, "dek-g");
  EXPECT_EQ(stored.gmail_access_token_key_id, "dek-g");

  const std::string expired = start("mb-1");
  // One second past the 600 that a consent lives. The state in the third case below is started
  // after this jump, so it is fresh and fails only for its missing code.
  now_ += std::chrono::seconds(601);
  struct Case {
    std::string query;
    json::value payload;
  };
  // A state that was never issued, one already used and one expired must all give the same answer,
  // so the page doesn't tell them apart.
  const Case cases[] = {
      {"error=access_denied", failed("access_denied")},
      {"code=c&state=", failed("missing_params")},
      {"state=" + start("mb-1"), failed("missing_params")},
      {"code=c&state=never-issued", failed("account_not_found")},
      {"code=c&state=" + used, failed("account_not_found")},
      {"code=c&state=" + expired, failed("account_not_found")},
  };
  for (const Case& c : cases) EXPECT_EQ(payload_of(get("/api/settings/gmail/oauth/callback?" + c.query).body), c.payload) << c.query;
  EXPECT_EQ(token_bodies_.size(), 1u);  // none of them reached Google

  struct TokenCase {
    FakeHttpServer::Reply reply;
    std::string error;
  };
  // Only an error code in a JSON answer reaches the page. Without one the page says
  // token_exchange_failed, and a good answer without a refresh token has its own error.
  const TokenCase token_cases[] = {
      {FakeHttpServer::json(400, R"({"error":"invalid_grant","error_description":")" + std::string(300, 'x') + "\"}"),
       "invalid_grant"},
      {FakeHttpServer::json(401, R"({"message":"no"})"), "token_exchange_failed"},
      {FakeHttpServer::json(400, "<html><body>Bad Request</body></html>"), "token_exchange_failed"},
      {FakeHttpServer::json(400, "not json"), "token_exchange_failed"},
      {FakeHttpServer::json(500, ""), "token_exchange_failed"},
      {FakeHttpServer::json(200, "not json"), "token_exchange_failed"},
      {FakeHttpServer::json(200, R"({"access_token":"ya29.ONLY"})"), "no_refresh_token"},
  };
  for (const TokenCase& c : token_cases) {
    token_reply_ = [&c](const auto&) { return c.reply; };
    testing::LogCapture log;
    // Each case starts a new consent, since a used state would end in account_not_found before the
    // token endpoint is asked.
    EXPECT_EQ(payload_of(get("/api/settings/gmail/oauth/callback?code=c&state=" + start("mb-1")).body), failed(c.error));
    for (const auto& e : log.events())
      if (e.name() == "gmail.oauth.token_error") {
        // The first case sends a description of 300 characters, so logging it whole would break
        // this limit.
        EXPECT_LE(e.text("detail").size(), 200u);
      }
  }
  // None of the failed exchanges may touch the tokens stored by the first callback.
  EXPECT_EQ(row("mb-1").gmail_refresh_token_encrypted, stored.gmail_refresh_token_encrypted);

  // A refresh token alone replaces the refresh columns and keeps the access token there.
  token_reply_ = [](const auto&) { return FakeHttpServer::json(200, R"({"refresh_token":"1//SECOND"})"); };
  ASSERT_EQ(payload_of(get("/api/settings/gmail/oauth/callback?code=c&state=" + start("mb-1")).body).at("success"), true);
  EXPECT_EQ(security::decrypt_secret(*row("mb-1").gmail_refresh_token_encrypted), "1//SECOND");
  EXPECT_EQ(row("mb-1").gmail_access_token_encrypted, stored.gmail_access_token_encrypted);

  // The mailbox removed while Google asked: nothing stored anywhere.
  const std::string gone = start("mb-2");
  // The consent is already pending when its row disappears, so the state is valid and only the
  // mailbox is missing.
  db::session_scope([](db::Session& s) { s.execute(db::Sql("DELETE FROM sender_account WHERE id = 'mb-2'")); });
  EXPECT_EQ(payload_of(get("/api/settings/gmail/oauth/callback?code=c&state=" + gone).body), failed("account_not_found"));
}

TEST_F(GmailConsentTest, LockedKeystoreLeavesTheRowAsItWas) {
  const models::SenderAccount before = row("mb-1");
  const std::string state = start("mb-1");
  // Locked after the start, with the token endpoint still giving its good default answer, so
  // storing the tokens is the step that fails.
  security::get_key_provider().clear();
  testing::LogCapture log;
  EXPECT_EQ(payload_of(get("/api/settings/gmail/oauth/callback?code=c&state=" + state).body), failed("keystore_locked"));
  EXPECT_EQ(row("mb-1").gmail_refresh_token_encrypted, before.gmail_refresh_token_encrypted);
  EXPECT_EQ(row("mb-1").gmail_access_token_encrypted, before.gmail_access_token_encrypted);
  // Stops the test on an empty log, where back() would be undefined.
  ASSERT_FALSE(log.names().empty());
  EXPECT_EQ(log.names().back(), "gmail.oauth.keystore_locked");
}

TEST_F(GmailConsentTest, AHostileErrorTextStaysInsideItsString) {
  // The text tries to close the string, then the script element. It is sent through quote_plus, or
  // its "&" would end the query parameter.
  const std::string hostile = "\"</script><script>alert(1)</script>&";
  const auto r = get("/api/settings/gmail/oauth/callback?error=" + core::url::quote_plus(hostile));
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(payload_of(r.body), failed(hostile));
  std::size_t scripts = 0;
  for (auto at = r.body.find("</script"); at != std::string::npos; at = r.body.find("</script", at + 1)) ++scripts;
  // The one closing tag allowed is the page's own.
  EXPECT_EQ(scripts, 1u);
  // python3's HTML parser finds one script, and the data it declares is the payload.
  const std::string read = python_on(R"PY(import sys, json
from html.parser import HTMLParser
class Scripts(HTMLParser):
    def __init__(self):
        super().__init__()
        self.scripts, self.inside = [], False
    def handle_starttag(self, tag, attrs):
        if tag == 'script':
            self.inside = True
            self.scripts.append('')
    def handle_endtag(self, tag):
        if tag == 'script':
            self.inside = False
    def handle_data(self, data):
        if self.inside:
            self.scripts[-1] += data
p = Scripts()
p.feed(open(sys.argv[1], encoding='utf-8').read())
p.close()
print(len(p.scripts))
src = p.scripts[0]
start = src.index('var data = ') + len('var data = ')
print(json.dumps(json.loads(src[start:src.index(';\n', start)])))
)PY",
                                     r.body);
  // The first line is the number of scripts found; the payload's JSON starts after these two
  // characters.
  ASSERT_EQ(read.substr(0, 2), "1\n") << read;
  EXPECT_EQ(json::parse(read.substr(2)), failed(hostile));
  EXPECT_NE(r.body.find("\\u003c/script\\u003e"), std::string::npos);
  EXPECT_NE(r.body.find("window.opener.postMessage(data, window.location.origin)"), std::string::npos);
}

TEST_F(GmailConsentTest, ASlowTokenEndpointEndsTheRequest) {
  token_reply_ = [](const auto&) {
    FakeHttpServer::Reply reply = FakeHttpServer::json(200, R"({"refresh_token":"1//LATE"})");
    // The fake takes the request but never replies, so the callback can end only by giving up,
    // with status 500 and nothing stored.
    reply.never_answer = true;
    return reply;
  };
  const models::SenderAccount before = row("mb-1");
  EXPECT_EQ(get("/api/settings/gmail/oauth/callback?code=c&state=" + start("mb-1")).status, 500u);
  EXPECT_EQ(row("mb-1").gmail_refresh_token_encrypted, before.gmail_refresh_token_encrypted);
}

TEST_F(GmailConsentTest, AMemberStartsOnlyHisOwnMailboxes) {
  // The user id "u" matches no row. What ties this caller to mb-1 is the e-mail address, which is
  // that of user op-1, the mailbox's owner.
  caller_.identity = account::SessionInfo{.user_id = "u", .email = "anna@firm.test", .role = "member"};
  const std::size_t pending_before = pending_consents();
  const auto other = get("/api/settings/gmail/oauth/start?account_id=mb-2");
  ASSERT_EQ(other.status, 200u);
  EXPECT_EQ(payload_of(other.body), failed("account_not_found"));
  // A refused start must not leave a pending consent behind.
  EXPECT_EQ(pending_consents(), pending_before);
  EXPECT_EQ(get("/api/settings/gmail/oauth/start?account_id=mb-1").status, 307u);
  EXPECT_TRUE(token_bodies_.empty());
}

}  // namespace
}  // namespace vokmar::settings
