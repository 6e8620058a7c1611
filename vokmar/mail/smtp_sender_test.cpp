/*
 * Drives SmtpSender end to end against local mail server processes, a listener that never speaks,
 * and a scripted fake. One set of peers serves the whole suite, so tests compare the number of
 * stored messages before and after a send instead of expecting an empty store. Each test builds an
 * account, a request and a sender from the fixture's helpers, runs the coroutines to completion,
 * then checks the result, the captured log events and, where a message should arrive, what the
 * peer stored.
 */
#include "vokmar/mail/smtp_sender.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/silent_listener.h"
#include "tests/support/smtp_peers.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/clock.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/mail/message.h"

namespace vokmar::mail {
namespace {

using testing::SilentListener;

using core::mail::AccountView;
using core::mail::SendRequest;
using core::mail::SendResult;
using core::mail::TestConnectionResult;
using testing::ChildProcess;

// The one login the authenticating peers accept; account() uses it by default.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret";


// Starts one server process per name, and the tests pick a behaviour by that name. The variants
// differ in login, TLS mode, certificate and in whether they answer the message data.
class Peers : public testing::SmtpPeers {
 public:
  Peers() : SmtpPeers("smtp-peers") {
    start("plain", {"--auth", std::string(kUser) + ":" + kPassword});
    start("starttls", {"--auth", std::string(kUser) + ":" + kPassword, "--starttls", ca().good().chain.string(),
                       ca().good().key.string()});
    start("smtps", {"--auth", std::string(kUser) + ":" + kPassword, "--smtps", ca().good().chain.string(),
                    ca().good().key.string()});
    // The next three are given no login: their certificates are meant to fail the handshake, so no
    // AUTH is ever reached.
    start("wrong_name", {"--smtps", ca().wrong_name().chain.string(), ca().wrong_name().key.string()});
    start("expired", {"--smtps", ca().expired().chain.string(), ca().expired().key.string()});
    start("untrusted", {"--smtps", ca().untrusted().chain.string(), ca().untrusted().key.string()});
    // Takes and stores the message but does not answer it, which leaves the sender unable to tell
    // whether it was delivered.
    start("silent_data", {"--auth", std::string(kUser) + ":" + kPassword, "--silent-data"});
  }
};

// Owned by the suite set-up and tear-down below. Being shared, it keeps the messages of earlier
// tests.
Peers* g_peers = nullptr;

class SmtpSenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_peers = new Peers(); }
  static void TearDownTestSuite() {
    delete g_peers;
    g_peers = nullptr;
  }
  Peers& peers() { return *g_peers; }

  // A complete account that passes check_smtp_fields(); tests then spoil single fields. Setting
  // `ssl` and `tls` together is allowed here, since one case needs the conflict.
  static AccountView account(std::string host, std::uint16_t port, bool ssl, bool tls) {
    AccountView a;
    a.mailbox_email = "alice@example.com";
    a.display_name = "Alice Rossi";
    a.smtp_host = std::move(host);
    a.smtp_port = port;
    a.smtp_use_ssl = ssl;
    a.smtp_use_tls = tls;
    a.smtp_username = kUser;
    a.smtp_password_encrypted = std::string("enc:") + kPassword;
    return a;
  }
  // "enc:<password>" decrypts to the password; "locked" cannot be decrypted.
  static std::string decrypt(const std::string& ciphertext) {
    if (ciphertext == "locked") throw core::mail::CredentialUnavailableError("keystore locked");
    // Drops the four characters of "enc:", so "enc:wrong" gives "wrong". A ciphertext shorter than
    // four characters would make substr throw.
    return ciphertext.substr(4);
  }
  // The same limit serves the connection test and the send, while the IMAP limit keeps its
  // default. The trust comes from the peers, so certificates of their test CA can be verified.
  SmtpSender sender(AccountView a, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return SmtpSender(std::move(a), false, &decrypt, {timeout, timeout, peers().trust()});
  }
  static SendRequest request(std::string to = "bob@example.org") {
    SendRequest r;
    r.mailbox = "alice@example.com";
    r.to_email = std::move(to);
    r.subject = "Una proposta";
    r.body_html = "<p>Buongiorno</p>";
    r.body_plain = "Buongiorno";
    return r;
  }
};

// Runs each row twice over one sender, first as a send and then as a connection test, because the
// two share the failure table but differ in their log events and in how far they go.
TEST_F(SmtpSenderTest, OutcomesAgainstRealPeers) {
  struct Case {
    std::string name;
    // none
    std::string server;  // a peer, or "" for the silent listener
    std::string host = "127.0.0.1";
    bool ssl = false;
    bool tls = false;
    std::string password = std::string("enc:") + kPassword;
    std::string to = "bob@example.org";
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // expected
    std::string code;  // "" for success
    std::string message = "";  // the error message starts with it
    // Differs from the send's code where the failure comes after login, a point the connection
    // test never passes: a refused recipient or unanswered data leaves it successful.
    std::string test_code = "-";  // the connection test's code; "-" for the same as the send's
    bool delivery_unknown = false;
    // Whether the peer keeps a copy. This is separate from success: the peer that never answers
    // the data stores the message although the send fails.
    bool stored = false;
  };
  const std::string ok = "";
  // In the rows with failing certificates the host is "localhost" throughout, so the expected text
  // can name it. The row with both TLS flags uses the silent listener in order to prove that no
  // connection was made.
  const Case cases[] = {
      {.name = "plain with AUTH on loopback", .server = "plain", .code = ok, .stored = true},
      {.name = "STARTTLS with AUTH", .server = "starttls", .host = "localhost", .tls = true, .code = ok, .stored = true},
      {.name = "SMTPS with AUTH", .server = "smtps", .host = "localhost", .ssl = true, .code = ok, .stored = true},
      {.name = "SMTPS by address", .server = "smtps", .ssl = true, .code = ok, .stored = true},
      {.name = "untrusted root", .server = "untrusted", .host = "localhost", .ssl = true, .code = "CONNECT_FAILED",
       .message = "TLS handshake with localhost"},
      {.name = "wrong host name", .server = "wrong_name", .host = "localhost", .ssl = true, .code = "CONNECT_FAILED",
       .message = "TLS handshake with localhost"},
      {.name = "expired leaf", .server = "expired", .host = "localhost", .ssl = true, .code = "CONNECT_FAILED",
       .message = "TLS handshake with localhost"},
      {.name = "STARTTLS required, not offered", .server = "plain", .tls = true, .code = "UNKNOWN",
       .message = "SmtpNotSupportedError: the server does not offer STARTTLS"},
      {.name = "both TLS flags", .server = "", .ssl = true, .tls = true, .code = "UNKNOWN",
       .message = "SmtpSettingsError: "},
      {.name = "wrong password", .server = "plain", .password = "enc:wrong", .code = "AUTH_FAILED",
       .message = "535 5.7.8 Authentication credentials invalid"},
      {.name = "recipient refused", .server = "plain", .to = "reject.me@example.org", .code = "RECIPIENT_REJECTED",
       .message = "reject.me@example.org: 550 5.1.1 no such user", .test_code = ok},
      {.name = "never greets", .server = "", .timeout = std::chrono::milliseconds(300), .code = "CONNECT_FAILED",
       .message = "timed out reading from 127.0.0.1 after 300 ms"},
      {.name = "data never answered", .server = "silent_data", .timeout = std::chrono::milliseconds(1000),
       .code = "CONNECT_FAILED", .message = "timed out reading from", .test_code = ok, .delivery_unknown = true,
       .stored = true},
      {.name = "credential unavailable", .server = "plain", .password = "locked", .code = "AUTH_FAILED",
       .message = "Riconnetti la mailbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh listener for each row, so had_connection() speaks of this row alone.
    SilentListener silent;
    const std::uint16_t port = c.server.empty() ? silent.port() : peers().port(c.server);
    AccountView a = account(c.host, port, c.ssl, c.tls);
    a.smtp_password_encrypted = c.password;
    // Earlier rows and tests may have left messages with the same peer, so only the growth counts.
    const std::size_t before = c.server.empty() ? 0 : peers().stored(c.server).size();

    testing::LogCapture log;
    SmtpSender s = sender(a, c.timeout);
    SendResult r = vokmar::testing::run_coroutine(s.send(request(c.to)));
    EXPECT_EQ(r.success, c.code.empty());
    EXPECT_EQ(r.error_code.value_or(""), c.code);
    // rfind with position 0 is a prefix test: it gives 0 only when the text starts with the
    // expected message. An empty expectation matches any text.
    EXPECT_EQ(r.error_message.value_or("").rfind(c.message, 0), 0u) << r.error_message.value_or("");
    EXPECT_EQ(r.delivery_unknown, c.delivery_unknown);
    EXPECT_NE(r.sent_at, core::Instant{});
    EXPECT_FALSE(r.thread_id.has_value());
    // A message id is returned for an accepted message only, even where the peer stored one
    // without answering.
    EXPECT_EQ(r.message_id.has_value(), c.code.empty());
    if (!c.server.empty()) {
      if (c.stored) {
        // The peer is another process, so its copy may show up a little later than the reply.
        // Waiting first keeps the exact count below from racing with it.
        ASSERT_TRUE(peers().wait_stored(c.server, before + 1));
      }
      EXPECT_EQ(peers().stored(c.server).size(), before + (c.stored ? 1 : 0));
    }
    // One event per outcome: ok on success, unknown_error for the unclassified row only.
    std::vector<std::string> want_events;
    // The list stays empty for the classified failures, which send() does not log. No plaintext
    // warning is expected either, since the peers are on loopback.
    if (c.code.empty()) want_events = {"smtp.send.ok"};
    if (c.code == "UNKNOWN") want_events = {"smtp.send.unknown_error"};
    EXPECT_EQ(log.names(), want_events);
    if (c.code.empty()) {
      EXPECT_EQ(log.events()[0].text("message_id"), *r.message_id);
      ASSERT_TRUE(r.raw_provider_response.has_value());
      EXPECT_EQ(r.raw_provider_response->at("response").as_string().rfind("OK stored", 0), 0u);
      const std::string stored = peers().stored(c.server).back();
      // Shows that the peer saw an authenticated session, not just an accepted message.
      EXPECT_NE(stored.find("auth=True"), std::string::npos) << stored.substr(0, 200);
    }

    // The conflict is refused when the client is constructed, so the listener must not have seen a
    // connection.
    if (c.name == "both TLS flags") {
      EXPECT_FALSE(silent.had_connection());
    }
    // Forgets the events of the send, so the empty-log check below covers the connection test
    // alone.
    log.clear();
    TestConnectionResult t = vokmar::testing::run_coroutine(s.test_connection());
    // "-" stands for the send's code, while an empty string is a real expectation meaning success;
    // the two must not be confused.
    const std::string test_code = c.test_code == "-" ? c.code : c.test_code;
    EXPECT_EQ(t.success, test_code.empty());
    EXPECT_EQ(t.error_code.value_or(""), test_code);
    EXPECT_EQ(t.latency_ms.has_value(), test_code.empty());
    if (test_code.empty()) {
      EXPECT_NE(std::find(t.server_capabilities.begin(), t.server_capabilities.end(), "AUTH"),
                t.server_capabilities.end());
    }
    EXPECT_TRUE(log.names().empty()) << "the connection test logs nothing";
    if (c.name == "both TLS flags") {
      EXPECT_FALSE(silent.had_connection());
    }
  }
}

TEST_F(SmtpSenderTest, UnknownFailureLogsRedactedTextAndKeepsItInTheResult) {
  testing::LogCapture log;
  SmtpSender s = sender(account("127.0.0.1", peers().port("plain"), false, false));
  // An address the envelope cannot carry: refused before any command.
  SendResult r = vokmar::testing::run_coroutine(s.send(request("bob@example.org>")));
  // The stray ">" would end the address early inside MAIL or RCPT syntax. The envelope check
  // throws, and the failure table has no row of its own for that type.
  EXPECT_EQ(r.error_code, "UNKNOWN");
  EXPECT_EQ(r.error_message.value_or("").rfind("EnvelopeAddressError: ", 0), 0u);
  ASSERT_EQ(log.names(), std::vector<std::string>{"smtp.send.unknown_error"});

  // A server text holding an address: the log shows the placeholder, the result the address.
  log.clear();
  // TLS is switched off in the account although this peer demands it, so the exchange stops at
  // login.
  SmtpSender refused = sender(account("127.0.0.1", peers().port("starttls"), false, false));
  r = vokmar::testing::run_coroutine(refused.send(request()));
  // aiosmtpd requires STARTTLS first: AUTH is refused as not offered.
  EXPECT_EQ(r.error_code, "UNKNOWN");
  ASSERT_EQ(log.names(), std::vector<std::string>{"smtp.send.unknown_error"});
  // Equality shows that redaction leaves a text without addresses unchanged.
  EXPECT_EQ(log.events()[0].text("error"), r.error_message.value_or(""));

  // A failure text holding an address (a decrypt port failing otherwise): the log shows the
  // placeholder, the result the address.
  log.clear();
  // The port throws a plain runtime_error, not CredentialUnavailableError, so the failure falls to
  // the catch-all row. It happens before a client exists, which also exercises the path with a
  // null client.
  SmtpSender odd_port(account("127.0.0.1", peers().port("plain"), false, false), false,
                      [](const std::string&) -> std::string { throw std::runtime_error("no key for alice@example.com"); },
                      {std::chrono::seconds(10), std::chrono::seconds(10), peers().trust()});
  r = vokmar::testing::run_coroutine(odd_port.send(request()));
  EXPECT_EQ(r.error_code, "UNKNOWN");
  EXPECT_NE(r.error_message.value_or("").find("no key for alice@example.com"), std::string::npos);
  ASSERT_EQ(log.names(), std::vector<std::string>{"smtp.send.unknown_error"});
  // Looks for the local part with its "@", so even a partly redacted address would be noticed.
  EXPECT_EQ(log.events()[0].text("error").find("alice@"), std::string::npos);
  EXPECT_NE(log.events()[0].text("error").find("[indirizzo]"), std::string::npos);
}

// The message with its random multipart boundaries replaced by fixed names.
std::string same_boundaries(std::string message) {
  // Names are numbered in the order the boundaries are declared. Two messages of the same
  // structure therefore get the same names, BOUNDARY0, BOUNDARY1 and so on, and can be compared as
  // whole strings.
  int n = 0;
  for (std::size_t at = message.find("boundary=\""); at != std::string::npos; at = message.find("boundary=\"", at + 1)) {
    // Ten is the length of `boundary="`, so `start` is the first character of the value.
    const std::size_t start = at + 10;
    const std::string boundary = message.substr(start, message.find('"', start) - start);
    const std::string name = "BOUNDARY" + std::to_string(n++);
    // Replaces the declaration and the delimiter lines alike. The search resumes behind the
    // inserted name, so replaced text is not scanned again.
    for (std::size_t p = message.find(boundary); p != std::string::npos; p = message.find(boundary, p + name.size()))
      message.replace(p, boundary.size(), name);
  }
  return message;
}

TEST_F(SmtpSenderTest, StoredMessageIsTheMessageBuiltLineForLine) {
  // 998 characters is the longest line the Internet message format permits, not counting CRLF.
  const std::string long_line(998, 'z');
  struct Case {
    std::string name;
    std::string server;
    std::string host;
    bool ssl, tls;
  };
  const Case cases[] = {{"plain", "plain", "127.0.0.1", false, false},
                        {"starttls", "starttls", "localhost", false, true},
                        {"smtps", "smtps", "localhost", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the time still, so the copy built here and the one built inside send() see the same
    // instant.
    core::FixedClock clock(core::now_utc());
    SendRequest req = request();
    // A fixed id per case; generated ones would differ between the two builds and break the
    // comparison.
    req.message_id_header = "<fixed-" + c.name + "@example.com>";
    // Lines made of or starting with dots test the escaping of "." in DATA, where a lone dot would
    // end the message. The rest covers a bare LF, a bare CR, a line of full length and a character
    // outside ASCII.
    req.body_plain = ".\n..\n.x\nbare lf\nbare\rcr\r\n" + long_line + "\nend\xc3\xa8";
    req.body_html = "<p>.</p>\n.\n..\n<p>caff\xc3\xa8</p>";
    core::mail::MimeMessageArgs args{.mailbox = req.mailbox,
                                     .display_name = "Alice Rossi",
                                     .to_email = req.to_email,
                                     .subject = req.subject,
                                     .body_html = req.body_html,
                                     .body_plain = req.body_plain,
                                     .message_id = req.message_id_header};
    // Built from the same inputs that send() assembles from the account and the request, display
    // name included.
    const std::string built = core::mail::build_mime_message(args).serialize();

    const std::size_t before = peers().stored(c.server).size();
    SmtpSender s = sender(account(c.host, peers().port(c.server), c.ssl, c.tls));
    SendResult r = vokmar::testing::run_coroutine(s.send(req));
    ASSERT_TRUE(r.success) << r.error_message.value_or("");
    EXPECT_EQ(r.message_id, req.message_id_header);
    ASSERT_TRUE(peers().wait_stored(c.server, before + 1));
    std::string stored = peers().stored(c.server).back();
    // The peer writes one line about the envelope ahead of the message. It is cut off with its
    // CRLF, so what remains is the message as received.
    const auto envelope_end = stored.find("\r\n");
    const std::string envelope = stored.substr(0, envelope_end);
    stored.erase(0, envelope_end + 2);
    EXPECT_NE(envelope.find("from=alice@example.com to=bob@example.org"), std::string::npos) << envelope;
    // The accented characters went out as 8bit, which the MAIL command has to announce.
    EXPECT_NE(envelope.find("BODY=8BITMIME"), std::string::npos) << envelope;
    EXPECT_EQ(same_boundaries(stored), same_boundaries(built));

    // python3's email reads the same lines back from the stored bytes.
    const auto eml = peers().dir() / ("readback-" + c.name + ".eml");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before python opens it.
    std::ofstream(eml, std::ios::binary) << stored;
    const std::string script =
        "import email,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
        "p=[x for x in m.walk() if x.get_content_type()=='text/plain'][0]\n"
        "t=p.get_payload(decode=True).decode('utf-8')\n"
        "sys.stdout.write('|'.join(t.splitlines()))\n";
    std::ofstream(peers().dir() / "readback.py") << script;
    const std::string cmd = testing::python3() + " " + (peers().dir() / "readback.py").string() + " " + eml.string();
    // The bare LF and the bare CR must both have become line ends, so "bare\rcr" reads back as two
    // lines. The dot lines must return with exactly the dots they had.
    EXPECT_EQ(testing::run_command(cmd).output, ".|..|.x|bare lf|bare|cr|" + long_line + "|end\xc3\xa8");
  }
}

TEST_F(SmtpSenderTest, EnvelopeCarriesALabelsAndUtf8LocalParts) {
  struct Case {
    std::string to;
    std::string envelope;  // what the server recorded as the recipient
  };
  // The trailing space in each expectation closes the address, so a longer one would not match.
  // The first literal is split because a hex escape takes in every hex digit after it and would
  // swallow the "c" of "cher".
  const Case cases[] = {
      {"bob@b\xc3\xbc" "cher.example", "to=bob@xn--bcher-kva.example "},
      {"j\xc3\xb6rg@example.org", "to=j\xc3\xb6rg@example.org "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const std::size_t before = peers().stored("plain").size();
    SmtpSender s = sender(account("127.0.0.1", peers().port("plain"), false, false));
    SendResult r = vokmar::testing::run_coroutine(s.send(request(c.to)));
    ASSERT_TRUE(r.success) << r.error_message.value_or("");
    ASSERT_TRUE(peers().wait_stored("plain", before + 1));
    const std::string stored = peers().stored("plain").back();
    // Searches the envelope line only; the To header further down could otherwise satisfy the
    // check.
    EXPECT_NE(stored.substr(0, stored.find("\r\n")).find(c.envelope), std::string::npos) << stored.substr(0, 120);
  }
}

TEST_F(SmtpSenderTest, LongDataArrivesWhole) {
  // 3 MB of attachment: the data goes out in many chunks, each under its own deadline.
  std::string file(3 * 1024 * 1024, '\0');
  // Fills the file by a fixed formula, so the content varies from byte to byte yet is the same on
  // each run.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 2654435761u) >> 13);
  SendRequest req = request();
  req.attachments.push_back({"dati.bin", file, "application/octet-stream"});
  const std::size_t before = peers().stored("starttls").size();
  // The five seconds limit single steps, not the transfer as a whole.
  SmtpSender s = sender(account("localhost", peers().port("starttls"), false, true), std::chrono::seconds(5));
  SendResult r = vokmar::testing::run_coroutine(s.send(req));
  ASSERT_TRUE(r.success) << r.error_message.value_or("");
  ASSERT_TRUE(peers().wait_stored("starttls", before + 1));
  const std::string stored = peers().stored("starttls").back();
  // 57 bytes encode to 76 base64 characters, one full MIME line, so this piece can be found
  // without a line break inside it.
  const std::string b64 = core::crypto::base64::encode(file.substr(0, 57));
  EXPECT_NE(stored.find(b64), std::string::npos);
  // Base64 turns 3145728 bytes into 4194304 characters. Headers and line breaks come on top, so a
  // complete message must be larger than that.
  EXPECT_GT(stored.size(), file.size() * 4 / 3);
}

TEST_F(SmtpSenderTest, StartTlsReplyInjectionIsRefused) {
  const auto port = testing::free_port();
  ChildProcess fake({testing::python3(), (testing::support_dir() / "mail_fakes.py").string(), "inject",
                     std::to_string(port)},
                    peers().dir() / "inject.log", "listening");
  // STARTTLS is requested, since the fake sends its extra data around that step.
  SmtpSender s = sender(account("127.0.0.1", port, false, true));
  SendResult r = vokmar::testing::run_coroutine(s.send(request()));
  EXPECT_EQ(r.error_code, "UNKNOWN");
  // Bytes that arrive before the handshake are unauthenticated; accepting them would let them pass
  // for replies received over TLS. The type has no row in the failure table, hence the unknown
  // code.
  EXPECT_EQ(r.error_message, "MailProtocolError: the server sent data ahead of the TLS handshake");
  TestConnectionResult t = vokmar::testing::run_coroutine(s.test_connection());
  EXPECT_EQ(t.error_code, "UNKNOWN");
}

TEST_F(SmtpSenderTest, CanaryPasswordNeverInLogOrResult) {
  const std::string canary = "Canary-Pw-7f3a9c";
  // The shapes the password can take on the wire: as it is, in base64 alone as AUTH LOGIN sends
  // it, and inside the AUTH PLAIN string with and without its leading NUL. Searching for the plain
  // text alone would miss the encoded ones.
  const std::string forms[] = {canary, core::crypto::base64::encode(canary),
                               core::crypto::base64::encode(std::string(1, '\0') + kUser + '\0' + canary),
                               core::crypto::base64::encode(std::string(kUser) + '\0' + canary)};
  struct Case {
    std::string server, host;
    bool ssl, tls;
  };
  const Case cases[] = {{"plain", "127.0.0.1", false, false}, {"starttls", "localhost", false, true},
                        {"smtps", "localhost", true, false}, {"silent_data", "127.0.0.1", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    testing::LogCapture log;
    AccountView a = account(c.host, peers().port(c.server), c.ssl, c.tls);
    // Not the password the peers accept, so each server refuses the login. That refusal is the
    // interesting moment, because its text ends up in the result.
    a.smtp_password_encrypted = "enc:" + canary;
    SmtpSender s = sender(a, std::chrono::milliseconds(1000));
    SendResult r = vokmar::testing::run_coroutine(s.send(request()));
    TestConnectionResult t = vokmar::testing::run_coroutine(s.test_connection());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error_code, "AUTH_FAILED");
    // Gathers both error messages and the full text of the log events, so one search per form
    // covers them all.
    std::string seen = r.error_message.value_or("") + t.error_message.value_or("");
    for (const auto& e : log.events()) seen += e.all_text();
    for (const auto& form : forms) EXPECT_EQ(seen.find(form), std::string::npos) << form;
  }
}

TEST_F(SmtpSenderTest, MockAndMissingFieldsReachNoServer) {
  // Stands in as the account's server throughout; the check at the end of the test proves that no
  // part of it connected.
  SilentListener silent;
  AccountView a = account("127.0.0.1", silent.port(), false, false);
  {
    testing::LogCapture log;
    // A decrypt port that throws shows that mock mode does not ask for the password.
    SmtpSender mock(a, true, [](const std::string&) -> std::string { throw std::logic_error("not called"); });
    TestConnectionResult t = vokmar::testing::run_coroutine(mock.test_connection());
    EXPECT_TRUE(t.success);
    EXPECT_EQ(t.latency_ms, 10);
    EXPECT_EQ(t.server_capabilities, std::vector<std::string>{"MOCK"});
    SendResult r = vokmar::testing::run_coroutine(mock.send(request()));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message_id->rfind("<mock-", 0), 0u);
    EXPECT_EQ(log.names(), std::vector<std::string>{"smtp.send.mock"});
    EXPECT_EQ(log.events()[0].text("mailbox"), "alice@example.com");
  }
  // Optional fields let a row tell an absent value from an empty or zero one; both must count as
  // missing.
  struct Case {
    std::optional<std::string> host;
    std::optional<std::int64_t> port;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string message;  // "" : no field missing
  };
  // The last row has a host of blanks only: it is not empty, so no field is reported.
  const Case cases[] = {
      {"127.0.0.1", std::nullopt, kUser, std::nullopt, "Campi SMTP mancanti: smtp_port, smtp_password_encrypted"},
      {"", 0, "", "", "Campi SMTP mancanti: smtp_host, smtp_port, smtp_username, smtp_password_encrypted"},
      {"   ", silent.port(), kUser, "enc:x", ""},
  };
  for (const auto& c : cases) {
    AccountView b = a;
    b.smtp_host = c.host;
    b.smtp_port = c.port;
    b.smtp_username = c.user;
    b.smtp_password_encrypted = c.password;
    SmtpSender s = sender(b);
    EXPECT_EQ(s.check_smtp_fields().value_or(""), c.message);
    // The row without missing fields stops here, since a send would go on to use the blank host.
    if (c.message.empty()) continue;
    SendResult r = vokmar::testing::run_coroutine(s.send(request()));
    EXPECT_EQ(r.error_code, "AUTH_FAILED");
    EXPECT_EQ(r.error_message, c.message);
    TestConnectionResult t = vokmar::testing::run_coroutine(s.test_connection());
    EXPECT_EQ(t.error_code, "AUTH_FAILED");
    EXPECT_EQ(t.error_message, c.message);
    // A latency would suggest that an exchange took place.
    EXPECT_FALSE(t.latency_ms.has_value());
  }
  // Covers both the mock calls and the rows with missing fields, as they all shared this
  // listener's port or had none.
  EXPECT_FALSE(silent.had_connection());
}

}  // namespace
}  // namespace vokmar::mail
