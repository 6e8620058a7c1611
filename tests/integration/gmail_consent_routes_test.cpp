// The Gmail consent callback of the real executable (a developer build, whose token endpoint the
// environment names) against a token endpoint that answers something other than JSON: each
// answer ends on the popup's failure page, which tells the opener, never on an error of the host.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <mutex>
#include <string>

#include "tests/integration/installation.h"
#include "tests/support/fake_http_server.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

TEST(GmailConsentRoutes, AnUnreadableTokenAnswerShowsTheFailurePage) {
  // The server's handler reads `reply` while the loop below replaces it between cases, so both
  // take this lock.
  std::mutex mu;
  FakeHttpServer::Reply reply;
  FakeHttpServer google([&](const FakeHttpServer::Request&) {
    std::lock_guard lock(mu);
    return reply;
  });
  // Declared after the token server because it needs that server's address; it is also destroyed
  // first, so the endpoint outlives the process that calls it.
  Installation inst({{"GMAIL_CLIENT_ID", "client-7.apps"},
                     {"GMAIL_CLIENT_SECRET", "secret-7"},
                     {"VOKMAR_TEST_GMAIL_TOKEN_URL", google.base_url() + "/token"}},
                    "vokmar-packaged-dev");
  ASSERT_TRUE(inst.ready()) << inst.app().out() << inst.app().err();
  inst.sign_in("acct-owner", "owner");
  db::session_scope([](db::Session& s) {
    s.insert(models::User{.id = "op-1", .full_name = "Anna", .email = "anna@firm.test", .role = "owner"});
    s.insert(models::SenderAccount{.id = "mb-1", .owner_user_id = "op-1", .mailbox_email = "anna@firm.test",
                                   .provider = "gmail", .display_name = "Anna"});
  });
  // None of these bodies parses as JSON. The last one claims success in both status and content
  // type, so only parsing the body can reveal the failure.
  const struct {
    const char* name;
    FakeHttpServer::Reply answer;
  } cases[] = {
      {"html_400", FakeHttpServer::Reply{400, {{"Content-Type", "text/html"}}, "<html><body>Bad Request</body></html>"}},
      {"not_json_400", FakeHttpServer::Reply{400, {{"Content-Type", "text/plain"}}, "not json"}},
      {"empty_500", FakeHttpServer::Reply{500, {}, ""}},
      {"not_json_200", FakeHttpServer::Reply{200, {{"Content-Type", "application/json"}}, "not json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      reply = c.answer;
    }
    // Each case begins a consent flow of its own, since the callback is given the state issued by
    // this redirect.
    const HttpResult started = inst.call("GET", "/api/settings/gmail/oauth/start?account_id=mb-1");
    ASSERT_EQ(started.status, 307u) << started.body;
    const std::string location = started.header("Location");
    const auto state_at = location.find("&state=");
    ASSERT_NE(state_at, std::string::npos) << location;
    // "&state=" is 7 characters long. Everything after it is passed on, which relies on state
    // being the last parameter of the redirect, and it stays URL-encoded as it was received.
    const HttpResult page =
        inst.call("GET", "/api/settings/gmail/oauth/callback?code=c&state=" + location.substr(state_at + 7));
    // The page itself is delivered normally; the failure is only in the data it hands to the
    // opener.
    EXPECT_EQ(page.status, 200u) << page.body;
    const std::string marker = "var data = ";
    const auto from = page.body.find(marker);
    ASSERT_NE(from, std::string::npos) << page.body;
    // The object ends at the first ";\n" after the marker, so its length is that position less the
    // start and the marker's own length.
    const auto to = page.body.find(";\n", from);
    EXPECT_EQ(json::parse(page.body.substr(from + marker.size(), to - from - marker.size())),
              (json::value{{"type", "vokmar_oauth"}, {"success", false}, {"error", "token_exchange_failed"}}));
  }
  // Checked once after all four answers: none of them may have left a refresh token on the
  // account.
  const auto row = db::read_scope([](db::Session& s) { return s.get<models::SenderAccount>("mb-1"); });
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->gmail_refresh_token_encrypted);
}

}  // namespace
}  // namespace vokmar::testing
