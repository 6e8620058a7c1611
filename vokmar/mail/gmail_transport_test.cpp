// The Gmail transport against a local fake of the Gmail API and the token endpoint.

#include "vokmar/mail/gmail_transport.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/fake_gmail.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/mail/gmail_credentials.h"

namespace vokmar::mail {
namespace {

namespace json = boost::json;
using testing::FakeGmail;
using testing::FakeHttpServer;
using testing::run_coroutine;

// The stored refresh token only has to be present: the sender's early checks turn an account
// without one away, as EarlyChecksAndMockModeCallNoPort shows by resetting it. Its text is not
// used as a token here, because the credentials come from PortLog.
AccountView authorised_account() {
  AccountView a;
  a.mailbox_email = "mario@firm.it";
  a.display_name = "Mario Rossi";
  a.gmail_refresh_token_encrypted = "stored-ciphertext";
  return a;
}

// Ports of a mailbox whose tokens are given in plain text; counts the calls.
struct PortLog {
  // The access token the built credentials start with. Left empty, the client has none to send and
  // asks the token endpoint first; set to a value the fake does not accept, it drives the 401
  // path.
  std::optional<std::string> stored_token;
  std::string refresh_token = "refresh-1";
  std::string client_secret = "secret-1";
  // The counters are atomic because the ports run on the worker pool while the test body reads
  // them from its own thread.
  std::atomic<int> builds{0};
  std::atomic<int> persists{0};
  std::atomic<int> oauth_configs{0};
  std::vector<std::string> kept;  // tokens handed to keep_renewed_token

  // The closures capture `this`, so the PortLog must outlive each sender built from it and must
  // not move. They read the fields at call time: a value changed after `ports()` is what the next
  // operation sees.
  GmailPorts ports() {
    GmailPorts p;
    p.build_credentials = [this] {
      ++builds;
      OAuthCredentials c;
      c.token = stored_token;
      c.refresh_token = refresh_token;
      c.client_id = "client-1";
      c.client_secret = client_secret;
      return c;
    };
    p.persist_refreshed_token = [this](const OAuthCredentials&) { ++persists; };
    // The real classifier is plugged in rather than a stub, so the error codes the tests expect
    // come from `_classify_gmail_error` itself.
    p.classify_error = [](const std::exception_ptr& e) { return _classify_gmail_error(e); };
    p.oauth_config = [this] {
      ++oauth_configs;
      return std::pair<std::string, std::string>("client-1", client_secret);
    };
    // A missing token would be recorded as an empty string instead of throwing here, so a wrong
    // call shows up as a mismatch in `kept`.
    p.keep_renewed_token = [this](const OAuthCredentials& c) { kept.push_back(c.token.value_or("")); };
    return p;
  }
};

// The Message-ID is fixed by the request, not made by the sender, so the tests can require the
// same value in the sent bytes and in `SendResult::message_id`.
SendRequest simple_request() {
  SendRequest r;
  r.mailbox = "mario@firm.it";
  r.to_email = "anna@cliente.it";
  r.subject = "Proposta di collaborazione";
  r.body_html = "<p>Buongiorno Anna</p>";
  r.body_plain = "Buongiorno Anna";
  r.message_id_header = "<abc.1@firm.it>";
  return r;
}

FakeHttpServer::Reply sent_reply() {
  return FakeHttpServer::json(200, R"({"id":"gm-1","threadId":"th-1","labelIds":["SENT"]})");
}

// --- python3's email package reads the raw value back ---

constexpr const char* kRawReader = R"PY(
import sys, base64, email, hashlib
from email import policy
raw = open(sys.argv[1]).read()
assert not raw.endswith('='), 'padding'
assert '+' not in raw and '/' not in raw, 'alphabet'
data = base64.urlsafe_b64decode(raw + '=' * (-len(raw) % 4))
msg = email.message_from_bytes(data, policy=policy.default)
print('from=%s' % msg['from'])
print('to=%s' % msg['to'])
print('subject=%s' % msg['subject'])
print('message-id=%s' % msg['message-id'])
print('plain=%s' % msg.get_body(('plain',)).get_content().strip())
for part in msg.iter_attachments():
    print('attachment=%s %s' % (part.get_filename(), hashlib.sha256(part.get_content()).hexdigest()[:16]))
print('crlf=%s' % (b'\r\n' in data and b'\n' not in data.replace(b'\r\n', b'')))
)PY";

// Checks the message with an independent decoder. The script refuses padding and the characters of
// the standard alphabet, then puts the padding back itself: 6 characters need 2 "=", since -6 % 4
// is 2 in Python. The directory carries the process id so that test processes running side by side
// do not overwrite each other's files.
std::string python_reads_raw(const std::string& raw) {
  const auto dir = std::filesystem::temp_directory_path() / ("gmail_raw_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, closed and flushed at the end of the statement; a named stream
  // still open when the command runs could leave Python a truncated file.
  std::ofstream(dir / "reader.py") << kRawReader;
  std::ofstream(dir / "raw.txt", std::ios::binary) << raw;
  // Standard error is folded into the output, so a failed assertion in the script appears in the
  // text that the expectations print.
  const std::string cmd = testing::python3() + " " + (dir / "reader.py").string() + " " + (dir / "raw.txt").string() + " 2>&1";
  std::string out = testing::run_command(cmd).output;
  std::filesystem::remove_all(dir);
  return out;
}

// One fake and one PortLog serve both cases, so the counts after the loop cover two connection
// tests: 2 builds, 2 persists and no token request, because the stored token is accepted the first
// time.
TEST(GmailTransport, ProfileGivesCapabilitiesWithoutRefreshingAValidToken) {
  FakeGmail gmail;
  gmail.accept_token("stored-token");
  PortLog log;
  log.stored_token = "stored-token";
  struct Case {
    const char* profile;
    const char* capability;
  };
  for (const Case& c : {Case{R"({"emailAddress":"mario@firm.it","messagesTotal":3})", "emailAddress:mario@firm.it"},
                        Case{R"({"messagesTotal":3})", "emailAddress:?"}}) {
    // Setting the path again replaces the answer of the previous round. The second profile has no
    // address, which must give "emailAddress:?" and still count as a success.
    gmail.on(FakeGmail::PROFILE_PATH, FakeHttpServer::json(200, c.profile));
    GmailSender sender(authorised_account(), false, log.ports(), gmail.http());
    TestConnectionResult r = run_coroutine(sender.test_connection());
    ASSERT_TRUE(r.success) << r.error_message.value_or("");
    ASSERT_TRUE(r.latency_ms.has_value());
    EXPECT_GE(*r.latency_ms, 0);
    EXPECT_EQ(r.server_capabilities, (std::vector<std::string>{"gmail-api-v1", c.capability}));
  }
  EXPECT_EQ(gmail.count(FakeGmail::TOKEN_PATH), 0u);
  EXPECT_EQ(log.builds, 2);
  EXPECT_EQ(log.persists, 2);
  EXPECT_TRUE(log.kept.empty());  // nothing renewed, nothing to keep
}

TEST(GmailTransport, SendsTheBuiltMessageAsUnpaddedUrlSafeBase64) {
  FakeGmail gmail;
  gmail.accept_token("stored-token");
  std::string raw;
  // The handler keeps the raw value exactly as it arrived, before any decoding. `raw` is read
  // after `run_coroutine` has returned, when the request has been answered.
  gmail.on(FakeGmail::SEND_PATH, [&raw](const FakeHttpServer::Request& r) {
    raw = std::string(json::parse(r.body).as_object().at("raw").as_string());
    return sent_reply();
  });
  PortLog log;
  log.stored_token = "stored-token";
  GmailSender sender(authorised_account(), false, log.ports(), gmail.http());
  SendRequest request = simple_request();
  // Bytes that give "+" and "/" in the standard alphabet, and a length that would need padding.
  request.attachments.push_back({"listino.bin", std::string("\xfb\xff\xbf\x3e\x3f", 5), "application/octet-stream"});
  // Capturing starts right before the send, so the later comparison with exactly one event also
  // proves that a successful send logs nothing else.
  testing::LogCapture capture;
  SendResult r = run_coroutine(sender.send(std::move(request)));
  ASSERT_TRUE(r.success) << r.error_message.value_or("");
  EXPECT_EQ(r.message_id, "<abc.1@firm.it>");  // ours, not Gmail's id
  EXPECT_EQ(r.thread_id, "th-1");
  ASSERT_TRUE(r.raw_provider_response.has_value());
  EXPECT_EQ(r.raw_provider_response->at("id").as_string(), "gm-1");
  EXPECT_FALSE(r.delivery_unknown);

  const std::string read = python_reads_raw(raw);
  // The From header is put together from the account's `display_name` and `mailbox_email`; the
  // request itself carries no display name.
  EXPECT_NE(read.find("from=Mario Rossi <mario@firm.it>\n"), std::string::npos) << read;
  EXPECT_NE(read.find("to=anna@cliente.it\n"), std::string::npos) << read;
  EXPECT_NE(read.find("subject=Proposta di collaborazione\n"), std::string::npos) << read;
  EXPECT_NE(read.find("message-id=<abc.1@firm.it>\n"), std::string::npos) << read;
  EXPECT_NE(read.find("plain=Buongiorno Anna\n"), std::string::npos) << read;
  // sha256 of the five attachment bytes
  EXPECT_NE(read.find("attachment=listino.bin "), std::string::npos) << read;
  // The script prints True when the bytes contain CRLF and no lone LF is left once the CRLF pairs
  // are taken out, so a single bare line feed anywhere in the message fails this.
  EXPECT_NE(read.find("crlf=True"), std::string::npos) << read;

  ASSERT_EQ(capture.names(), (std::vector<std::string>{"gmail.send.ok"}));
  EXPECT_EQ(capture.events()[0].text("gmail_id"), "gm-1");
  EXPECT_EQ(capture.events()[0].text("thread_id"), "th-1");
}

TEST(GmailTransport, RawIsTheMessageBytesInTheUrlSafeAlphabetWithoutPadding) {
  // The lengths cover each remainder modulo 3: 0 and 3 bytes need no padding, 2 need one "=", and
  // 1, 4 and 1000 need two. The bytes fb ff bf split into the values 62, 63, 62, 63, so they give
  // "-_-_" where the standard alphabet has "+/+/".
  for (std::string bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                            std::string("\xfb\xff\xbf\xfe", 4), std::string(1000, '\xff')}) {
    // The expected text comes from the general encoder with its padding removed, which ties
    // `send_body_for` to it. Empty input must still give a complete object, {"raw":""}.
    std::string expected = core::crypto::base64::encode_urlsafe(bytes);
    while (!expected.empty() && expected.back() == '=') expected.pop_back();
    EXPECT_EQ(send_body_for(bytes), "{\"raw\":\"" + expected + "\"}") << bytes.size();
  }
}

TEST(GmailTransport, MissingTokenIsRenewedOnceBeforeTheRequest) {
  FakeGmail gmail;
  gmail.token_answer("renewed-1");
  gmail.on(FakeGmail::SEND_PATH, sent_reply());
  PortLog log;  // no stored access token
  GmailSender sender(authorised_account(), false, log.ports(), gmail.http());
  SendResult r = run_coroutine(sender.send(simple_request()));
  ASSERT_TRUE(r.success) << r.error_message.value_or("");
  EXPECT_EQ(gmail.count(FakeGmail::TOKEN_PATH), 1u);
  EXPECT_EQ(gmail.count(FakeGmail::SEND_PATH), 1u);
  // The requests are kept in order of arrival, so finding the form fields in the first one shows
  // that the renewal came before the send and not after a rejected attempt. The send count of 1
  // above says the same from the other side.
  const auto requests = gmail.server().requests();
  const auto& token_request = requests.front();
  EXPECT_EQ(token_request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_NE(token_request.body.find("grant_type=refresh_token"), std::string::npos);
  EXPECT_NE(token_request.body.find("refresh_token=refresh-1"), std::string::npos);
  EXPECT_NE(token_request.body.find("client_id=client-1"), std::string::npos);
  EXPECT_NE(token_request.body.find("client_secret=secret-1"), std::string::npos);
  // The port receives the renewed token once. Without this call the next operation would start
  // from the old stored state and renew again.
  EXPECT_EQ(log.kept, (std::vector<std::string>{"renewed-1"}));
}

TEST(GmailTransport, RejectedTokenIsRenewedAndTheRequestRetriedOnce) {
  FakeGmail gmail;
  // The fake accepts a token other than the stored one, so the first send is rejected with
  // "stale-token"; the client then renews and the repeat carries "renewed-2". That makes 2 sends
  // and 1 token request.
  gmail.accept_token("other");
  gmail.token_answer("renewed-2");
  gmail.on(FakeGmail::SEND_PATH, sent_reply());
  PortLog log;
  log.stored_token = "stale-token";
  GmailSender sender(authorised_account(), false, log.ports(), gmail.http());
  SendResult r = run_coroutine(sender.send(simple_request()));
  ASSERT_TRUE(r.success) << r.error_message.value_or("");
  EXPECT_EQ(gmail.count(FakeGmail::TOKEN_PATH), 1u);
  EXPECT_EQ(gmail.count(FakeGmail::SEND_PATH), 2u);
  const auto requests = gmail.server().requests();
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer renewed-2");
  EXPECT_EQ(requests.front().body, requests.back().body);  // the same message both times
  EXPECT_EQ(log.kept, (std::vector<std::string>{"renewed-2"}));

  // A token rejected again after the renewal is not renewed a second time.
  gmail.on(FakeGmail::PROFILE_PATH, [](const FakeHttpServer::Request&) {
    return FakeHttpServer::json(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})");
  });
  gmail.accept_token("renewed-2");
  gmail.token_answer("renewed-3");
  // The PortLog still hands out "stale-token", so this operation starts afresh: profile 401,
  // renewal, profile 401, stop. The token count of 2 includes the renewal of the send above; the
  // profile count of 2 is the first try and its one repeat. Without the limit, a mailbox whose
  // access was withdrawn would loop.
  TestConnectionResult t = run_coroutine(sender.test_connection());
  EXPECT_FALSE(t.success);
  EXPECT_EQ(t.error_code, "AUTH_FAILED");
  EXPECT_EQ(gmail.count(FakeGmail::TOKEN_PATH), 2u);
  EXPECT_EQ(gmail.count(FakeGmail::PROFILE_PATH), 2u);
}

TEST(GmailTransport, FailedSendsAreClassified) {
  struct Case {
    const char* name;
    FakeHttpServer::Reply reply;
    // The error the token endpoint gives; empty lets it hand out "fresh" and the failure then
    // comes from the send itself.
    const char* token_error;
    const char* code;
    // Compared as a prefix, since the rest of the text may depend on the transport or on the
    // answer's body.
    const char* message_start;
    // True when the request may have reached Gmail although no answer came back. An error status
    // is an answer, so it leaves this false.
    bool delivery_unknown;
  };
  using std::chrono::milliseconds;
  // The cases separate the error code from the delivery question. The 500 and the time-out both
  // give CONNECT_FAILED, yet the time-out alone sets `delivery_unknown`: there the message may
  // have been accepted before the client gave up. With a revoked refresh token the message never
  // leaves, since the token request fails first.
  const Case cases[] = {
      {"revoked refresh token", sent_reply(), "invalid_grant", "TOKEN_EXPIRED", "RefreshError: invalid_grant", false},
      {"403", FakeHttpServer::json(403, R"({"error":{"code":403,"message":"Insufficient Permission"}})"), "",
       "AUTH_FAILED", "HttpError: HTTP 403: Insufficient Permission", false},
      {"500", FakeHttpServer::json(500, R"({"error":{"code":500,"message":"Backend Error"}})"), "",
       "CONNECT_FAILED", "HttpError: HTTP 500", false},
      {"429", FakeHttpServer::json(429, R"({"error":{"code":429,"message":"Too many concurrent requests"}})"), "",
       "UNKNOWN", "HttpError: HTTP 429: Too many concurrent requests", false},
      {"answer slower than the time-out", {200, {}, R"({"id":"x"})", milliseconds(6000)}, "", "CONNECT_FAILED",
       "TimeoutError: ", true},
  };
  for (const Case& c : cases) {
    FakeGmail gmail;
    gmail.token_answer("fresh", c.token_error);
    gmail.on(FakeGmail::SEND_PATH, c.reply);
    // No access token is stored, so each case passes through the token endpoint; the
    // "invalid_grant" case depends on that to fail before the send.
    PortLog log;
    // The time-out of 1500 ms lies well under the 6000 ms delay of the slow case, which therefore
    // ends by time-out and not by its answer.
    GmailSender sender(authorised_account(), false, log.ports(), gmail.http(milliseconds(1500)));
    SendResult r = run_coroutine(sender.send(simple_request()));
    EXPECT_FALSE(r.success) << c.name;
    EXPECT_EQ(r.error_code, c.code) << c.name;
    EXPECT_TRUE(r.error_message.value_or("").starts_with(c.message_start)) << c.name << ": " << r.error_message.value_or("");
    EXPECT_FALSE(r.message_id.has_value()) << c.name;
    EXPECT_FALSE(r.thread_id.has_value()) << c.name;
    EXPECT_EQ(r.delivery_unknown, c.delivery_unknown) << c.name;
    // At most one send: none for the revoked token, one for the others. A failed send must not be
    // repeated by the transport, because a repeat could deliver the message twice.
    EXPECT_LE(gmail.count(FakeGmail::SEND_PATH), 1u) << c.name;
  }
}

TEST(GmailTransport, SendTakenInFullButNeverAnsweredIsDeliveryUnknownAndNotRepeated) {
  FakeGmail gmail;
  gmail.accept_token("stored-token");
  gmail.on(FakeGmail::SEND_PATH, FakeHttpServer::Reply{.never_answer = true});
  PortLog log;
  log.stored_token = "stored-token";
  // The fake never answers, so the test lasts about as long as this time-out; a longer one only
  // makes it slower.
  GmailSender sender(authorised_account(), false, log.ports(), gmail.http(std::chrono::milliseconds(1000)));
  SendRequest request = simple_request();
  request.attachments.push_back({"big.bin", std::string(300000, 'x'), "application/octet-stream"});
  SendResult r = run_coroutine(sender.send(std::move(request)));
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.delivery_unknown);
  EXPECT_EQ(r.error_code, "CONNECT_FAILED");
  // The single count is the point of the test: the message may already be on its way, so the
  // decision about another attempt is left to the caller through `delivery_unknown`.
  EXPECT_EQ(gmail.count(FakeGmail::SEND_PATH), 1u);
  const auto requests = gmail.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  // 300000 bytes take 400000 characters in base64 (4 for every 3), and the headers and bodies come
  // on top. More than 400000 therefore means that the body arrived whole and the failure lies
  // after it.
  EXPECT_GT(requests[0].body.size(), 400000u);  // the fake took the whole body
}

TEST(GmailTransport, FailureBeforeTheRequestWentOutLeavesDeliveryKnown) {
  unsigned short closed_port;
  {
    // The server lives just long enough to be given a port. After the block nothing listens there,
    // so the connection is refused at once instead of timing out.
    FakeHttpServer gone([](const FakeHttpServer::Request&) { return FakeHttpServer::Reply{}; });
    closed_port = gone.port();
  }
  struct Case {
    const char* name;
    std::string api;
    const char* kind;
  };
  // Both cases stop before any byte of the message is sent. Plain http is tolerated on the
  // loopback address, which is why the first gets as far as the refused connection; for another
  // host the client refuses to send the token at all.
  for (const Case& c : {Case{"refused connection", "http://127.0.0.1:" + std::to_string(closed_port), "HttpTransportError: "},
                        Case{"token to plain http elsewhere", "http://10.255.255.1:9", "InsecureEndpointError: "}}) {
    PortLog log;
    // With a token at hand no renewal is needed, so the failure under test is that of the send and
    // not of a token request.
    log.stored_token = "stored-token";
    GmailHttp http;
    http.api_base_url = c.api;
    GmailSender sender(authorised_account(), false, log.ports(), http);
    SendResult r = run_coroutine(sender.send(simple_request()));
    EXPECT_FALSE(r.success) << c.name;
    EXPECT_FALSE(r.delivery_unknown) << c.name;
    EXPECT_TRUE(r.error_message.value_or("").starts_with(c.kind)) << c.name << ": " << r.error_message.value_or("");
  }
}

TEST(GmailTransport, EarlyChecksAndMockModeCallNoPort) {
  PortLog log;
  AccountView unauthorised = authorised_account();
  unauthorised.gmail_refresh_token_encrypted.reset();
  GmailHttp nowhere;
  // Requests sent here would fail, so the mock results below can succeed only if nothing goes out
  // to the network.
  nowhere.api_base_url = "http://127.0.0.1:1";

  // Mock mode is tried with an account that lacks the refresh token, so its success also shows
  // that the mock branch is taken before the authorisation check.
  GmailSender mock(unauthorised, true, log.ports(), nowhere);
  EXPECT_EQ(run_coroutine(mock.test_connection()).server_capabilities, std::vector<std::string>{"MOCK"});
  SendResult m = run_coroutine(mock.send(simple_request()));
  EXPECT_TRUE(m.success);
  EXPECT_TRUE(m.message_id->starts_with("<mock-gmail-")) << *m.message_id;
  EXPECT_TRUE(run_coroutine(mock.check_replies({core::now_utc(), {}})).replies.empty());

  GmailSender plain(unauthorised, false, log.ports(), nowhere);
  TestConnectionResult t = run_coroutine(plain.test_connection());
  EXPECT_EQ(t.error_code, "AUTH_FAILED");
  EXPECT_TRUE(t.error_message->starts_with("Mailbox Gmail non autorizzata: refresh_token mancante."));
  SendResult s = run_coroutine(plain.send(simple_request()));
  EXPECT_EQ(s.error_code, "AUTH_FAILED");
  EXPECT_TRUE(s.error_message->starts_with("Gmail non autorizzato."));
  // Without a refresh token the check gives `completed` false rather than an error or an empty
  // success, so the caller can tell "not checked" from "nothing new".
  EXPECT_FALSE(run_coroutine(plain.check_replies({core::now_utc(), {}})).completed);
  // Read after the mock and the unauthorised sender have both run the three operations: neither
  // may build credentials or ask for the OAuth client.
  EXPECT_EQ(log.builds, 0);
  EXPECT_EQ(log.oauth_configs, 0);

  // An empty secret stands for an OAuth client that was never configured. The refresh token is
  // present this time, so the connection test gets past the first check and stops at the second.
  log.client_secret = "";
  GmailSender unconfigured(authorised_account(), false, log.ports(), nowhere);
  TestConnectionResult u = run_coroutine(unconfigured.test_connection());
  EXPECT_EQ(u.error_code, "AUTH_FAILED");
  EXPECT_EQ(u.error_message, std::string(GMAIL_CLIENT_NOT_CONFIGURED));
  EXPECT_FALSE(u.latency_ms.has_value());
  // One call of `oauth_config` and no build fix the order: the client configuration is examined
  // before any credentials are made, and with no request timed there is no latency to report.
  EXPECT_EQ(log.oauth_configs, 1);
  EXPECT_EQ(log.builds, 0);
}

// --- reply check ---

std::string b64url(std::string_view bytes) {
  // Padding is dropped so that the part data looks the way the transport must be able to read it,
  // with lengths that need not be multiples of four.
  std::string s = core::crypto::base64::encode_urlsafe(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// An empty filename marks text that belongs to the message; a name makes the part an attachment,
// which the preview leaves out even when its type is text/plain.
json::object text_part(std::string_view text, std::string filename = "") {
  return {{"mimeType", "text/plain"}, {"filename", filename}, {"body", {{"data", b64url(text)}}}};
}

// The answer to a `format=metadata` request. The headers keep the order given, which matters where
// a name occurs twice, and a null `internal_date` leaves the field out altogether.
std::string metadata(const std::vector<std::pair<std::string, std::string>>& headers, const char* internal_date) {
  json::array list;
  for (const auto& [k, v] : headers) list.push_back(json::object{{"name", k}, {"value", v}});
  json::object o{{"payload", {{"headers", list}}}};
  if (internal_date) o["internalDate"] = internal_date;
  return json::serialize(o);
}

// Delivery reports without a reference: kept when the sender names a mail system (also written with
// a comment) or the parts hold a delivery-status part; read receipts and ordinary mail passed over.
TEST(GmailTransport, ReplyCheckKeepsDeliveryReportsAndReadsThem) {
  FakeGmail gmail;
  gmail.accept_token("stored-token");
  gmail.on(FakeGmail::LIST_PATH, [](const FakeHttpServer::Request&) {
    return FakeHttpServer::json(200, R"({"messages":[{"id":"b1"},{"id":"b2"},{"id":"b3"},{"id":"b4"},{"id":"b5"}]})");
  });
  // One path serves both steps of the check: the metadata decide whether a message is kept, and
  // the full form is fetched for those that are. The handler owns its two texts because it
  // outlives this statement.
  auto get = [](std::string meta, std::string full) {
    return [meta = std::move(meta), full = std::move(full)](const FakeHttpServer::Request& r) {
      return FakeHttpServer::json(200, r.target.find("format=metadata") != std::string::npos ? meta : full);
    };
  };
  auto part = [](const char* mime, const std::string& data) {
    return json::object{{"mimeType", mime}, {"filename", ""}, {"body", {{"data", b64url(data)}}}};
  };
  auto report = [&](const char* status_type, const std::string& status, json::object returned) {
    json::object full{{"payload", {{"mimeType", "multipart/report"},
                                   {"parts", json::array{text_part("Delivery to the following recipient failed"),
                                                         part(status_type, status), std::move(returned)}}}}};
    return json::serialize(full);
  };
  // The returned message as a nested part: its Message-ID is in the `headers` of the part inside
  // the message/rfc822 part, not in encoded data. The second report gives it the other way, as
  // text in a text/rfc822-headers part.
  const json::object returned_message{
      {"mimeType", "message/rfc822"},
      {"parts", json::array{json::object{{"mimeType", "text/plain"},
                                         {"headers", json::array{json::object{{"name", "Message-ID"},
                                                                              {"value", "<sent-1@vokmar>"}}}},
                                         {"body", {{"data", b64url("Ciao")}}}}}}};
  const std::string base = FakeGmail::LIST_PATH;
  gmail.on(base + "/b1",
           get(metadata({{"From", "MAILER-DAEMON@mx.example (Mail Delivery System)"}, {"Subject", "failure"},
                         {"Content-Type", "multipart/report; report-type=delivery-status; boundary=x"}},
                        "1"),
               report("message/delivery-status",
                      "Reporting-MTA: dns; mx\n\nFinal-Recipient: rfc822; Anna@Cliente.it\nAction: failed\nStatus: 5.1.1\n",
                      returned_message)));
  // The From header holds a name but an empty address, so the sender must be recognised by the
  // name and `from_email` stays "". The report has no Status line, hence the empty status in the
  // expected recipient.
  gmail.on(base + "/b2", get(metadata({{"From", "Mail Delivery System <>"},
                                       {"Content-Type", "multipart/report; report-type=delivery-status"}},
                                      "2"),
                             report("message/delivery-status", "Final-Recipient: rfc822; bruno@cliente.it\nAction: delayed\n",
                                    part("text/rfc822-headers", "Message-ID: <sent-2@vokmar>\n"))));
  // A read receipt is also a multipart/report and also has a Final-Recipient, but its type is
  // disposition-notification. Judging by the outer type alone would turn it into a delivery
  // failure.
  gmail.on(base + "/b3", get(metadata({{"From", "anna@cliente.it"},
                                       {"Content-Type", "multipart/report; report-type=disposition-notification"}},
                                      "3"),
                             report("message/disposition-notification", "Final-Recipient: rfc822; anna@cliente.it\n",
                                    part("text/plain", "x"))));
  gmail.on(base + "/b4", get(metadata({{"From", "news@shop.it"}, {"Content-Type", "multipart/alternative"}}, "4"),
                             json::serialize(json::object{{"payload", text_part("saldi")}})));
  // An automatic answer that names the message it replies to is kept as an ordinary reply, with
  // `auto_submitted` set so that the caller can treat it differently.
  gmail.on(base + "/b5", get(metadata({{"From", "hans@beispiel.de"}, {"In-Reply-To", "<sent-5@vokmar>"},
                                       {"Auto-Submitted", "auto-replied"}},
                                      "5"),
                             json::serialize(json::object{{"payload", text_part("Abwesend")}})));

  PortLog log;
  log.stored_token = "stored-token";
  GmailSender sender(authorised_account(), false, log.ports(), gmail.http());
  const std::vector<ReplyDetected> replies =
      run_coroutine(sender.check_replies({core::now_utc() - std::chrono::hours(1), {}})).replies;
  // The results follow the listing: b1, b2 and b5 remain, so indexes 0, 1 and 2 refer to them,
  // while b3 and b4 are passed over.
  ASSERT_EQ(replies.size(), 3u);
  using core::mail::ReportRecipient;
  EXPECT_EQ(replies[0].from_email, "MAILER-DAEMON@mx.example");
  EXPECT_TRUE(replies[0].delivery_status);
  EXPECT_EQ(replies[0].report_recipients, (std::vector<ReportRecipient>{{"anna@cliente.it", "failed", "5.1.1"}}));
  EXPECT_EQ(replies[0].returned_message_id, "<sent-1@vokmar>");
  EXPECT_FALSE(replies[0].auto_submitted);
  EXPECT_EQ(replies[1].from_email, "");
  EXPECT_EQ(replies[1].report_recipients, (std::vector<ReportRecipient>{{"bruno@cliente.it", "delayed", ""}}));
  EXPECT_EQ(replies[1].returned_message_id, "<sent-2@vokmar>");
  EXPECT_EQ(replies[2].in_reply_to, "<sent-5@vokmar>");
  EXPECT_TRUE(replies[2].auto_submitted);
  EXPECT_FALSE(replies[2].delivery_status);
}

TEST(GmailTransport, UnreadableReturnedHeadersNameNoMessage) {
  // The data of the second part contains "(" and an "=" before its end, neither of which URL-safe
  // base64 allows there. The report must survive this: the status part is still used and the
  // returned message stays unnamed.
  const json::value payload = json::parse(
      R"({"mimeType":"multipart/report","parts":[{"mimeType":"message/delivery-status","body":{"data":"QWN0aW9uOiBmYWlsZWQK"}},)"
      R"({"mimeType":"message/global-headers","body":{"data":"RmluYWwtUmVjaXBpZW50OiByZmM4MjI7IGFAYi(5pdApBY3Rpb246Cmi=eTypeAo"}}]})");
  const core::mail::DeliveryReport report = _read_payload_report(payload.as_object());
  EXPECT_TRUE(report.delivery_status);
  // An entry with an action but no Final-Recipient is kept with an empty address instead of being
  // dropped, so the failure itself is not lost.
  EXPECT_EQ(report.recipients, (std::vector<core::mail::ReportRecipient>{{"", "failed", ""}}));
  EXPECT_FALSE(report.returned_message_id);
}

TEST(GmailTransport, ReplyCheckReadsEveryPageAndListsWhatItCouldNotRead) {
  FakeGmail gmail;
  gmail.accept_token("stored-token");
  std::vector<std::string> queries;
  // The handler may run on the fake's own thread, so appending to `queries` is guarded.
  std::mutex mu;
  gmail.on(FakeGmail::LIST_PATH, [&](const FakeHttpServer::Request& r) {
    const std::string query = r.target.substr(r.target.find('?') + 1);
    {
      std::lock_guard g(mu);
      queries.push_back(query);
    }
    if (query.find("pageToken=p2") != std::string::npos) return FakeHttpServer::json(200, R"({"messages":[{"id":"m5"}]})");
    return FakeHttpServer::json(
        200, R"({"messages":[{"id":"m1"},{"id":"m2"},{"id":"m3"},{"id":"m4"}],"nextPageToken":"p2"})");
  });
  // An empty text stands for a failure of that step: 500 for the metadata, 503 for the full form.
  // A message can thus fail at either step without a handler of its own.
  auto get = [](const char* meta, std::string full) {
    return [meta = std::string(meta), full = std::move(full)](const FakeHttpServer::Request& r) {
      if (r.target.find("format=metadata") != std::string::npos)
        return meta.empty() ? FakeHttpServer::json(500, "{}") : FakeHttpServer::json(200, meta);
      return full.empty() ? FakeHttpServer::json(503, "{}") : FakeHttpServer::json(200, full);
    };
  };
  const std::string base = FakeGmail::LIST_PATH;
  // m1: metadata fails -> listed.
  gmail.on(base + "/m1", get("", ""));
  // m2: a reply whose full fetch fails -> listed, never reported half-read.
  const std::string m2 = metadata({{"In-Reply-To", "<abc.1@firm.it>"}, {"From", "Anna <anna@cliente.it>"},
                                   {"Subject", "Re: Proposta"}, {"Message-ID", "<r2@cliente.it>"}},
                                  "1700000000500");
  gmail.on(base + "/m2", get(m2.c_str(), ""));
  // m3: a reply with text; the later of two In-Reply-To headers wins; no Message-ID.
  const std::string m3 = metadata({{"in-reply-to", "<old@firm.it>"}, {"IN-REPLY-TO", "<abc.3@firm.it>"},
                                   {"from", "luca@cliente.it"}, {"subject", "Re: x"}},
                                  "500");
  // Just the first part may reach the preview: the second has a filename and the third is a
  // forwarded message with text of its own. The blanks around the text are trimmed, and the
  // snippet is unused because plain text was found.
  json::object m3_full{{"payload", {{"mimeType", "multipart/mixed"},
                                    {"parts", json::array{text_part("  Grazie, ci sentiamo.  "),
                                                          text_part("allegato", "note.txt"),
                                                          json::object{{"mimeType", "message/rfc822"},
                                                                       {"parts", json::array{text_part("inoltrato")}}}}}}},
                       {"snippet", "ignored"}};
  gmail.on(base + "/m3", get(m3.c_str(), json::serialize(m3_full)));
  // m4: not a reply -> not fetched in full.
  const std::string m4 = metadata({{"Subject", "Newsletter"}}, "1");
  // The full form would be answered without an error, so a needless fetch would not show in the
  // results; the count of full fetches further down is what catches it.
  gmail.on(base + "/m4", get(m4.c_str(), "{}"));
  // m5: an unsubscribe request without In-Reply-To; only HTML -> the snippet, unescaped.
  const std::string m5 = metadata({{"Subject", "  UNSUBSCRIBE "}, {"From", "x <x@y.it>"}}, "abc");
  json::object m5_full{{"payload", {{"mimeType", "text/html"}, {"body", {{"data", b64url("<p>x</p>")}}}}},
                       {"snippet", "Tom &amp; Jerry"}};
  gmail.on(base + "/m5", get(m5.c_str(), json::serialize(m5_full)));

  PortLog log;
  log.stored_token = "stored-token";
  GmailSender sender(authorised_account(), false, log.ports(), gmail.http());
  testing::LogCapture capture;
  // Taken before the check, as a lower bound for the receipt time of m5, whose date "abc" is not a
  // number and is replaced by the current instant.
  const core::Instant before = core::now_utc();
  const core::Instant since = before - std::chrono::hours(25);
  const core::mail::ReplyCheck check = run_coroutine(sender.check_replies({since, {}}));
  const std::vector<ReplyDetected>& replies = check.replies;

  // Gmail's `after:` takes whole seconds, so the instant is rounded down; rounding up could leave
  // out a message from the same second. The ":" and the blank arrive percent-encoded.
  const std::string after = std::to_string(std::chrono::floor<std::chrono::seconds>(since.time_since_epoch()).count());
  EXPECT_EQ(queries, (std::vector<std::string>{"q=in%3Ainbox%20after%3A" + after + "&maxResults=100",
                                               "q=in%3Ainbox%20after%3A" + after + "&maxResults=100&pageToken=p2"}));
  // m1 and m2 could not be read: they are listed, read first next time, and the mark moves on to
  // the history id the profile gave before the listing.
  EXPECT_TRUE(check.completed);
  EXPECT_EQ(check.mark.history_id, std::to_string(gmail.history_id()));
  EXPECT_FALSE(check.mark.newest_internal_ms);
  EXPECT_EQ(check.mark.mailbox, gmail_mailbox_digest(authorised_account().mailbox_email));
  std::vector<std::string> listed;
  for (const core::mail::ReplyRetry& r : check.mark.retries) listed.push_back(r.id + ":" + std::to_string(r.failures));
  // Both messages carry a failure count of 1, whichever step failed. The list is what allows the
  // mark to move on: without it m1 and m2 would lie behind the new history id and not be looked at
  // again.
  EXPECT_EQ(listed, (std::vector<std::string>{"m1:1", "m2:1"}));
  ASSERT_EQ(replies.size(), 2u);
  // m3 has no Message-ID header, so Gmail's own id takes its place.
  EXPECT_EQ(replies[0].message_id, "m3");
  // Header names are matched without regard to case, so "in-reply-to" and "IN-REPLY-TO" are the
  // same header and the second value replaces the first.
  EXPECT_EQ(replies[0].in_reply_to, "<abc.3@firm.it>");
  EXPECT_EQ(replies[0].from_email, "luca@cliente.it");
  EXPECT_EQ(replies[0].body_preview, "Grazie, ci sentiamo.");
  EXPECT_EQ(replies[0].received_at, core::Instant(std::chrono::milliseconds(500)));
  // m5 names no earlier message; it is kept because its subject, trimmed and compared without
  // case, is an unsubscribe request.
  EXPECT_EQ(replies[1].in_reply_to, std::nullopt);
  EXPECT_EQ(replies[1].body_preview, "Tom & Jerry");
  EXPECT_GE(replies[1].received_at, before);  // not a number: the time of the check

  std::size_t full_fetches = 0;
  for (const auto& r : gmail.server().requests())
    if (r.target.find("format=full") != std::string::npos) ++full_fetches;
  EXPECT_EQ(full_fetches, 3u);  // m2, m3, m5
  std::vector<std::string> errors;
  for (const auto& e : capture.events()) errors.push_back(e.name() + " " + e.text("msg_id"));
  // The event name tells which step failed: the metadata of m1 or the full form of m2. Both are
  // logged and neither ends the check.
  EXPECT_EQ(errors, (std::vector<std::string>{"gmail.check_replies.fetch_error m1",
                                              "gmail.check_replies.body_fetch_error m2"}));
}

// Without a history id (none, or a mark of the former shape) every page of the instant's listing
// is read, and the profile's history id, taken first, becomes the mark.
TEST(GmailTransport, ReplyCheckWithoutAHistoryIdFollowsEveryPageOfTheInstant) {
  FakeGmail gmail;
  gmail.accept_token("stored-token");
  std::vector<std::string> queries;
  std::mutex mu;
  // With pages of 100 this makes three: 0 to 99, 100 to 199 and 200 to 249. The last is not full,
  // and no further token follows.
  constexpr int kMessages = 250;
  gmail.on(FakeGmail::LIST_PATH, [&](const FakeHttpServer::Request& r) {
    const std::string query = r.target.substr(r.target.find('?') + 1);
    {
      std::lock_guard g(mu);
      queries.push_back(query);
    }
    const std::size_t token = query.find("pageToken=");
    // The 10 is the length of "pageToken=". The token is simply the index of the page's first
    // message: "100" starts at id100, and no token starts at id0.
    const int first = token == std::string::npos ? 0 : std::stoi(query.substr(token + 10));
    json::array ids;
    for (int i = first; i < std::min(first + 100, kMessages); ++i) ids.push_back(json::object{{"id", "id" + std::to_string(i)}});
    json::object page{{"messages", ids}};
    // After the second page 200 + 100 is 300, not below 250, but the test is made with that page's
    // own start: 100 + 100 is 200, so "200" is offered; from 200 nothing more is.
    if (first + 100 < kMessages) page["nextPageToken"] = std::to_string(first + 100);
    return FakeHttpServer::json(200, json::serialize(page));
  });
  std::atomic<int> metadata_fetches{0};
  // `i` is captured by value because the handlers run after the loop has ended; the counter is
  // shared by reference.
  for (int i = 0; i < kMessages; ++i)
    gmail.on(std::string(FakeGmail::LIST_PATH) + "/id" + std::to_string(i), [&, i](const FakeHttpServer::Request&) {
      ++metadata_fetches;
      const std::string internal_date = std::to_string(1700000000000 + i * 1000);
      return FakeHttpServer::json(200, metadata({{"Subject", "hello"}}, internal_date.c_str()));
    });
  PortLog log;
  log.stored_token = "stored-token";
  GmailSender sender(authorised_account(), false, log.ports(), gmail.http());
  // A mark with a newest date but no history id. The date falls between id100 (1700000100000) and
  // id101 (1700000101000), so using it as a cursor would skip 101 messages; the 250 metadata
  // fetches below show that it is ignored.
  core::mail::ReplyCheckMark former{{}, 0, 1700000100999};
  // The digest matches this mailbox, so it is the missing history id, and not a foreign mailbox,
  // that leads to the full listing.
  former.mailbox = gmail_mailbox_digest(authorised_account().mailbox_email);
  const core::Instant since = core::now_utc() - std::chrono::hours(3);
  const core::mail::ReplyCheck check = run_coroutine(sender.check_replies({since, former}));
  EXPECT_TRUE(check.completed);
  EXPECT_TRUE(check.replies.empty());
  EXPECT_EQ(check.mark.history_id, std::to_string(gmail.history_id()));
  EXPECT_FALSE(check.mark.newest_internal_ms);
  const std::string q = "q=in%3Ainbox%20after%3A" +
                        std::to_string(std::chrono::floor<std::chrono::seconds>(since.time_since_epoch()).count()) +
                        "&maxResults=100";
  EXPECT_EQ(queries, (std::vector<std::string>{q, q + "&pageToken=100", q + "&pageToken=200"}));
  EXPECT_EQ(metadata_fetches, kMessages);
  EXPECT_EQ(gmail.count(FakeGmail::PROFILE_PATH), 1u);
  const std::vector<std::string> lines = gmail.request_lines();
  // Gives the position of the first request line containing the text. "/messages?" with the
  // question mark matches the listing but not the fetch of a single message, whose path goes on
  // with "/".
  const auto first_of = [&](const char* path) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(path) != l.npos; });
  };
  EXPECT_LT(first_of(FakeGmail::PROFILE_PATH), first_of("/messages?")) << "the history id is read first";

  // A history id of another mailbox is no mark either.
  core::mail::ReplyCheckMark other;
  // A well-formed history id that belongs to a different address. History ids are counted per
  // mailbox, so using it here could skip mail; the digest comparison prevents that.
  other.history_id = "5";
  other.mailbox = gmail_mailbox_digest("someone-else@firm.it");
  // Emptied so that the count of 3 below is that of the second check alone.
  queries.clear();
  (void)run_coroutine(sender.check_replies({since, other}));
  EXPECT_EQ(gmail.count(FakeGmail::HISTORY_PATH), 0u);
  EXPECT_EQ(queries.size(), 3u);
}

// The mailbox's history id as the mark, on the fake's inbox model: a full get failing once, a
// reply put back into the inbox with an old internalDate, a message dated in the future, and a
// history id Gmail no longer keeps.
TEST(GmailTransport, TheHistoryIdMarkLosesNoAnswer) {
  FakeGmail gmail;
  gmail.accept_token("stored-token");
  // Pages of two force the first listing of three messages onto a second page.
  gmail.set_inbox_page_size(2);
  const std::string base = FakeGmail::LIST_PATH;
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(core::now_utc().time_since_epoch()).count();
  // One resource answers both formats, since it carries the headers, the date and the text part
  // together. An empty `in_reply_to` gives a message that is no reply.
  const auto resource = [](const std::string& id, std::int64_t internal_ms, const std::string& in_reply_to,
                           const std::string& text) {
    json::array headers{json::object{{"name", "From"}, {"value", "x@cliente.it"}},
                        json::object{{"name", "Subject"}, {"value", "Re: Proposta"}},
                        json::object{{"name", "Message-ID"}, {"value", "<" + id + "@cliente.it>"}}};
    if (!in_reply_to.empty()) headers.push_back(json::object{{"name", "In-Reply-To"}, {"value", in_reply_to}});
    return json::serialize(json::object{
        {"id", id},
        {"internalDate", std::to_string(internal_ms)},
        {"payload", {{"mimeType", "multipart/mixed"}, {"headers", headers}, {"parts", json::array{text_part(text)}}}}});
  };
  const std::int64_t hour = 3600 * 1000;
  gmail.inbox_add("a1", now_ms - 5 * hour, resource("a1", now_ms - 5 * hour, "<s1@vokmar>", "Volentieri."));
  // Its full get fails once.
  const std::string opt = resource("opt", now_ms - 4 * hour, "<s2@vokmar>", "Non scriveteci piu.");
  gmail.inbox_add("opt", now_ms - 4 * hour, opt);
  std::atomic<int> opt_full{0};
  gmail.on(base + "/opt", [&](const FakeHttpServer::Request& r) {
    // The counter is raised only for full fetches, because the format is tested first. The first
    // of them fails and later ones succeed, while the metadata can be read throughout.
    if (r.target.find("format=full") != std::string::npos && ++opt_full == 1) return FakeHttpServer::json(503, "{}");
    return FakeHttpServer::json(200, opt);
  });
  // Dated 40 days ahead and no reply. A mark built from the newest date would jump past the
  // messages that arrive in the meantime; the history id is unaffected.
  gmail.inbox_add("future", now_ms + 40LL * 24 * hour, resource("future", now_ms + 40LL * 24 * hour, "", "promemoria"));

  PortLog log;
  log.stored_token = "stored-token";
  GmailSender sender(authorised_account(), false, log.ports(), gmail.http());
  testing::LogCapture capture;
  // Sorted, since the test is about which answers arrive and not about their order.
  const auto ids_of = [](const core::mail::ReplyCheck& c) {
    std::vector<std::string> out;
    for (const ReplyDetected& r : c.replies) out.push_back(r.message_id + " " + r.body_preview);
    std::sort(out.begin(), out.end());
    return out;
  };
  const core::Instant since = core::now_utc() - std::chrono::hours(24);
  const core::mail::ReplyCheck first = run_coroutine(sender.check_replies({since, {}}));
  ASSERT_TRUE(first.completed);
  EXPECT_EQ(ids_of(first), (std::vector<std::string>{"<a1@cliente.it> Volentieri."}));
  ASSERT_EQ(first.mark.retries.size(), 1u);
  EXPECT_EQ(first.mark.retries[0].id, "opt");
  // The fake raises its history id by one for each change of the inbox: three messages bring it to
  // 1003, the two below to 1005 and the last one to 1006.
  EXPECT_EQ(first.mark.history_id, "1003");

  // After the mark: a reply moved back into the inbox with a two-day-old date, and a new one.
  gmail.inbox_move_in("moved", now_ms - 48 * hour, resource("moved", now_ms - 48 * hour, "<s3@vokmar>", "Ci sentiamo."));
  gmail.inbox_add("late", now_ms, resource("late", now_ms, "<s4@vokmar>", "Grazie."));
  const core::mail::ReplyCheck second = run_coroutine(sender.check_replies({since, first.mark}));
  ASSERT_TRUE(second.completed);
  // "late" and "moved" come from the history, "opt" from the retry list of the first check. "a1"
  // is absent: it was before the mark and had been read.
  EXPECT_EQ(ids_of(second), (std::vector<std::string>{"<late@cliente.it> Grazie.", "<moved@cliente.it> Ci sentiamo.",
                                                       "<opt@cliente.it> Non scriveteci piu."}));
  EXPECT_TRUE(second.mark.retries.empty());
  EXPECT_EQ(second.mark.history_id, "1005");

  // A history id Gmail no longer keeps: the profile's, and the instant's listing again.
  gmail.inbox_add("after", now_ms, resource("after", now_ms, "<s5@vokmar>", "Ok."));
  // Expires exactly the id the second mark holds, so the history request is refused and the check
  // has to fall back to the listing.
  gmail.expire_history_through(1005);
  const core::mail::ReplyCheck third = run_coroutine(sender.check_replies({since, second.mark}));
  ASSERT_TRUE(third.completed);
  // The listing covers the last 24 hours afresh, so a1, late and opt are reported a second time: a
  // caller must recognise answers it already has. "moved" is missing because its date lies before
  // `since`.
  EXPECT_EQ(ids_of(third), (std::vector<std::string>{"<a1@cliente.it> Volentieri.", "<after@cliente.it> Ok.",
                                                      "<late@cliente.it> Grazie.", "<opt@cliente.it> Non scriveteci piu."}));
  EXPECT_EQ(third.mark.history_id, "1006");
  // An expired history id is an expected state, handled inside the check, and must not be logged
  // as a failed check.
  for (const auto& e : capture.events()) EXPECT_NE(e.name(), "gmail.check_replies.error") << e.all_text();
}

TEST(GmailTransport, ReplyCheckFailureIsLoggedRedactedAndGivesNothing) {
  FakeGmail gmail;
  gmail.accept_token("stored-token");
  gmail.on(FakeGmail::LIST_PATH,
           FakeHttpServer::json(500, R"({"error":{"code":500,"message":"no mailbox mario@firm.it"}})"));
  PortLog log;
  log.stored_token = "stored-token";
  GmailSender sender(authorised_account(), false, log.ports(), gmail.http());
  testing::LogCapture capture;
  // A failing listing ends the whole check, unlike a failure on a single message, which goes into
  // the retry list: here it is not known which messages exist.
  const core::mail::ReplyCheck check = run_coroutine(sender.check_replies({core::now_utc(), {{}, 0, 1700000000000}}));
  EXPECT_FALSE(check.completed);
  EXPECT_TRUE(check.replies.empty());
  ASSERT_EQ(capture.names(), std::vector<std::string>{"gmail.check_replies.error"});
  EXPECT_EQ(capture.events()[0].level, "warning");
  // The address inside Gmail's error text is replaced before it is logged; the rest of the message
  // is kept for diagnosis.
  EXPECT_EQ(capture.events()[0].text("error"), "HttpError: HTTP 500: no mailbox [indirizzo]");
}

TEST(GmailTransport, PlainTextPreviewOfAPayload) {
  const std::string long_text(5000, 'a');
  struct Case {
    const char* name;
    json::object payload;
    std::string expected;
  };
  json::object bad_length{{"mimeType", "text/plain"}, {"body", {{"data", "QUJDRE"}}}};  // 6 chars: 4k+2 is fine
  // Five characters leave a last one with just 6 bits, too few for a byte, so no padding can
  // complete it and the part gives "". Six characters leave two, which hold one byte, and "="
  // fills the rest.
  json::object one_over{{"mimeType", "text/plain"}, {"body", {{"data", "QUJDR"}}}};  // 4k+1: undecodable
  // Texts of several parts are joined with a line feed and the result is cut at 2000 characters. A
  // byte that is not UTF-8 becomes U+FFFD (ef bf bd) instead of costing the whole part, and once
  // 2000 characters are collected later parts add nothing.
  const Case cases[] = {
      {"two parts joined", {{"mimeType", "multipart/alternative"}, {"parts", json::array{text_part("uno"), text_part("due")}}}, "uno\ndue"},
      {"long part cut", text_part(long_text), std::string(2000, 'a')},
      {"length one over a multiple of four", one_over, ""},
      {"padding added", bad_length, "ABCD"},
      {"invalid UTF-8", text_part("ok \xff!"), "ok \xef\xbf\xbd!"},
      {"nothing", {}, ""},
      {"stop once 2000 collected", {{"mimeType", "multipart/mixed"},
                                    {"parts", json::array{text_part(long_text), text_part("dopo")}}}, std::string(2000, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(_extract_plain_text(c.payload), c.expected) << c.name;
}

TEST(GmailTransport, AddressOfAFromHeaderAndInternalDate) {
  EXPECT_EQ(_extract_email("Anna Bianchi <anna@cliente.it>"), "anna@cliente.it");
  EXPECT_EQ(_extract_email("anna@cliente.it"), "anna@cliente.it");
  EXPECT_EQ(_extract_email(""), "");
  // As python3's email.utils.parseaddr reads them.
  const std::pair<const char*, const char*> forms[] = {
      {"Anna <anna@cliente.it", "anna@cliente.it"},
      {"ahmed@araby.example (Ahmed)", "ahmed@araby.example"},
      {"MAILER-DAEMON@host (Mail Delivery System)", "MAILER-DAEMON@host"},
      {"Mail Delivery System <>", ""},
      {"\"Doe, John\" <j@x.com>", "j@x.com"},
      {"John Doe", "John"},
      {"a @ b.com", "a@b.com"},
      {"<a@b.com> (c)", "a@b.com"},
      {"(c) a@b.com", "a@b.com"},
      {"a@b.com, c@d.com", "a@b.com"},
      {"MAILER-DAEMON", "MAILER-DAEMON"},
      {"\"q\\\"x\" <a@b>", "a@b"},
      {"a@b (c (nested) d)", "a@b"},
      {"a@b.com;", "a@b.com"},
  };
  for (const auto& [form, want] : forms) EXPECT_EQ(_extract_email(form), want) << form;
  // "12x" must count as no number at all: a reader that stopped at the first letter would take it
  // for 12 ms after the epoch.
  const json::value text_ms = "1500", number_ms = 2500, empty = "", junk = "12x";
  EXPECT_EQ(_parse_internal_date(&text_ms), core::Instant(std::chrono::milliseconds(1500)));
  EXPECT_EQ(_parse_internal_date(&number_ms), core::Instant(std::chrono::milliseconds(2500)));
  const core::Instant before = core::now_utc();
  // The cast gives the null pointer the same type as the other two, which the braced list needs. A
  // null stands for an absent field and, like the empty and the malformed text, yields the current
  // instant.
  for (const json::value* v : {&empty, &junk, static_cast<const json::value*>(nullptr)})
    EXPECT_GE(_parse_internal_date(v), before);
}

TEST(GmailTransport, MessageIdsArePercentEncodedPathSegments) {
  EXPECT_EQ(encode_path_segment("18c5a0f3e2b1"), "18c5a0f3e2b1");
  // The percent sign is encoded too, so a decoder gets back exactly the given id and cannot
  // mistake part of it for an escape.
  EXPECT_EQ(encode_path_segment("a b/c?d#e%"), "a%20b%2Fc%3Fd%23e%25");
  // Dots need no encoding, but the slash does: left as it is, it would split the id into two
  // segments and the request would go to a different path.
  EXPECT_EQ(encode_path_segment("../profile"), "..%2Fprofile");
}

}  // namespace
}  // namespace vokmar::mail
