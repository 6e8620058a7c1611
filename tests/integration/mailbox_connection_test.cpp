// The mailbox connection test and the composer on the real executable against real peers: an
// SMTP server with AUTH over STARTTLS under a test CA, the Gmail API played by a local fake, a
// locked keystore that is then unlocked, a provider without transport, missing ids, the rate
// limit, a member kept to his own mailboxes, and one composed mail read back by python3's email.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/integration/installation.h"
#include "tests/support/fake_gmail.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/mail/html.h"
#include "vokmar/db/engine.h"
#include "vokmar/mail/gmail_transport.h"
#include "vokmar/models/all.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/offline.h"
#include "vokmar/security/secrets.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

// 32 bytes of 'A' in URL-safe Base64: the installation's data-encryption key.
constexpr const char* KEY_TEXT = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";
constexpr const char* SMTP_USER = "mario";
constexpr const char* SMTP_PASSWORD = "Giusta-Password-1";
constexpr const char* NOT_FOUND = "SenderAccount non trovato";
constexpr const char* WAITLIST = "https://wait.example/list";
constexpr const char* NONCE = "launch-nonce-5678";

// The peers every test of this file shares: one SMTP server and the fake Gmail.
class Peers {
 public:
  // The port is picked before the server starts, because it goes both on the server's command line
  // and out through smtp_port() to the tests. The server presents the CA's good chain, so an
  // installation must be given ca_file() to accept its STARTTLS certificate.
  Peers() : dir_("mailbox-connection"), ca_(dir_.path() / "ca") {
    smtp_port_ = free_port();
    smtp_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{python3(), (support_dir() / "smtp_server.py").string(), std::to_string(smtp_port_),
                                 maildir().string(), "--auth", std::string(SMTP_USER) + ":" + SMTP_PASSWORD,
                                 "--starttls", ca_.good().chain.string(), ca_.good().key.string()},
        dir_.path() / "smtp.log", "listening");
  }
  std::uint16_t smtp_port() const { return smtp_port_; }
  std::filesystem::path maildir() const { return dir_.path() / "mail"; }
  std::filesystem::path ca_file() const { return ca_.root(); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  FakeGmail& gmail() { return gmail_; }
  // Counts upward from 1.eml and stops at the first missing number, so with 1.eml and 2.eml
  // present it returns 2. The count is thus also the number of the newest mail, and count + 1 is
  // the name the next one will get.
  std::size_t stored_count() const {
    std::size_t n = 0;
    while (std::filesystem::exists(maildir() / (std::to_string(n + 1) + ".eml"))) ++n;
    return n;
  }

 private:
  // The order of these members matters: ca_ is built from dir_'s path, and destruction runs in
  // reverse, so the SMTP child goes before the certificates and the directory it was started with.
  TempDir dir_;
  TestCa ca_;
  std::uint16_t smtp_port_ = 0;
  // Held by pointer because the process can start only in the constructor's body, once smtp_port_
  // is known.
  std::unique_ptr<ChildProcess> smtp_;
  FakeGmail gmail_;
};

// A listening socket that nobody is meant to reach; tells whether a connection came.
class Listener {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back. The socket is non-blocking so that connected() can ask without waiting for a peer.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no listener");
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  // The kernel completes handshakes into the backlog without an accept, so a peer that came
  // earlier is still found here. With an empty queue accept fails at once and the answer is false.
  // Each true answer takes one connection off the queue.
  bool connected() const {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Encrypts in the test's own process with a key of 32 equal bytes, so a row can be stored without
// the API. The fill must match the installation's key for the row to be readable there: 'A'
// matches KEY_TEXT, 'D' matches the key restored in the keystore test.
std::string encrypted_with(char key_fill, const std::string& plaintext) {
  security::KeyProvider keys;
  keys.install(std::string(32, key_fill), "test", 0);
  return security::encrypt_secret(keys, plaintext);
}

// Reads the row straight from the database, so assertions see what a check really wrote and not
// what the API reports. The row must exist, as the result is unwrapped without a test.
models::SenderAccount stored(const std::string& id) {
  return db::read_scope([&](db::Session& s) { return s.get<models::SenderAccount>(id); }).value();
}

// Writes past the API, which lets a test set up states such as a padded provider name, a missing
// password or a secret under a chosen key.
void insert(models::SenderAccount row) {
  db::session_scope([&](db::Session& s) { s.insert(row); });
}

models::SenderAccount smtp_row(const std::string& id, std::uint16_t port, std::optional<std::string> ciphertext,
                               const std::string& owner = "op-1") {
  models::SenderAccount row;
  row.id = id;
  row.owner_user_id = owner;
  row.mailbox_email = id + "@firm.it";
  row.display_name = "Mario";
  row.provider = "smtp";
  row.smtp_host = "127.0.0.1";
  row.smtp_port = port;
  row.smtp_use_tls = true;
  row.smtp_use_ssl = false;
  row.smtp_username = SMTP_USER;
  row.smtp_password_encrypted = std::move(ciphertext);
  // The key id goes with the ciphertext: both are set or neither is. The test reads the row's
  // field because the parameter has already been moved from.
  if (row.smtp_password_encrypted) row.smtp_password_key_id = "test";
  return row;
}

// Registers an SMTP mailbox through the API, with its password.
std::string create_smtp(Installation& inst, const std::string& address, std::uint16_t port,
                        const std::string& password) {
  json::object b{{"owner_user_id", "op-1"},   {"mailbox_email", address}, {"display_name", "Mario"},
                 {"smtp_host", "127.0.0.1"},  {"smtp_port", port},        {"smtp_username", SMTP_USER},
                 {"smtp_password", password}, {"smtp_use_tls", true}};
  const HttpResult r = inst.call("POST", "/api/users/sender-accounts/", json::serialize(b));
  EXPECT_EQ(r.status, 201u) << r.body;
  return json::value_to<std::string>(json::parse(r.body).at("id"));
}

// The id goes into the path unescaped, so callers must use ids that need no URL encoding.
HttpResult test_connection(Installation& inst, const std::string& id) {
  return inst.call("POST", "/api/users/sender-accounts/" + id + "/test-connection");
}

// A check that fails is still a 200 answer, with success set to false. Only requests refused
// before a check, such as an unknown provider or a missing id, carry another status and are read
// through detail().
json::object answer_of(const HttpResult& r) {
  EXPECT_EQ(r.status, 200u) << r.body;
  return json::parse(r.body).as_object();
}

json::value detail(const HttpResult& r) { return json::parse(r.body).at("detail"); }

std::vector<std::string> capabilities(const json::object& a) {
  std::vector<std::string> out;
  for (const json::value& v : a.at("server_capabilities").as_array()) out.emplace_back(v.as_string());
  return out;
}

// Plain pointers, so that the suite decides itself when the two are built and destroyed; the
// installation depends on the peers' addresses.
Peers* g_peers = nullptr;
Installation* g_inst = nullptr;

class MailboxConnectionTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The peers come first because dev_env() reads their URLs and CA file.
  // All tests of the fixture then share one installation, one mail store and one fake Gmail, so
  // they need distinct addresses and ids, and must compare counts with a value taken beforehand.
  static void SetUpTestSuite() {
    g_peers = new Peers();
    g_inst = new Installation(dev_env(*g_peers), "vokmar-packaged-dev");
    ASSERT_TRUE(g_inst->ready()) << g_inst->app().out();
    g_inst->sign_in("acct-owner", "owner");
  }
  // Reverse order of the setup: the installation stops while the servers it was pointed at still
  // exist.
  static void TearDownTestSuite() {
    delete g_inst;
    g_inst = nullptr;
    delete g_peers;
    g_peers = nullptr;
  }
  // Both Gmail URLs lead to the same fake server, told apart by path, so requests to either can be
  // counted there. KEY_TEXT is the key that encrypted_with('A', ...) uses, which makes directly
  // inserted secrets readable to the installation.
  static std::map<std::string, std::optional<std::string>> dev_env(Peers& peers) {
    return {{"ENCRYPTION_KEY", KEY_TEXT},
            {"VOKMAR_TEST_CA_FILE", peers.ca_file().string()},
            {"VOKMAR_TEST_GMAIL_API_URL", peers.gmail().server().base_url()},
            {"VOKMAR_TEST_GMAIL_TOKEN_URL", peers.gmail().server().base_url() + FakeGmail::TOKEN_PATH},
            {"GMAIL_CLIENT_ID", "client-1.apps"},
            {"GMAIL_CLIENT_SECRET", "client-secret-1"},
            {"VOKMAR_WAITLIST_URL", WAITLIST}};
  }
  Peers& peers() { return *g_peers; }
  Installation& inst() { return *g_inst; }
};

TEST_F(MailboxConnectionTest, SmtpOutcomes) {
  const std::uint16_t refused_port = free_port();  // nothing listens there
  // An empty code stands for a JSON null in the answer. message_start is looked at for failures
  // only, and an empty one matches any text, so the refused connection just has to give some
  // message, whatever the system's wording.
  struct Case {
    const char* name;
    std::uint16_t port;
    const char* password;
    bool success;
    std::optional<std::string> code;
    std::string message_start;
  };
  const Case cases[] = {
      {"success", peers().smtp_port(), SMTP_PASSWORD, true, std::nullopt, ""},
      {"wrong_password", peers().smtp_port(), "Sbagliata", false, "AUTH_FAILED",
       "535 5.7.8 Authentication credentials invalid"},
      {"refused_connection", refused_port, SMTP_PASSWORD, false, "CONNECT_FAILED", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = create_smtp(inst(), std::string("smtp-") + c.name + "@firm.it", c.port, c.password);
    const json::object a = answer_of(test_connection(inst(), id));
    EXPECT_EQ(a.at("success").as_bool(), c.success) << json::serialize(a);
    // The key must be present even on success, where its value is null; at() throws if it is
    // absent.
    EXPECT_EQ(a.at("error_code"), c.code ? json::value(*c.code) : json::value(nullptr));
    if (c.success) {
      EXPECT_TRUE(a.at("latency_ms").is_int64());
      const auto caps = capabilities(a);
      // Looks for a whole entry equal to "AUTH", so an entry that merely contains the word would
      // not do.
      EXPECT_NE(std::find(caps.begin(), caps.end(), "AUTH"), caps.end()) << json::serialize(a);
      EXPECT_TRUE(a.at("error_message").is_null());
    } else {
      const std::string message(a.at("error_message").as_string());
      // rfind with position 0 can match only at the start, so this is a prefix test; the server
      // may add text after it.
      EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
      EXPECT_FALSE(message.empty());
    }
  }
}

// The three stored fields after a failure, then after a success of the same mailbox; the answer
// and the log line carry no password.
TEST_F(MailboxConnectionTest, OutcomeIsStoredOnTheMailbox) {
  // The wrong password is a text used nowhere else, so finding it in the log could only mean that
  // this mailbox's password was written there.
  const std::string id = create_smtp(inst(), "stored@firm.it", peers().smtp_port(), "Sbagliata-Canary");
  const models::SenderAccount before = stored(id);
  // A new mailbox has no outcome at all, which differs from a stored failure: the fields are
  // unset, not false.
  EXPECT_FALSE(before.last_test_at);
  EXPECT_FALSE(before.last_test_success);

  const json::object failed = answer_of(test_connection(inst(), id));
  ASSERT_FALSE(failed.at("success").as_bool());
  const models::SenderAccount after_failure = stored(id);
  ASSERT_TRUE(after_failure.last_test_at);
  // Compared with a filled optional, because a mere falsy test would also accept a mailbox that
  // was never checked.
  EXPECT_EQ(after_failure.last_test_success, std::optional<bool>(false));
  // The row keeps code and message in one string, "[AUTH_FAILED] " followed by the text, while the
  // answer carries them as two fields.
  EXPECT_EQ(after_failure.last_test_error,
            std::optional<std::string>("[AUTH_FAILED] " + std::string(failed.at("error_message").as_string())));
  // Storing the outcome must leave the mailbox's other data as it was.
  EXPECT_EQ(after_failure.display_name.get(), "Mario");

  // Corrects the password on the same mailbox, so that the second check has a stored failure to
  // overwrite. Its success must also clear last_test_error.
  const HttpResult set = inst().call("POST", "/api/users/sender-accounts/" + id + "/smtp-password",
                                     json::serialize(json::object{{"smtp_password", SMTP_PASSWORD}}));
  ASSERT_EQ(set.status, 200u) << set.body;
  const json::object ok = answer_of(test_connection(inst(), id));
  ASSERT_TRUE(ok.at("success").as_bool()) << json::serialize(ok);
  const models::SenderAccount after_success = stored(id);
  EXPECT_EQ(after_success.last_test_success, std::optional<bool>(true));
  EXPECT_FALSE(after_success.last_test_error);
  ASSERT_TRUE(after_success.last_test_at);
  // Equal times are accepted, since the two checks may fall within one tick of the stored clock.
  EXPECT_GE(after_success.last_test_at->instant(), after_failure.last_test_at->instant());

  // An empty log would pass the two searches below without proving anything, so a line of the
  // connection test must have appeared first.
  EXPECT_TRUE(inst().app().wait_for_out(
      [](const std::string& out) { return out.find("sender_account.test_connection") != std::string::npos; }));
  const std::string out = inst().app().out();
  EXPECT_EQ(out.find("Sbagliata-Canary"), std::string::npos);
  EXPECT_EQ(out.find(SMTP_PASSWORD), std::string::npos);
}

TEST_F(MailboxConnectionTest, GmailOutcomes) {
  FakeGmail& gmail = peers().gmail();
  gmail.accept_token("");
  gmail.token_answer("ya29.fresh-1");
  gmail.on(FakeGmail::PROFILE_PATH, FakeHttpServer::json(200, R"({"emailAddress": "g@firm.it"})"));
  // The provider is stored with spaces and a capital on purpose: the check must reduce " Gmail "
  // to gmail to choose the transport. Without a refresh token both token fields stay unset.
  auto gmail_row = [](const std::string& id, std::optional<std::string> refresh) {
    models::SenderAccount row;
    row.id = id;
    row.owner_user_id = "op-1";
    row.mailbox_email = id + "@firm.it";
    row.display_name = "G";
    row.provider = " Gmail ";
    if (refresh) {
      row.gmail_refresh_token_encrypted = encrypted_with('A', *refresh);
      row.gmail_refresh_token_key_id = "test";
    }
    return row;
  };
  insert(gmail_row("gm-ok", "1//refresh-ok"));
  insert(gmail_row("gm-no-refresh", std::nullopt));

  // The fake is shared by the suite, so calls are measured against this count: one more after the
  // first check, and still one more after the second, which must end without asking for the
  // profile.
  const std::size_t profile_before = gmail.count(FakeGmail::PROFILE_PATH);
  const json::object ok = answer_of(test_connection(inst(), "gm-ok"));
  EXPECT_TRUE(ok.at("success").as_bool()) << json::serialize(ok);
  EXPECT_EQ(capabilities(ok), (std::vector<std::string>{"gmail-api-v1", "emailAddress:g@firm.it"}));
  EXPECT_EQ(gmail.count(FakeGmail::PROFILE_PATH), profile_before + 1);
  EXPECT_EQ(stored("gm-ok").last_test_success, std::optional<bool>(true));

  const json::object none = answer_of(test_connection(inst(), "gm-no-refresh"));
  EXPECT_FALSE(none.at("success").as_bool());
  EXPECT_EQ(none.at("error_code"), "AUTH_FAILED");
  EXPECT_EQ(none.at("error_message"), json::value(mail::GMAIL_NOT_AUTHORISED_TEST));
  // No latency is given, as this check ended before any profile request.
  EXPECT_TRUE(none.at("latency_ms").is_null());
  EXPECT_EQ(gmail.count(FakeGmail::PROFILE_PATH), profile_before + 1);
}

// A provider without transport, a missing id, and the rate limit that comes before both.
TEST_F(MailboxConnectionTest, RefusalsAndTheRateLimit) {
  // Host and port lead to a working server, so the provider is the reason for the refusal. The
  // expected text quotes 'fax', the trimmed and lowercased form of " FAX ".
  models::SenderAccount fax = smtp_row("fax", peers().smtp_port(), std::nullopt);
  fax.provider = " FAX ";
  insert(fax);
  const HttpResult unknown = test_connection(inst(), "fax");
  EXPECT_EQ(unknown.status, 400u) << unknown.body;
  EXPECT_EQ(detail(unknown), json::value("Provider sconosciuto: 'fax'. Supportati: smtp, gmail."));
  // A refused request is not a failed check: no outcome is written to the row.
  EXPECT_FALSE(stored("fax").last_test_at);

  // Calls for an id that does not exist count as well. The five rounds answer 404 and the sixth
  // call, just below, answers 429; if the lookup came before the limit, it would be another 404.
  for (int i = 0; i < 5; ++i) {
    const HttpResult missing = test_connection(inst(), "no-such-mailbox");
    EXPECT_EQ(missing.status, 404u) << missing.body;
    EXPECT_EQ(detail(missing), json::value(NOT_FOUND));
  }
  const HttpResult limited = test_connection(inst(), "no-such-mailbox");
  EXPECT_EQ(limited.status, 429u) << limited.body;
  // The number of seconds depends on timing, so only the text on either side of it is compared.
  const std::string text(detail(limited).as_string());
  EXPECT_EQ(text.rfind("Troppi tentativi di test. Riprova tra ", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(" secondi.")) << text;
  EXPECT_FALSE(limited.has("Retry-After"));
  // Another id is counted apart.
  EXPECT_EQ(test_connection(inst(), "No-Such-Mailbox").status, 404u);
}

// The composer sends through the mailbox's real transport: the bodies, the signature and the
// footer arrive; no List-Unsubscribe, no opt-out, no pixel; a refused login answers 502.
TEST_F(MailboxConnectionTest, ComposerSendsThroughTheRealTransport) {
  // The signature is stored in two forms, because the mail has an HTML and a plain part and each
  // must carry its own. The send request names this user by id.
  db::session_scope([](db::Session& s) {
    models::User u;
    u.id = "op-sig";
    u.full_name = "Mario Rossi";
    u.email = "op-sig@example.com";
    u.signature_html = "<p>Mario <b>Rossi</b></p>";
    u.signature_text = "Mario Rossi\nVokmar Srl";
    s.insert(u);
  });
  const std::string id = create_smtp(inst(), "composer@firm.it", peers().smtp_port(), SMTP_PASSWORD);
  // Earlier tests may have left mails on the shared server, so the new one is expected at this
  // count plus one.
  const std::size_t before = peers().stored_count();
  const std::string body_plain = "Buongiorno Lucia,\nci vediamo giovedì.";
  const json::object request{{"sender_account_id", id}, {"to_email", " Lucia@Cliente.it "},
                             {"subject", " Incontro "},  {"body_plain", body_plain},
                             {"user_id", "op-sig"},       {"lang", "it"}};
  const HttpResult sent = inst().call("POST", "/api/compose/send", json::serialize(request));
  ASSERT_EQ(sent.status, 200u) << sent.body;
  const json::object answer = json::parse(sent.body).as_object();
  EXPECT_EQ(answer.at("to"), "lucia@cliente.it");
  // The mail is written by the server's process, so the file is waited for. The assertion is fatal
  // because everything below reads that file.
  ASSERT_TRUE(wait_for_change(peers().maildir(), [&] { return peers().stored_count() == before + 1; }));

  // python3's email reads the message as any client would.
  const std::filesystem::path script = peers().dir() / "read_mail.py";
  // The script drops the file's first line before parsing, and turns CRLF into LF so that the
  // bodies compare with those built here. A missing part or header becomes null. The stream is a
  // temporary, closed at the end of this statement, so the script is complete on disk before
  // python3 runs it.
  std::ofstream(script) << R"(import sys, json, email
from email import policy
raw = open(sys.argv[1], 'rb').read()
raw = raw.split(b'\r\n', 1)[1]
m = email.message_from_bytes(raw, policy=policy.default)
def content(kind):
    part = m.get_body((kind,))
    return None if part is None else part.get_content().replace('\r\n', '\n')
print(json.dumps({'html': content('html'), 'plain': content('plain'),
                  'list_unsubscribe': m['List-Unsubscribe'], 'message_id': m['Message-ID'],
                  'to': m['To'], 'subject': m['Subject'], 'language': m['Content-Language'],
                  'attachments': len(list(m.iter_attachments()))}))
)";
  // With two mails stored before the send, for example, this is 3.eml.
  const std::string eml = (peers().maildir() / (std::to_string(before + 1) + ".eml")).string();
  const CommandResult read = run_command(python3() + " '" + script.string() + "' '" + eml + "'");
  ASSERT_EQ(read.status, 0) << read.output;
  const std::string& output = read.output;
  const json::object mail = json::parse(output).as_object();
  // The expected bodies come from the same builders, called with the values of the request and the
  // user, so the comparison shows that the right parts were assembled and arrived intact. The
  // searches further down check the content without relying on those builders.
  const std::string footer_html = core::mail::build_vokmar_footer_html(WAITLIST);
  const std::string footer_text = core::mail::build_vokmar_footer_plain(WAITLIST);
  const std::string html = core::mail::build_compose_html(std::string_view(""), body_plain,
                                                          std::string_view("<p>Mario <b>Rossi</b></p>"),
                                                          std::string_view("it"), footer_html);
  const std::string plain = core::mail::build_email_plain(body_plain, "Mario Rossi\nVokmar Srl", "", footer_text);
  // Only newlines at the end are ignored, and on both sides; a difference anywhere else still
  // fails.
  auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  };
  EXPECT_EQ(trimmed(std::string(mail.at("html").as_string())), trimmed(html));
  EXPECT_EQ(trimmed(std::string(mail.at("plain").as_string())), trimmed(plain));
  const std::string received_html(mail.at("html").as_string());
  EXPECT_NE(received_html.find("<b>Rossi</b>"), std::string::npos);
  EXPECT_NE(received_html.find(WAITLIST), std::string::npos);
  // The absence of any image tag is how the missing tracking pixel is checked.
  EXPECT_EQ(received_html.find("<img"), std::string::npos);
  EXPECT_NE(std::string(mail.at("plain").as_string()).find(WAITLIST), std::string::npos);
  EXPECT_TRUE(mail.at("list_unsubscribe").is_null());
  EXPECT_EQ(mail.at("attachments"), 0);
  EXPECT_EQ(mail.at("to"), "lucia@cliente.it");
  EXPECT_EQ(mail.at("subject"), "Incontro");
  EXPECT_EQ(mail.at("language"), "it");
  // The id returned to the caller must be the one in the delivered header, so the transport may
  // not replace it.
  EXPECT_EQ(mail.at("message_id"), answer.at("message_id"));

  // A login the server refuses: 502 with the server's own text, nothing stored.
  const std::string wrong = create_smtp(inst(), "composer-wrong@firm.it", peers().smtp_port(), "Sbagliata");
  // Only the sending mailbox changes, so the refused login is the sole difference from the request
  // that worked.
  json::object again = request;
  again["sender_account_id"] = wrong;
  const HttpResult refused = inst().call("POST", "/api/compose/send", json::serialize(again));
  EXPECT_EQ(refused.status, 502u) << refused.body;
  const std::string refusal(detail(refused).as_string());
  EXPECT_EQ(refusal.rfind("535 5.7.8 Authentication credentials invalid", 0), 0u) << refusal;
  EXPECT_EQ(peers().stored_count(), before + 1);
}

// The Gmail pre-check without a client secret: a failed result, and Google is never asked.
TEST(MailboxConnectionGmailTest, EmptyClientSecret) {
  // Own peers and installation, because the client secret is part of the environment given at
  // start. The fake is declared first so that it outlives the installation that points at it.
  FakeGmail gmail;
  Installation inst({{"ENCRYPTION_KEY", KEY_TEXT},
                     {"VOKMAR_TEST_GMAIL_API_URL", gmail.server().base_url()},
                     {"VOKMAR_TEST_GMAIL_TOKEN_URL", gmail.server().base_url() + FakeGmail::TOKEN_PATH},
                     {"GMAIL_CLIENT_ID", "client-1.apps"},
                     {"GMAIL_CLIENT_SECRET", ""}},
                    "vokmar-packaged-dev");
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  inst.sign_in("acct-owner", "owner");
  models::SenderAccount row;
  row.id = "gm";
  row.owner_user_id = "op-1";
  row.mailbox_email = "gm@firm.it";
  row.display_name = "G";
  row.provider = "gmail";
  // A readable refresh token is present, so the check gets past that requirement and fails on the
  // client's configuration.
  row.gmail_refresh_token_encrypted = encrypted_with('A', "1//refresh");
  row.gmail_refresh_token_key_id = "test";
  insert(row);
  const json::object a = answer_of(test_connection(inst, "gm"));
  EXPECT_FALSE(a.at("success").as_bool());
  EXPECT_EQ(a.at("error_code"), "AUTH_FAILED");
  EXPECT_EQ(a.at("error_message"), json::value(mail::GMAIL_CLIENT_NOT_CONFIGURED));
  // Both counts are unsigned, so a sum of zero means that neither the token nor the profile
  // address was asked.
  EXPECT_EQ(gmail.count(FakeGmail::TOKEN_PATH) + gmail.count(FakeGmail::PROFILE_PATH), 0u);
  EXPECT_EQ(stored("gm").last_test_error,
            std::optional<std::string>("[AUTH_FAILED] " + std::string(mail::GMAIL_CLIENT_NOT_CONFIGURED)));
}

// A locked keystore is a failed check (AUTH_FAILED, never 423); the same mailbox passes once the
// keystore is unlocked.
TEST(MailboxConnectionKeystoreTest, LockedThenUnlocked) {
  Peers peers;
  // No ENCRYPTION_KEY is given, so the installation starts without a key for the stored secrets.
  // The nonce authorises the later restore call.
  Installation inst({{"VOKMAR_KEY_NONCE", NONCE}, {"VOKMAR_TEST_CA_FILE", peers.ca_file().string()}},
                    "vokmar-packaged-dev");
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  inst.sign_in("acct-owner", "owner");
  // The same 32 bytes that encrypted_with('D', ...) uses, so the mailbox's password becomes
  // readable once this key is restored.
  const std::string dek(32, 'D');
  const std::string device_key(32, 'k');
  // Seals the data key under the device key. The restore call below must send the same device key
  // and account id, and the account id is also the name of the cache directory.
  const auto record = security::seal_dek_offline(
      {.dek = dek, .device_key = device_key, .account_id = "acct1", .key_version = 3});
  const std::filesystem::path cache = inst.root() / "accounts" / "acct1" / "offline_dek.json";
  // The directory must exist first, since an output stream does not create it.
  std::filesystem::create_directories(cache.parent_path());
  std::ofstream(cache) << security::serialize_offline_dek(record);
  insert(smtp_row("mb-locked", peers.smtp_port(), encrypted_with('D', SMTP_PASSWORD)));

  // The first check has to run before the restore. It answers 200 with a failed result and stores
  // that result like any other failure.
  const json::object locked = answer_of(test_connection(inst, "mb-locked"));
  EXPECT_FALSE(locked.at("success").as_bool());
  EXPECT_EQ(locked.at("error_code"), "AUTH_FAILED");
  EXPECT_EQ(locked.at("error_message"), "Riconnetti la mailbox");
  EXPECT_TRUE(locked.at("latency_ms").is_null());
  EXPECT_EQ(stored("mb-locked").last_test_error, std::optional<std::string>("[AUTH_FAILED] Riconnetti la mailbox"));

  // Sent with the launch nonce as bearer token. The device key is raw bytes, so it travels as
  // URL-safe Base64.
  const HttpResult restored = http_request(
      inst.port(), "POST", "/api/device/restore",
      {{"Content-Type", "application/json"}, {"Authorization", std::string("Bearer ") + NONCE}},
      json::serialize(json::object{{"device_key", core::crypto::base64::encode_urlsafe(device_key)},
                                   {"account_id", "acct1"}}));
  ASSERT_EQ(restored.status, 200u) << restored.body;
  // The row's settings have not been touched in between, so the change of outcome comes from the
  // restored key. The earlier error must be cleared too.
  const json::object unlocked = answer_of(test_connection(inst, "mb-locked"));
  EXPECT_TRUE(unlocked.at("success").as_bool()) << json::serialize(unlocked);
  EXPECT_EQ(stored("mb-locked").last_test_success, std::optional<bool>(true));
  EXPECT_FALSE(stored("mb-locked").last_test_error);
}

// A member tests his own mailboxes only: another operator's answers as a missing one, and its
// server is never contacted.
TEST(MailboxConnectionMemberTest, AnotherOperatorsMailboxIsMissing) {
  Listener theirs_server;
  Installation inst(std::map<std::string, std::optional<std::string>>{{"ENCRYPTION_KEY", KEY_TEXT}});
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  db::session_scope([](db::Session& s) {
    // Each user is tied to a sign-in account: acct-mem acts as op-mem, and op-other owns the
    // mailbox that must stay out of reach.
    for (auto [id, account] : {std::pair{"op-mem", "acct-mem"}, std::pair{"op-other", "acct-other"}}) {
      models::User u;
      u.id = id;
      u.full_name = id;
      u.email = std::string(account) + "@example.com";
      u.zarn_account_id = account;
      s.insert(u);
    }
  });
  // This mailbox has a host, a listening port and a password the installation can decrypt. Nothing
  // but the ownership rule should stop the check, which gives the later look at the listener its
  // meaning.
  insert(smtp_row("mb-theirs", theirs_server.port(), encrypted_with('A', "their-password"), "op-other"));
  // The port 0 is a placeholder, removed just below with the host. With no password either, three
  // fields are missing, while the username stays set.
  models::SenderAccount own = smtp_row("mb-own", 0, std::nullopt, "op-mem");
  own.smtp_host.reset();
  own.smtp_port.reset();
  insert(own);
  inst.sign_in("acct-mem", "member");

  const HttpResult theirs = test_connection(inst, "mb-theirs");
  EXPECT_EQ(theirs.status, 404u) << theirs.body;
  // The same text as for an id that does not exist, so the answer does not tell the member that
  // the mailbox is there.
  EXPECT_EQ(detail(theirs), json::value(NOT_FOUND));
  EXPECT_FALSE(theirs_server.connected());
  EXPECT_FALSE(stored("mb-theirs").last_test_at);

  // The member's own mailbox does get a check, which shows that the 404 above is about ownership
  // and not about his role.
  const json::object mine = answer_of(test_connection(inst, "mb-own"));
  EXPECT_FALSE(mine.at("success").as_bool());
  EXPECT_EQ(mine.at("error_code"), "AUTH_FAILED");
  // Names the three missing fields in a fixed order; smtp_username is set and so is not listed.
  EXPECT_EQ(mine.at("error_message"), "Campi SMTP mancanti: smtp_host, smtp_port, smtp_password_encrypted");
  // Unlike the other operator's mailbox, whose row stayed untouched, this one keeps the failed
  // outcome.
  EXPECT_EQ(stored("mb-own").last_test_success, std::optional<bool>(false));
}

}  // namespace
}  // namespace vokmar::testing
