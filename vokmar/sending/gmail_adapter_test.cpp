// The Gmail adapter: credentials from a stored mailbox row and the real keystore, the renewed
// token written back, the classifier and its late binding, and secrets kept out of the log.

#include "vokmar/sending/gmail_adapter.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/fake_gmail.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_database.h"
#include "vokmar/config/settings.h"
#include "vokmar/db/engine.h"
#include "vokmar/mail/gmail_credentials.h"
#include "vokmar/mail_client/gmail_driver_factory.h"
#include "vokmar/mailboxes/service.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"

namespace vokmar::sending {
namespace {

using core::mail::SendRequest;
using mail::_build_credentials;
using mail::_classify_gmail_error;
using mail::_persist_refreshed_token;
using mail::gmail_http_from;
using mail::GmailAdapterFunctions;
using mail::set_gmail_adapter_functions;
using mail_client::make_gmail_driver;
using security::get_key_provider;
using testing::FakeGmail;
using testing::FakeHttpServer;
using testing::run_coroutine;

// Canaries: none of them may ever reach the log.
constexpr const char* ACCESS_CANARY = "ya29.CANARY-ACCESS-7f3e";
constexpr const char* RENEWED_CANARY = "ya29.CANARY-RENEWED-91ab";
constexpr const char* REFRESH_CANARY = "1//CANARY-REFRESH-55cd";
constexpr const char* SECRET_CANARY = "GOCSPX-CANARY-SECRET-0e0e";

// Gives each test a database, an active key with the id dek-v7 and Gmail client settings taken
// from the environment. The adapter functions, the key and the cached settings outlive a single
// fixture, so TearDown has to reset them or the next test would inherit them.
class GmailAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    get_key_provider().install(std::string(32, 'K'), "dek-v7", 7);
    ::setenv("GMAIL_CLIENT_ID", "client-1.apps", 1);
    ::setenv("GMAIL_CLIENT_SECRET", SECRET_CANARY, 1);
    // Cleared after the variables are set, so that the next read of the settings picks them up
    // instead of values cached earlier.
    clear_settings_cache();
  }
  void TearDown() override {
    // Drops whatever replacement functions a test has installed.
    set_gmail_adapter_functions({});
    get_key_provider().clear();
    ::unsetenv("GMAIL_CLIENT_ID");
    ::unsetenv("GMAIL_CLIENT_SECRET");
    clear_settings_cache();
  }

  // A gmail mailbox row in the database with the given tokens encrypted by the active key.
  SenderAccount stored_mailbox(std::optional<std::string> access_token) {
    SenderAccount row = mailboxes::create_sender_account("op-1", "mario@firm.it", "Mario Rossi", "gmail");
    auto refresh = security::encrypt_secret_with_key_id(REFRESH_CANARY);
    row.gmail_refresh_token_encrypted = refresh.ciphertext;
    row.gmail_refresh_token_key_id = refresh.key_id;
    // Without an access token both of its fields stay unset, so a sender built from the row has to
    // obtain a token before its first call.
    if (access_token) {
      auto access = security::encrypt_secret_with_key_id(*access_token);
      row.gmail_access_token_encrypted = access.ciphertext;
      row.gmail_access_token_key_id = access.key_id;
    }
    // The row was created without tokens; this update is what makes them visible to reread.
    db::session_scope([&](db::Session& s) { s.update(row); });
    return row;
  }

  // Goes back to the database, so it shows what was really stored and not what a local copy of the
  // row holds. The id must exist, as the result is dereferenced unchecked.
  static SenderAccount reread(const std::string& id) { return *mailboxes::get_sender_account(id); }

  static SendRequest request() {
    SendRequest r;
    r.mailbox = "mario@firm.it";
    r.to_email = "anna@cliente.it";
    r.subject = "Proposta";
    r.body_html = "<p>Buongiorno</p>";
    return r;
  }

  testing::TempDatabase database_;
};

FakeHttpServer::Reply sent_reply() { return FakeHttpServer::json(200, R"({"id":"gm-1","threadId":"th-1"})"); }

// Feeds the classifier one exception at a time and checks the code and text it gives. Several
// cases pin which rule wins when two could match: a keystore error whose text is 401 still asks to
// reconnect, a refresh error with 401 is an expired token, and a 403 that mentions 500 stays
// AUTH_FAILED.
TEST_F(GmailAdapterTest, ClassifierRulesInOrder) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    const char* code;
    std::string message;
  };
  // Numbers are found anywhere in the text: "took 1500 ms" contains 500 and so becomes
  // CONNECT_FAILED. HTTP 429 with "Too many requests" matches no rule and ends as UNKNOWN.
  const Case cases[] = {
      {"keystore error with 401", std::make_exception_ptr(security::KeystoreError("401")), "AUTH_FAILED", "Ricollega Gmail"},
      {"locked keystore", std::make_exception_ptr(security::LockedKeystoreError("locked")), "AUTH_FAILED", "Ricollega Gmail"},
      {"undecryptable token", std::make_exception_ptr(security::DecryptionError("x")), "AUTH_FAILED", "Ricollega Gmail"},
      {"refresh error with 401", std::make_exception_ptr(mail::RefreshError("401 unauthorized_client")), "TOKEN_EXPIRED",
       "RefreshError: 401 unauthorized_client"},
      {"invalid_grant in capitals", std::make_exception_ptr(core::Error("INVALID_GRANT: revoked")), "TOKEN_EXPIRED",
       "Error: INVALID_GRANT: revoked"},
      {"403 whatever the reason", std::make_exception_ptr(mail::HttpError(403, "Rate Limit 500")), "AUTH_FAILED",
       "HttpError: HTTP 403: Rate Limit 500"},
      {"429 without keywords", std::make_exception_ptr(mail::HttpError(429, "Too many requests")), "UNKNOWN",
       "HttpError: HTTP 429: Too many requests"},
      {"Unauthorized", std::make_exception_ptr(core::ValueError("Unauthorized client")), "AUTH_FAILED",
       "ValueError: Unauthorized client"},
      {"Timeout in the text", std::make_exception_ptr(core::Error("Timeout was reached")), "CONNECT_FAILED",
       "Error: Timeout was reached"},
      {"1500 matches 500", std::make_exception_ptr(core::Error("took 1500 ms")), "CONNECT_FAILED", "Error: took 1500 ms"},
      {"time-out kind, empty text", std::make_exception_ptr(mail::TimeoutError("")), "CONNECT_FAILED", "TimeoutError: "},
      {"502 answer", std::make_exception_ptr(mail::HttpError(502, "")), "CONNECT_FAILED", "HttpError: HTTP 502"},
      {"anything else", std::make_exception_ptr(std::runtime_error("boom")), "UNKNOWN", "RuntimeError: boom"},
  };
  for (const Case& c : cases) {
    core::mail::TestConnectionResult r = _classify_gmail_error(c.error);
    EXPECT_FALSE(r.success) << c.name;
    EXPECT_FALSE(r.latency_ms.has_value()) << c.name;
    EXPECT_TRUE(r.server_capabilities.empty()) << c.name;
    EXPECT_EQ(r.error_code, c.code) << c.name;
    // Compared as a std::string, because two const char* would be compared by address. For the
    // plain runtime_error only the code is checked, not the text.
    if (std::string(c.name) != "anything else") {
      EXPECT_EQ(r.error_message, c.message) << c.name;
    }
  }
}

TEST_F(GmailAdapterTest, CredentialsFromTheStoredRowAndTheSettings) {
  SenderAccount row = stored_mailbox(std::string(ACCESS_CANARY));
  mail::OAuthCredentials c = _build_credentials(row);
  EXPECT_EQ(c.token, ACCESS_CANARY);
  EXPECT_EQ(c.refresh_token, REFRESH_CANARY);
  EXPECT_EQ(c.token_uri, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(c.client_id, "client-1.apps");
  EXPECT_EQ(c.client_secret, SECRET_CANARY);
  EXPECT_EQ(c.scopes.size(), 3u);
  EXPECT_FALSE(c.expiry.has_value());

  // Neither token stored: no keystore call, so a locked keystore does not matter.
  SenderAccount bare;
  get_key_provider().clear();
  mail::OAuthCredentials none = _build_credentials(bare);
  EXPECT_FALSE(none.token.has_value());
  EXPECT_FALSE(none.refresh_token.has_value());
  // The same locked keystore does stop the row that has tokens, which shows that the bare row
  // passed because it had nothing to decrypt.
  EXPECT_THROW(_build_credentials(row), security::LockedKeystoreError);
}

// Four calls work on one row in turn, each starting from the state the one before it left. The
// order matters: the expiry-only case needs the token renewed just before it, and the last case
// removes the key, after which nothing can be decrypted.
TEST_F(GmailAdapterTest, PersistWritesOnlyAChangedToken) {
  // Has no UTC offset, so the renewal below can show that the stored expiry becomes aware while
  // still meaning the same instant.
  const core::DateTime naive{date::local_days{date::year{2027} / 1 / 2} + std::chrono::hours(3), std::nullopt};
  const core::DateTime earlier = core::utc_datetime(core::Instant(std::chrono::seconds(1000)));

  // Equal token: nothing written, the expiry included.
  SenderAccount row = stored_mailbox(std::string(ACCESS_CANARY));
  row.gmail_token_expires_at = earlier;
  const SenderAccount before = row;
  // The expiry differs from the row's on purpose: if it is still the earlier one afterwards, an
  // equal token has stopped the whole write and not just that of the token.
  mail::OAuthCredentials same{.token = std::string(ACCESS_CANARY), .expiry = naive};
  _persist_refreshed_token(row, same);
  EXPECT_EQ(row.gmail_access_token_encrypted, before.gmail_access_token_encrypted);
  EXPECT_EQ(row.gmail_token_expires_at, earlier);

  // A stored token that does not open is replaced; the key id is the active one; expiry in UTC.
  row.gmail_access_token_encrypted = "not-a-token";
  row.gmail_access_token_key_id = "old-key";
  mail::OAuthCredentials renewed{.token = std::string(RENEWED_CANARY), .expiry = naive};
  _persist_refreshed_token(row, renewed);
  EXPECT_EQ(security::decrypt_secret(*row.gmail_access_token_encrypted), RENEWED_CANARY);
  // The key id has to change together with the ciphertext, or the row would name old-key for a
  // text encrypted under dek-v7.
  EXPECT_EQ(row.gmail_access_token_key_id, "dek-v7");
  ASSERT_TRUE(row.gmail_token_expires_at.has_value());
  EXPECT_TRUE(row.gmail_token_expires_at->aware());
  EXPECT_EQ(row.gmail_token_expires_at->instant(), naive.instant());

  // An empty token with an expiry: only the expiry changes.
  const auto ciphertext = row.gmail_access_token_encrypted;
  // The token is present but empty, which must not count as a changed token; otherwise the stored
  // one would be overwritten with nothing.
  mail::OAuthCredentials expiry_only{.token = std::string(), .expiry = earlier};
  _persist_refreshed_token(row, expiry_only);
  EXPECT_EQ(row.gmail_access_token_encrypted, ciphertext);
  EXPECT_EQ(row.gmail_token_expires_at, earlier);

  // Locked keystore: the error leaves, nothing is written.
  get_key_provider().clear();
  const SenderAccount locked_before = row;
  mail::OAuthCredentials other{.token = std::string("another"), .expiry = naive};
  // A locked keystore is told apart from a token that does not open: the unreadable token above
  // was simply replaced, whereas here the error reaches the caller and the row keeps both token
  // and expiry.
  EXPECT_THROW(_persist_refreshed_token(row, other), security::LockedKeystoreError);
  EXPECT_EQ(row.gmail_access_token_encrypted, locked_before.gmail_access_token_encrypted);
  EXPECT_EQ(row.gmail_token_expires_at, locked_before.gmail_token_expires_at);
}

// Follows a renewed token from the token endpoint into the database and on into later operations.
// One fake server serves both senders, so its count of token requests covers the whole test and
// has to stay at 1.
TEST_F(GmailAdapterTest, RenewedTokenIsStoredAndUsedByTheNextOperation) {
  FakeGmail gmail;
  gmail.token_answer(RENEWED_CANARY);
  gmail.on(FakeGmail::SEND_PATH, sent_reply());
  gmail.on(FakeGmail::PROFILE_PATH, FakeHttpServer::json(200, R"({"emailAddress":"mario@firm.it"})"));
  SenderAccount row = stored_mailbox(std::nullopt);

  // Taken before the send, so the lower bound on the expiry does not depend on how long the send
  // takes: with a start at T, the stored expiry must be T + 3500 s or later.
  const core::Instant before = core::now_utc();
  GmailSender first(row, false, gmail.http());
  ASSERT_TRUE(run_coroutine(first.send(request())).success);
  EXPECT_EQ(gmail.count(FakeGmail::TOKEN_PATH), 1u);

  SenderAccount stored = reread(row.id);
  ASSERT_TRUE(stored.gmail_access_token_encrypted.has_value());
  // The column must not contain the token in clear; the next check shows that it does decrypt to
  // it.
  EXPECT_EQ(stored.gmail_access_token_encrypted->find(RENEWED_CANARY), std::string::npos);
  EXPECT_EQ(security::decrypt_secret(*stored.gmail_access_token_encrypted), RENEWED_CANARY);
  EXPECT_EQ(stored.gmail_access_token_key_id, "dek-v7");
  ASSERT_TRUE(stored.gmail_token_expires_at.has_value());
  EXPECT_GE(stored.gmail_token_expires_at->instant(), before + std::chrono::seconds(3500));
  EXPECT_EQ(stored.gmail_refresh_token_key_id, row.gmail_refresh_token_key_id);  // untouched
  // Equal ciphertexts mean the sender's own row holds the very value that was stored, not a second
  // encryption of the same token.
  EXPECT_EQ(first.row().gmail_access_token_encrypted, stored.gmail_access_token_encrypted);

  // The next operations, of a sender built afresh and of the same one, refresh nothing and
  // rewrite nothing (a rewrite would give a new ciphertext).
  GmailSender second(reread(row.id), false, gmail.http());
  // This sender knows the token only through the database, while first has it in its own row; both
  // ways have to work without another renewal.
  EXPECT_TRUE(run_coroutine(second.test_connection()).success);
  EXPECT_TRUE(run_coroutine(first.send(request())).success);
  EXPECT_EQ(gmail.count(FakeGmail::TOKEN_PATH), 1u);
  EXPECT_EQ(reread(row.id).gmail_access_token_encrypted, stored.gmail_access_token_encrypted);
  EXPECT_EQ(reread(row.id).gmail_token_expires_at, stored.gmail_token_expires_at);
}

TEST_F(GmailAdapterTest, LockedKeystoreAsksToReconnect) {
  FakeGmail gmail;
  gmail.on(FakeGmail::SEND_PATH, sent_reply());
  SenderAccount row = stored_mailbox(std::string(ACCESS_CANARY));
  GmailSender sender(row, false, gmail.http());
  // The key goes away after the sender has been built, so the failure arises inside the
  // operations, where it must come back as a result and not as an exception.
  get_key_provider().clear();
  core::mail::SendResult s = run_coroutine(sender.send(request()));
  EXPECT_EQ(s.error_code, "AUTH_FAILED");
  EXPECT_EQ(s.error_message, "Ricollega Gmail");
  // Nothing had left for Gmail when the send failed, so delivery is not in doubt; the request
  // count of 0 at the end confirms it.
  EXPECT_FALSE(s.delivery_unknown);
  core::mail::TestConnectionResult t = run_coroutine(sender.test_connection());
  EXPECT_EQ(t.error_code, "AUTH_FAILED");
  EXPECT_EQ(t.error_message, "Ricollega Gmail");
  EXPECT_EQ(gmail.server().requests().size(), 0u);
}

TEST_F(GmailAdapterTest, FailureToKeepTheRenewedTokenIsLoggedAndTheSendStands) {
  FakeGmail gmail;
  gmail.token_answer(RENEWED_CANARY);
  gmail.on(FakeGmail::SEND_PATH, sent_reply());
  SenderAccount row = stored_mailbox(std::nullopt);
  GmailSender sender(row, false, gmail.http());
  GmailAdapterFunctions functions;
  // Fails for the renewed token only and passes anything else to the real function.
  functions.persist_refreshed_token = [](SenderAccount& a, const mail::OAuthCredentials& c) {
    if (c.token == RENEWED_CANARY) throw security::LockedKeystoreError("Nessuna DEK attiva");
    _persist_refreshed_token(a, c);
  };
  // Installed after the sender was built and still effective, so the functions are looked up when
  // they are needed and not at construction.
  set_gmail_adapter_functions(functions);
  // Starts after the set-up, so the exact list of names below holds only what the send logs.
  testing::LogCapture capture;
  EXPECT_TRUE(run_coroutine(sender.send(request())).success);
  // The order shows that storing the token is attempted before the send reports success.
  ASSERT_EQ(capture.names(), (std::vector<std::string>{"gmail.token_persist_failed", "gmail.send.ok"}));
  EXPECT_EQ(capture.events()[0].text("account_id"), row.id);
  // The row still has no access token, so the failed write left no partial value behind.
  EXPECT_FALSE(reread(row.id).gmail_access_token_encrypted.has_value());
}

TEST_F(GmailAdapterTest, ReplacingTheClassifierReachesABuiltSender) {
  FakeGmail gmail;
  gmail.on(FakeGmail::SEND_PATH, FakeHttpServer::json(403, "{}"));
  // Makes the fake take the stored token, so that the 403 of the send path is what gets classified
  // and no renewal comes in between.
  gmail.accept_token(ACCESS_CANARY);
  SenderAccount row = stored_mailbox(std::string(ACCESS_CANARY));
  GmailSender sender(row, false, gmail.http());
  EXPECT_EQ(run_coroutine(sender.send(request())).error_code, "AUTH_FAILED");
  GmailAdapterFunctions functions;
  functions.classify_error = [](const std::exception_ptr&) {
    return core::mail::TestConnectionResult{.success = false, .error_code = "CONNECT_FAILED", .error_message = "sostituito"};
  };
  set_gmail_adapter_functions(functions);
  // The same sender object and the same 403 as before; only the installed classifier differs, so
  // the changed code and text must come from it.
  core::mail::SendResult r = run_coroutine(sender.send(request()));
  EXPECT_EQ(r.error_code, "CONNECT_FAILED");
  EXPECT_EQ(r.error_message, "sostituito");
}

// Drives senders through a renewal, messages that cannot be read, a refused refresh token and a
// locked keystore, all under one log capture, then searches each captured event for the four
// canaries.
TEST_F(GmailAdapterTest, SecretsNeverReachTheLog) {
  FakeGmail gmail;
  gmail.token_answer(RENEWED_CANARY);
  gmail.on(FakeGmail::SEND_PATH, sent_reply());
  gmail.on(FakeGmail::LIST_PATH, FakeHttpServer::json(200, R"({"messages":[{"id":"m1"},{"id":"m2"}]})"));
  gmail.on(std::string(FakeGmail::LIST_PATH) + "/m1", FakeHttpServer::json(500, "{}"));
  // The first read of m2 succeeds and shows a reply header, and only the read with format=full
  // fails, whereas m1 fails with 500 whatever is asked. The two messages thus break at different
  // stages, and both end up among the retries.
  gmail.on(std::string(FakeGmail::LIST_PATH) + "/m2", [](const FakeHttpServer::Request& r) {
    if (r.target.find("format=full") != std::string::npos) return FakeHttpServer::json(503, "{}");
    return FakeHttpServer::json(200, R"({"payload":{"headers":[{"name":"In-Reply-To","value":"<a@b>"}]}})");
  });
  SenderAccount row = stored_mailbox(std::string(ACCESS_CANARY));
  testing::LogCapture capture;
  {
    GmailSender sender(row, false, gmail.http());
    EXPECT_TRUE(run_coroutine(sender.send(request())).success);  // 401 -> renewal -> retry
    // Neither message could be read whole: both listed for the next check, none reported.
    const core::mail::ReplyCheck check = run_coroutine(sender.check_replies({core::now_utc(), {}}));
    EXPECT_TRUE(check.replies.empty());
    EXPECT_EQ(check.mark.retries.size(), 2u);
  }
  gmail.token_answer("", "invalid_grant");
  gmail.accept_token("");
  SenderAccount fresh = reread(row.id);
  // Removed from the local copy only. With no access token the sender must renew, meets
  // invalid_grant and reports TOKEN_EXPIRED.
  fresh.gmail_access_token_encrypted.reset();
  GmailSender revoked(fresh, false, gmail.http());
  EXPECT_EQ(run_coroutine(revoked.send(request())).error_code, "TOKEN_EXPIRED");
  // A reply check that cannot get a token ends with no replies instead of an exception; the same
  // holds below with the keystore locked.
  EXPECT_TRUE(run_coroutine(revoked.check_replies({core::now_utc(), {}})).replies.empty());
  get_key_provider().clear();
  EXPECT_TRUE(run_coroutine(revoked.check_replies({core::now_utc(), {}})).replies.empty());

  const auto events = capture.events();
  // Guards against a search that passes merely because hardly anything was logged.
  EXPECT_GE(events.size(), 5u);
  for (const auto& e : events) {
    std::string all = e.all_text();
    // An event may carry an exception as a value; its formatted text is added to the search, since
    // a secret could sit there and not in the plain fields.
    for (const auto& [k, v] : e.event)
      if (v.is<core::log::ExceptionRef>()) all += core::log::format_exception(v.as<core::log::ExceptionRef>().ptr);
    for (const char* canary : {ACCESS_CANARY, RENEWED_CANARY, REFRESH_CANARY, SECRET_CANARY})
      EXPECT_EQ(all.find(canary), std::string::npos) << e.name() << " leaks " << canary;
  }
}

// Needs no fixture, as the result is checked from the three arguments alone: the given addresses
// count only when the first one is true.
TEST(GmailAdapterAddresses, LocalFakesOnlyInADeveloperBuild) {
  const char* api = "http://127.0.0.1:4000";
  const char* token = "http://127.0.0.1:4001/token";
  mail::GmailHttp dev = gmail_http_from(true, api, token);
  EXPECT_EQ(dev.api_base_url, api);
  EXPECT_EQ(dev.token_url, token);
  mail::GmailHttp packaged = gmail_http_from(false, api, token);
  EXPECT_EQ(packaged.api_base_url, "https://gmail.googleapis.com");
  EXPECT_FALSE(packaged.token_url.has_value());
  // Covers both forms of an unset address, an empty string for the API and a null pointer for the
  // token endpoint.
  mail::GmailHttp unset = gmail_http_from(true, "", nullptr);
  EXPECT_EQ(unset.api_base_url, "https://gmail.googleapis.com");
  EXPECT_FALSE(unset.token_url.has_value());
}

}  // namespace
}  // namespace vokmar::sending

namespace vokmar::sending {
namespace {

// The mail driver has to keep a renewed token just as the campaign sender does: the first read
// renews and stores it, the second starts from the stored row.
TEST_F(GmailAdapterTest, MailDriverStoresARenewedTokenForTheNextOperation) {
  FakeGmail gmail;
  gmail.token_answer(RENEWED_CANARY);
  gmail.add_message("INBOX", "m1", R"({"id":"m1","payload":{"mimeType":"text/plain","body":{"data":"Y2lhbw"}}})");
  SenderAccount row = stored_mailbox(std::string(ACCESS_CANARY));  // expired: the fake does not take it

  // The database is read right after this line, so the token must already be stored when
  // get_message returns.
  EXPECT_EQ(make_gmail_driver(row, gmail.http())->get_message("INBOX", "m1").body_text, "ciao");
  EXPECT_EQ(gmail.count(FakeGmail::TOKEN_PATH), 1u);
  const SenderAccount stored = reread(row.id);
  ASSERT_TRUE(stored.gmail_access_token_encrypted.has_value());
  EXPECT_EQ(stored.gmail_access_token_encrypted->find(RENEWED_CANARY), std::string::npos);
  EXPECT_EQ(security::decrypt_secret(*stored.gmail_access_token_encrypted), RENEWED_CANARY);
  EXPECT_EQ(stored.gmail_access_token_key_id, "dek-v7");

  // A driver built afresh from the stored row sends the renewed token straight away.
  EXPECT_EQ(make_gmail_driver(reread(row.id), gmail.http())->get_message("INBOX", "m1").body_text, "ciao");
  EXPECT_EQ(gmail.count(FakeGmail::TOKEN_PATH), 1u);
  // The last request bears the renewed token, and the token count is still 1, so the second driver
  // did not try the old one first.
  EXPECT_EQ(gmail.server().requests().back().header("Authorization"), std::string("Bearer ") + RENEWED_CANARY);
  EXPECT_EQ(reread(row.id).gmail_access_token_encrypted, stored.gmail_access_token_encrypted);
}

// Storing the token fails, yet the message must still be returned: the renewed token is good for
// this read even if it cannot be kept.
TEST_F(GmailAdapterTest, MailDriverReadSucceedsWhenTheTokenCannotBeStored) {
  FakeGmail gmail;
  gmail.token_answer(RENEWED_CANARY);
  gmail.add_message("INBOX", "m1", R"({"id":"m1","payload":{"mimeType":"text/plain","body":{"data":"Y2lhbw"}}})");
  SenderAccount row = stored_mailbox(std::nullopt);
  GmailAdapterFunctions functions;
  functions.persist_refreshed_token = [](SenderAccount& a, const mail::OAuthCredentials& c) {
    if (c.token == RENEWED_CANARY) throw security::LockedKeystoreError("Nessuna DEK attiva");
    _persist_refreshed_token(a, c);
  };
  set_gmail_adapter_functions(functions);
  testing::LogCapture log;
  EXPECT_EQ(make_gmail_driver(row, gmail.http())->get_message("INBOX", "m1").body_text, "ciao");
  const std::vector<std::string> names = log.names();
  // Only the presence of the event is required, unlike the exact list in the sender's test, so
  // other events logged during the read do not matter.
  EXPECT_NE(std::find(names.begin(), names.end(), "gmail.token_persist_failed"), names.end());
  EXPECT_FALSE(reread(row.id).gmail_access_token_encrypted.has_value());
}

}  // namespace
}  // namespace vokmar::sending
