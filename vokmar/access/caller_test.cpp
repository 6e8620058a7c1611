// Reading the caller: a plain logout is no session; a token file that is there but cannot be read,
// or a verifier that cannot answer, is an unreadable session.
#include "vokmar/access/caller.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/fake_account_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "vokmar/account/session_verifier.h"

namespace vokmar::access {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Points the process-wide verifier at a token file in a temporary directory and at a fake account
// service, so each test sets the session by writing that file.
class ReadCaller : public ::testing::Test {
 protected:
  ReadCaller() {
    account::VerifierOptions o;
    // The callbacks capture this fixture, so the verifier must not keep them after it; the
    // destructor resets the verifier before the members are destroyed.
    o.token_path = [this] { return token_file(); };
    o.base_url = [this] { return service_.base_url(); };
    account::reset_verifier_for_testing(std::move(o));
  }
  ~ReadCaller() override { account::reset_verifier_for_testing(); }

  fs::path token_file() const { return dir_.path() / "session_tokens.json"; }
  void write(const std::string& text) { std::ofstream(token_file(), std::ios::binary) << text; }
  void write_pair(const std::string& access) {
    write(json::serialize(json::object{{"access_token", access}, {"refresh_token", "rt"}, {"organization_name", "Acme"}}));
  }

  testing::FakeAccountService service_;
  testing::TempDir dir_{"caller"};
  testing::LogCapture logs_;
};

TEST_F(ReadCaller, NoTokenFileOrAnEmptyOneIsNoSession) {
  EXPECT_EQ(read_caller().state, SessionState::signed_out);
  write("");
  EXPECT_EQ(read_caller().state, SessionState::signed_out);
  // A plain logout is an ordinary state and leaves nothing in the log.
  EXPECT_TRUE(logs_.names().empty());
}

TEST_F(ReadCaller, ADamagedTokenFileIsUnreadable) {
  // Broken JSON, JSON of the wrong type, an object without a refresh token, and bytes that are no
  // text format at all: each is non-empty, so none passes for a logout.
  for (const std::string text : {"{not json", "[]", R"({"access_token":"a"})", "\x01\x02garbage"}) {
    SCOPED_TRACE(text);
    write(text);
    Caller c = read_caller();
    EXPECT_EQ(c.state, SessionState::unreadable);
    EXPECT_FALSE(c.identity);
  }
  EXPECT_EQ(logs_.names().back(), "access.session_unreadable");
}

TEST_F(ReadCaller, ADirectoryInPlaceOfTheTokenFileIsUnreadable) {
  // The path exists but is not a regular file, which counts as damage before its size or content
  // is looked at.
  fs::create_directories(token_file());
  EXPECT_EQ(read_caller().state, SessionState::unreadable);
}

TEST_F(ReadCaller, AnInvalidTokenIsNoSession) {
  // The file is a well-formed pair, so the fault lies in the token and not in the file.
  write_pair("not-a-token");
  EXPECT_EQ(read_caller().state, SessionState::signed_out);
}

TEST_F(ReadCaller, AKeySetOutageIsUnreadable) {
  // The token runs out 600 seconds from now, so expiry cannot be the reason for the result below.
  const std::int64_t exp = std::chrono::duration_cast<std::chrono::seconds>(
                               core::now_utc().time_since_epoch()).count() + 600;
  write_pair(service_.access_token(exp));
  service_.intercept = [](const testing::FakeHttpServer::Request&) {
    return std::optional(testing::FakeHttpServer::json(503, "{}"));
  };
  EXPECT_EQ(read_caller().state, SessionState::unreadable);
  // With the service answering again, the same file gives a signed-in caller: the outage neither
  // ended the session nor stuck in the verifier.
  service_.intercept = nullptr;
  Caller c = read_caller();
  ASSERT_EQ(c.state, SessionState::signed_in);
  EXPECT_EQ(c.identity->role, std::optional<std::string>("admin"));
  EXPECT_EQ(c.identity->zarn_account_id, std::optional<std::string>("acct-1"));
}

TEST_F(ReadCaller, IsReadOncePerRequest) {
  http::RequestContext ctx(http::HttpRequest{boost::beast::http::verb::get, "/api/x", 11}, "/api/x", {});
  EXPECT_EQ(request_caller(ctx).state, SessionState::signed_out);
  // The file turns from missing to damaged between the two calls; only the new context below sees
  // the change.
  write("{damaged");
  EXPECT_EQ(request_caller(ctx).state, SessionState::signed_out);  // the request keeps its first reading
  http::RequestContext next(http::HttpRequest{boost::beast::http::verb::get, "/api/x", 11}, "/api/x", {});
  EXPECT_EQ(request_caller(next).state, SessionState::unreadable);
}

}  // namespace
}  // namespace vokmar::access
