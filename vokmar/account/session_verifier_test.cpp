/*
 * Exercises SessionVerifier against a fake account service, with the token pair in a temporary
 * folder and a clock that the tests move by hand. A typical test logs in, which stores a pair
 * whose access token lives 900 seconds, then advances past a limit and calls verify(). Three
 * limits matter: an identity is cached for 3600 seconds, a token is accepted up to 60 seconds
 * after expiry, and a failed refresh is bridged for 3600 seconds after expiry. Counts of requests
 * at the fake service show which path was taken, since a cached, a checked and a rotated identity
 * can look alike.
 */
#include "vokmar/account/session_verifier.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/fake_account_service.h"
#include "tests/support/temp_dir.h"
#include "vokmar/account/cloud_backend.h"
#include "vokmar/core/clock.h"

namespace vokmar::account {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::FakeAccountService;
using Reply = testing::FakeHttpServer::Reply;

Reply coded(unsigned status, const char* code) {
  return testing::FakeHttpServer::json(status, json::serialize(json::object{{"error_code", code}, {"message", "no"}}));
}

class SessionVerifierTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so options() can hand out callbacks that capture
  // the fixture.
  SessionVerifierTest() : dir_(testing::make_temp_dir("verifier")) {
    verifier_ = std::make_unique<SessionVerifier>(options());
  }
  ~SessionVerifierTest() override {
    // The verifier goes first, so that nothing still uses the folder when it is removed.
    verifier_.reset();
    // One entry of the temporary folder, removed with all it holds (a parameterised test's name
    // holds "/", which once made nested folders that stayed behind).
    EXPECT_EQ(dir_.parent_path(), fs::temp_directory_path());
    fs::remove_all(dir_);
    EXPECT_FALSE(fs::exists(dir_));
  }

  // Each setting is a callback into the fixture, so a test can change a value such as jwks_ttl_
  // after the verifier was built. A verifier made from these options must not outlive the fixture.
  VerifierOptions options() {
    VerifierOptions o;
    o.token_path = [this] { return dir_ / "session_tokens.json"; };
    o.base_url = [this] { return service_.base_url(); };
    o.jwks_ttl = [this] { return std::chrono::seconds(jwks_ttl_.load()); };
    o.backend = [this] { return std::make_unique<CloudBackend>(service_.base_url(), nullptr, 1.0); };
    return o;
  }

  // Logs in through a backend of its own and hands the pair to verifier_, so the verifier's part
  // begins at storing. Calling it again replaces the stored pair with one issued at the current
  // clock time.
  TokenPair login() {
    TokenPair pair = CloudBackend(service_.base_url(), nullptr, 2.0).login(service_.email, service_.password);
    verifier_->store_token_pair(pair);
    return pair;
  }
  fs::path token_file() const { return dir_ / "session_tokens.json"; }
  void advance(std::int64_t seconds) { clock_.advance(std::chrono::seconds(seconds)); }
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  }

  // Starts at a fixed second, so expiry limits can be tested to the exact second without waiting.
  core::FixedClock clock_{core::Instant{std::chrono::seconds(1900000000)}};
  // Atomic because the callback that reads it may run on the threads that some tests start.
  std::atomic<std::int64_t> jwks_ttl_{900};
  FakeAccountService service_;
  fs::path dir_;
  std::unique_ptr<SessionVerifier> verifier_;
};

TEST_F(SessionVerifierTest, NoStoredPairIsNoSession) {
  EXPECT_THROW(verifier_->verify(), NoSessionError);
  EXPECT_THROW(verifier_->verify(true), NoSessionError);
  EXPECT_NO_THROW(verifier_->clear_token());  // nothing to delete is fine
}

TEST_F(SessionVerifierTest, StoredPairVerifiesFromItsClaimsAndIsCached) {
  TokenPair pair = login();
  struct stat st {};
  ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone, as
  // the file holds both tokens.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  auto stored = read_token_pair(token_file());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, pair.access_token);
  EXPECT_EQ(stored->refresh_token, pair.refresh_token);
  EXPECT_EQ(stored->organization_name, "Acme");

  SessionInfo info = verifier_->verify();
  EXPECT_EQ(info.user_id, "user-1");
  EXPECT_EQ(info.zarn_account_id, "acct-1");
  EXPECT_EQ(info.role, "admin");
  EXPECT_EQ(info.valid_until.instant(), core::Instant{std::chrono::seconds(now() + 900)});
  EXPECT_EQ(service_.count("/v1/auth/me"), 0u);  // no service call for a fresh token

  // From the cache: no disk and no network work, even with the file gone.
  fs::rename(token_file(), dir_ / "moved");
  const auto requests = service_.server().requests().size();
  // The token expired at second 900, yet the cached identity is still returned at second 3599: an
  // unforced call does not look at expiry while the cache is fresh.
  advance(3599);
  EXPECT_EQ(verifier_->verify(), info);
  EXPECT_EQ(service_.server().requests().size(), requests);
  // Forcing skips the cache.
  EXPECT_THROW(verifier_->verify(true), NoSessionError);
  fs::rename(dir_ / "moved", token_file());
  // After an hour the cache is stale.
  advance(1);
  EXPECT_EQ(verifier_->verify().user_id, "user-1");
  EXPECT_EQ(service_.count("/v1/auth/refresh"), 1u);  // the token had expired meanwhile
}

// Forcing skips the cache but not the check of whether a rotation is due. At 960 seconds the token
// is 60 past its expiry and still accepted; the next test shows that 961 is too late.
TEST_F(SessionVerifierTest, ValidTokenIsNotRotatedEvenWhenForced) {
  TokenPair pair = login();
  advance(900 + 60);  // at the end of the leeway
  verifier_->verify(true);
  EXPECT_EQ(service_.count("/v1/auth/refresh"), 0u);
  EXPECT_EQ(read_token_pair(token_file())->refresh_token, pair.refresh_token);
}

TEST_F(SessionVerifierTest, ExpiredTokenIsRotatedAndTheNewPairStored) {
  TokenPair pair = login();
  advance(900 + 61);
  SessionInfo info = verifier_->verify(true);
  EXPECT_EQ(service_.count("/v1/auth/refresh"), 1u);
  auto stored = read_token_pair(token_file());
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->refresh_token, pair.refresh_token);
  EXPECT_NE(stored->access_token, pair.access_token);
  EXPECT_TRUE(service_.refresh_token_live(stored->refresh_token));
  EXPECT_EQ(info.valid_until.instant(), core::Instant{std::chrono::seconds(now() + 900)});
  // The rotated identity is cached.
  verifier_->verify();
  EXPECT_EQ(service_.count("/v1/auth/refresh"), 1u);
}

// Each pass needs one rotation for ten callers. In the first the cache is empty, in the second it
// is stale and skipped by force as well, so neither pass can be answered without the service.
TEST_F(SessionVerifierTest, ConcurrentCallersShareOneRotation) {
  login();
  advance(900 + 61);
  // Keeps the refresh open long enough for the other threads to arrive while it runs.
  service_.refresh_delay_ms = 200;
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    const auto before = service_.count("/v1/auth/refresh");
    std::vector<std::thread> threads;
    // One slot per thread, sized beforehand, so the threads write without a lock; the slots are
    // read only after the joins.
    std::vector<std::optional<SessionInfo>> results(10);
    for (int i = 0; i < 10; ++i)
      threads.emplace_back([this, i, force, &results] { results[i] = verifier_->verify(force); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(service_.count("/v1/auth/refresh") - before, 1u);
    for (const auto& r : results) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *results[0]);
    }
    advance(3600 + 900 + 61);  // cache stale and token expired again
  }
}

struct RefusalCase {
  const char* name;
  unsigned status;
  const char* code;
};

// A refusal is an answer from the service that the refresh token is no good, unlike the outages
// further down, which leave the pair in place.
class RefusedRotation : public SessionVerifierTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedRotation, EndsTheSession) {
  login();
  advance(900 + 61);
  const RefusalCase c = GetParam();
  // Replaces the refresh answer alone; an empty optional leaves other paths to the fake service,
  // so the login and key set still work.
  service_.intercept = [c](const testing::FakeHttpServer::Request& r) -> std::optional<Reply> {
    if (r.path() == "/v1/auth/refresh") return coded(c.status, c.code);
    return std::nullopt;
  };
  EXPECT_THROW(verifier_->verify(true), SessionExpiredError);
  EXPECT_FALSE(fs::exists(token_file()));
  // The first call reports the expired session and deletes the pair, so the next one finds no
  // session at all.
  EXPECT_THROW(verifier_->verify(), NoSessionError);
}

// Codes without a special meaning count as refusals too: the 400 with "something_new" ends the
// session just like the 401 answers.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRotation,
    ::testing::Values(RefusalCase{"invalid", 401, "invalid_refresh_token"},
                      RefusalCase{"expired", 401, "expired_refresh_token"},
                      RefusalCase{"reuse", 401, "refresh_reuse_detected"},
                      RefusalCase{"suspended", 403, "account_suspended"},
                      RefusalCase{"unmapped_code", 400, "something_new"},
                      RefusalCase{"validation", 422, "validation_error"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OutageCase {
  const char* name;
  Reply reply;
  const char* type;
};

class TransientRotationFailure : public SessionVerifierTest, public ::testing::WithParamInterface<OutageCase> {};

// With the refresh failing, the old token carries the session up to 900 + 3600 = 4500 seconds
// after login. At 4501 the failure itself surfaces, with its own type.
TEST_P(TransientRotationFailure, IsBridgedForAnHourAfterExpiry) {
  TokenPair pair = login();
  const OutageCase c = GetParam();
  service_.intercept = [c](const testing::FakeHttpServer::Request& r) -> std::optional<Reply> {
    if (r.path() == "/v1/auth/refresh") return c.reply;
    return std::nullopt;
  };
  advance(900 + 3600);  // exactly one hour after expiry
  EXPECT_EQ(verifier_->verify(true).user_id, "user-1");
  EXPECT_EQ(read_token_pair(token_file())->refresh_token, pair.refresh_token);
  advance(1);
  try {
    verifier_->verify(true);
    FAIL() << "no error after the grace window";
  } catch (const SessionError& e) {
    EXPECT_STREQ(e.type_name(), c.type);
  }
  EXPECT_TRUE(fs::exists(token_file()));  // the pair stays for a later attempt
}

// A 200 without a refresh token is treated as an outage, not as a new pair, and a 429 keeps its
// own error type.
INSTANTIATE_TEST_SUITE_P(
    Outages, TransientRotationFailure,
    ::testing::Values(OutageCase{"server_error", Reply{502, {}, "<html>"}, "CloudBackendError"},
                      OutageCase{"rate_limited", Reply{429, {{"Retry-After", "5"}}, "{}"}, "RateLimitedError"},
                      OutageCase{"malformed_success", testing::FakeHttpServer::json(200, R"({"access_token":"x"})"),
                                 "CloudBackendError"},
                      OutageCase{"no_answer", Reply{.never_answer = true}, "CloudBackendError"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionVerifierTest, RotatedKeySetIsPickedUp) {
  // Longer than the 961 seconds advanced below, so the second fetch can only come from the unknown
  // key id. With the default of 900 the set would be fetched again for its age and the count would
  // prove nothing.
  jwks_ttl_ = 3600;
  login();
  verifier_->verify();
  EXPECT_EQ(service_.count("/.well-known/jwks.json"), 1u);
  service_.rotate_key("key-2");
  advance(900 + 61);
  SessionInfo info = verifier_->verify(true);  // the rotated pair is signed with key-2
  EXPECT_EQ(info.user_id, "user-1");
  EXPECT_EQ(service_.count("/.well-known/jwks.json"), 2u);  // looked once more for the new kid
}

TEST_F(SessionVerifierTest, KeySetIsFetchedAgainAfterItsLifetime) {
  login();
  verifier_->verify(true);
  verifier_->verify(true);
  EXPECT_EQ(service_.count("/.well-known/jwks.json"), 1u);
  // The set is 900 seconds old here, exactly its lifetime, and that already counts as too old.
  advance(900);
  login();  // a fresh token, so nothing expires
  verifier_->verify(true);
  EXPECT_EQ(service_.count("/.well-known/jwks.json"), 2u);
}

TEST_F(SessionVerifierTest, KeySetOutageKeepsTheKnownKeys) {
  login();
  verifier_->verify(true);
  service_.intercept = [](const testing::FakeHttpServer::Request& r) -> std::optional<Reply> {
    if (r.path() == "/.well-known/jwks.json") return Reply{503, {}, ""};
    return std::nullopt;
  };
  // One second past the lifetime, so a new fetch is due and fails; the keys fetched earlier must
  // still verify the new token.
  advance(901);
  login();
  EXPECT_EQ(verifier_->verify(true).user_id, "user-1");
  // Without any known key set the outage is the answer.
  SessionVerifier cold(options());
  EXPECT_THROW(cold.verify(true), CloudBackendError);
}

TEST_F(SessionVerifierTest, ForgedStoredTokenIsInvalidAndKeepsThePair) {
  TokenPair pair = login();
  testing::TestSigningKey intruder("key-1");
  // The claims are in date, so expiry cannot be the reason for the refusal; the signing key is
  // what differs.
  pair.access_token = intruder.token(testing::test_claims(now() + 900, now()));
  verifier_->store_token_pair(pair);
  EXPECT_THROW(verifier_->verify(), InvalidSessionTokenError);
  EXPECT_TRUE(fs::exists(token_file()));
  EXPECT_EQ(service_.count("/v1/auth/refresh"), 0u);
}

TEST_F(SessionVerifierTest, UnknownKidIsRefusedAfterOneMoreLook) {
  TokenPair pair = login();
  verifier_->verify();  // the key set is known now
  pair.access_token = service_.signing_key().token(testing::test_claims(now() + 900, now()), {{"kid", "nope"}});
  verifier_->store_token_pair(pair);
  // The clock has not moved since the first verify(), so its cached identity would still be fresh.
  // The error shows that storing a pair discards that identity.
  EXPECT_THROW(verifier_->verify(), InvalidSessionTokenError);
  EXPECT_EQ(service_.count("/.well-known/jwks.json"), 2u);
}

// The pair stored last by the user's login must survive, even though the refresh answer comes in
// after it. The overtaken verify() still returns an identity and does not refresh a second time.
TEST_F(SessionVerifierTest, LoginDuringARotationWins) {
  login();
  advance(900 + 61);
  service_.refresh_delay_ms = 300;
  std::optional<SessionInfo> result;
  std::thread rotating([this, &result] { result = verifier_->verify(true); });
  while (service_.count("/v1/auth/refresh") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  service_.refresh_delay_ms = 0;
  TokenPair fresh = login();  // does not wait for the rotation
  rotating.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(read_token_pair(token_file())->refresh_token, fresh.refresh_token);
  EXPECT_EQ(service_.count("/v1/auth/refresh"), 1u);
}

// The refresh answer arrives after the pair was deleted and must not write a file again; the
// waiting caller gets NoSessionError instead.
TEST_F(SessionVerifierTest, LogoutDuringARotationIsNotUndone) {
  login();
  advance(900 + 61);
  service_.refresh_delay_ms = 300;
  // Carries the exception to the test's thread, as one that escaped the thread function would end
  // the process.
  std::exception_ptr error;
  std::thread rotating([this, &error] {
    try {
      verifier_->verify(true);
    } catch (...) {
      error = std::current_exception();
    }
  });
  while (service_.count("/v1/auth/refresh") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  verifier_->clear_token();
  rotating.join();
  EXPECT_FALSE(fs::exists(token_file()));
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), NoSessionError);
}

TEST_F(SessionVerifierTest, FreshAccessTokenRotatesAnExpiredTokenFirst) {
  // fresh_access_token() takes no verifier, so the shared one is pointed at this fixture's folder
  // and service. login() stores through verifier_, and the two meet in the token file.
  reset_verifier_for_testing(options());
  EXPECT_THROW(fresh_access_token(), NoSessionError);
  TokenPair pair = login();
  EXPECT_EQ(fresh_access_token(), pair.access_token);
  advance(900 + 61);
  const std::string rotated = fresh_access_token();
  EXPECT_NE(rotated, pair.access_token);
  EXPECT_EQ(rotated, read_token_pair(token_file())->access_token);
  // Drops the options whose callbacks point into this fixture before it is destroyed.
  reset_verifier_for_testing();
}

TEST(ReadTokenPair, OnlyACompleteFileIsAPair) {
  // The process id keeps test processes that run side by side from sharing the file.
  const fs::path file = fs::temp_directory_path() / ("vokmar_read_pair_" + std::to_string(::getpid()));
  struct Case {
    const char* name;
    // No value means that no file is written, while an empty string makes an empty file.
    std::optional<std::string> content;
    bool pair;
  };
  // The organisation name may be null, but its key must be there: a file without it is no pair.
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"empty", "", false},
      {"not json", "{oops", false},
      {"array", "[]", false},
      {"no refresh token", R"({"access_token":"a","organization_name":null})", false},
      {"no organisation", R"({"access_token":"a","refresh_token":"r"})", false},
      {"token a number", R"({"access_token":1,"refresh_token":"r","organization_name":null})", false},
      {"complete, no organisation name", R"({"access_token":"a","refresh_token":"r","organization_name":null})", true},
      {"complete", R"({"access_token":"a","refresh_token":"r","organization_name":"Acme"})", true},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    // The temporary stream closes at the end of this statement, so the content is on file before
    // it is read.
    if (c.content) std::ofstream(file) << *c.content;
    EXPECT_EQ(read_token_pair(file).has_value(), c.pair) << c.name;
  }
  fs::remove(file);
}

}  // namespace
}  // namespace vokmar::account
