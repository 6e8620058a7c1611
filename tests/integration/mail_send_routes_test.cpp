// Sending from the mail client on the real executable: an SMTP mailbox over aiosmtpd (STARTTLS,
// AUTH, test CA) with its Sent copy in Dovecot (unprivileged, TLS) or in scripted IMAP servers,
// a Gmail mailbox against the local fake; the refusals before anything is fetched or sent, the
// texts of a mailbox not set up for sending, and the provider failures.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "tests/integration/installation.h"
#include "tests/support/child_process.h"
#include "tests/support/dovecot.h"
#include "tests/support/fake_gmail.h"
#include "tests/support/silent_listener.h"
#include "tests/support/smtp_peers.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

constexpr const char* KEY_TEXT = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";  // 32 bytes of 'A'
// The one account of both servers: Dovecot's only user and the login the SMTP peers expect. The
// maildir path in `Peers` repeats its local part.
constexpr const char* USER = "alice@example.org";
constexpr const char* PASSWORD = "Dove-Secret-1";
// The detail of every failure that is not about missing settings; the tests also use it to decide
// when to expect a provider warning.
constexpr const char* PROVIDER_ERROR =
    "Impossibile comunicare con il server di posta. Riprova tra qualche istante.";
// The escapes are the UTF-8 bytes of "è". The blank after them matters: a hex escape takes in
// every hex digit that follows it.
constexpr const char* SMTP_NOT_CONFIGURED =
    "La casella non \xc3\xa8 configurata per l'invio: completa i dati SMTP da Impostazioni.";
constexpr const char* GMAIL_NOT_AUTHORISED =
    "Questo account Gmail non \xc3\xa8 autorizzato all'invio: completa l'autorizzazione da Impostazioni.";

// Gives Dovecot a Sent folder that exists from the start and carries the \Sent mark.
const std::string DOVECOT_CONFIG =
    "namespace inbox {\n  inbox = yes\n  separator = /\n"
    "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n}\n";

// Uses the same 32 bytes as KEY_TEXT, so the server can open what is encrypted here.
std::string encrypted(const std::string& plaintext) {
  security::KeyProvider keys;
  keys.install(std::string(32, 'A'), "test", 0);
  return security::encrypt_secret(keys, plaintext);
}

// Reads in binary mode so that line ends stay as written. A file that cannot be opened gives an
// empty string.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Applied to the whole log before anything is measured or searched; the positions the tests
// remember are positions in this stripped text.
std::string strip_colours(const std::string& text) {
  return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

// One message as python3's email package reads it: headers in order and the plain body.
struct Parsed {
  // A list of pairs rather than a map, because the tests check the order of the headers and a map
  // would lose it.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Header names are compared without regard to case and the first match wins. No value means that
  // the header is absent, which is not the same as an empty one.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (core::text::lower(k) == core::text::lower(name)) return v;
    return std::nullopt;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
  }
};

// Has a separate parser read the message, so the expectations do not depend on the code that wrote
// it. With `gmail_raw` the input is the JSON body sent to Gmail instead of a message.
Parsed parse_with_python(const std::string& bytes, bool gmail_raw = false) {
  // The process id and this counter make the file name unique among parallel runs and among calls
  // in one run.
  static int n = 0;
  const auto file = std::filesystem::temp_directory_path() /
                    ("vokmar-send-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".eml");
  // The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
  // the script opens the file.
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string line = python3() + " '" + (support_dir() / "mail_headers.py").string() + "' '" +
                           file.string() + "'" + (gmail_raw ? " --gmail-raw" : "");
  const std::string out = run_command(line).output;
  // Removed before the output is parsed: if the parse throws, no file is left behind.
  std::filesystem::remove(file);
  Parsed parsed;
  const json::value v = json::parse(out);
  for (const json::value& h : v.at("headers").as_array())
    parsed.headers.emplace_back(std::string(h.at(0).as_string()), std::string(h.at(1).as_string()));
  // A body that the script does not give as text leaves the field empty.
  if (v.at("body").is_string()) parsed.body = std::string(v.at("body").as_string());
  return parsed;
}

// The envelope recipients of a message stored by aiosmtpd.
std::string envelope_to(const std::string& stored) {
  const std::string first = stored.substr(0, stored.find("\r\n"));
  const auto at = first.find(" to=");
  return first.substr(at + 4, first.find(' ', at + 4) - at - 4);
}

class Peers {
 public:
  // The SMTP peers own the test CA, and Dovecot's certificate comes from it, so they must be built
  // first.
  Peers() : smtp_("mail-send"), dovecot_(smtp_.ca().good(), {{USER, PASSWORD}}, DOVECOT_CONFIG) {
    const std::string auth = std::string(USER) + ":" + PASSWORD;
    const TestLeaf leaf = smtp_.ca().good();
    // "tls" only stores what it receives; "filing", started below, also files a copy in the Sent
    // folder as some providers do.
    smtp_.start("tls", {"--auth", auth, "--starttls", leaf.chain.string(), leaf.key.string()});
    // A first message makes Dovecot create the user's folders, the Sent folder among them.
    dovecot_.save(
        USER,
        "From: Anna Verdi <anna@cliente.it>\r\nTo: alice@example.org\r\nSubject: Preventivo\r\n"
        "Message-ID: <orig-1@cliente.it>\r\nReferences: <first@cliente.it>\r\n <second@cliente.it>\r\n"
        "Date: Wed, 05 Mar 2025 10:20:30 +0200\r\n\r\ncorpo\r\n");
    // Dovecot's directory for the Sent folder of this user. It repeats the "alice" of USER, so
    // changing one means changing the other.
    const auto sent_dir = dovecot_.dir() / "mail" / "alice" / ".Sent";
    dovecot_.doveadm_run({"mailbox", "status", "-u", USER, "messages", "Sent"});
    // Started only after the steps above, since it writes straight into the Sent folder's
    // directory.
    smtp_.start("filing", {"--auth", auth, "--starttls", leaf.chain.string(), leaf.key.string(), "--copy-to",
                           sent_dir.string()});
    gmail_.accept_token("");
    gmail_.token_answer("ya29.fresh");
    // A successful send is the fake's standing answer, so the Gmail test only has to look at what
    // was requested.
    gmail_.on(FakeGmail::SEND_PATH, FakeHttpServer::json(200, R"({"id":"g-1","threadId":"t-1"})"));
  }

  std::map<std::string, std::optional<std::string>> env() {
    return {{"VOKMAR_TEST_CA_FILE", smtp_.ca().root().string()},
            {"VOKMAR_TEST_GMAIL_API_URL", gmail_.server().base_url()},
            {"VOKMAR_TEST_GMAIL_TOKEN_URL", gmail_.server().base_url() + FakeGmail::TOKEN_PATH},
            {"GMAIL_CLIENT_ID", "client-1.apps"},
            {"GMAIL_CLIENT_SECRET", "client-secret-1"},
            {"ENCRYPTION_KEY", KEY_TEXT}};
  }
  SmtpPeers& smtp() { return smtp_; }
  Dovecot& dovecot() { return dovecot_; }
  FakeGmail& gmail() { return gmail_; }
  // "flags hdr" of every message of the Sent folder, one block each.
  std::vector<std::string> sent_folder() {
    const std::string text = dovecot_.doveadm_run({"fetch", "-u", USER, "flags hdr", "mailbox", "Sent"});
    std::vector<std::string> out;
    // For "flags: A\nflags: B\n" the second block is found at 9, so the first is the nine
    // characters before it, and the last block takes the rest. An empty folder gives an empty
    // list. No header may itself contain "flags:", or it would count as a message.
    for (std::size_t at = text.find("flags:"); at != std::string::npos;) {
      // The 6 is the length of "flags:"; without it the search would find the same block again and
      // the loop would not end.
      const std::size_t next = text.find("flags:", at + 6);
      out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next;
    }
    return out;
  }

 private:
  // Construction follows this order and destruction the reverse, so the CA held by the SMTP peers
  // is there for as long as Dovecot is.
  SmtpPeers smtp_;
  Dovecot dovecot_;
  FakeGmail gmail_;
};

// A mailbox complete for sending and for filing its copy; tests then spoil one field at a time.
// `server` chooses the SMTP peer by the name it was started under. All of these mailboxes share
// one login and therefore one Sent folder and one inbox.
models::SenderAccount smtp_row(const std::string& id, Peers& peers, const std::string& server = "tls") {
  models::SenderAccount r;
  r.id = id;
  r.owner_user_id = "op-1";
  r.mailbox_email = id + "@example.org";
  r.display_name = "Alice Bianchi";
  r.provider = "smtp";
  r.smtp_host = "localhost";
  r.smtp_port = peers.smtp().port(server);
  r.smtp_username = USER;
  r.smtp_password_encrypted = encrypted(PASSWORD);
  r.smtp_password_key_id = "test";
  r.imap_host = "127.0.0.1";
  r.imap_port = peers.dovecot().port();
  return r;
}

void insert(const models::SenderAccount& row) {
  db::session_scope([&](db::Session& s) { s.insert(row); });
}

// One server and one set of peers serve the whole suite. Logs, stored messages and the Sent folder
// therefore pile up from test to test, so most tests note a starting count or log position and
// look at the difference, and each uses mailbox ids of its own.
class MailSendRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The peers come first, because the server's environment holds their addresses.
    peers_ = new Peers();
    inst_ = new Installation(peers_->env(), "vokmar-packaged-dev");
    ASSERT_TRUE(inst_->ready()) << inst_->app().out();
    inst_->sign_in("acct-owner", "owner");
    // The operator who owns the mailboxes of `smtp_row`; its signature is what the delivered
    // bodies end with.
    models::User u;
    u.id = "op-1";
    u.full_name = "Alice";
    u.email = "op1@firm.it";
    // Blanks at both ends on purpose: the tests expect the signature trimmed, with its inner line
    // break kept.
    u.signature_text = "  Alice Bianchi\nUfficio vendite  ";
    db::session_scope([&](db::Session& s) { s.insert(u); });
  }
  static void TearDownTestSuite() {
    // The server goes before the peers it is connected to.
    delete inst_;
    delete peers_;
  }

  static HttpResult send(const std::string& account, const json::object& body) {
    return inst_->call("POST", "/api/mail/" + account + "/send", json::serialize(body));
  }
  // Always the log without colours, so that a size taken now is a valid starting point for a later
  // search.
  static std::string log() { return strip_colours(inst_->app().out()); }
  // The log lines of `event` that came after `from` characters of the log.
  static std::vector<std::string> events(const std::string& event, std::size_t from = 0) {
    // `from` must be a size taken earlier from `log()`; as the log only grows, it cannot lie past
    // the end.
    std::vector<std::string> out;
    std::istringstream in(log().substr(from));
    // The event name must be followed by a blank or end the line, so that "mail.send.done" does
    // not also collect events whose names merely begin with it.
    for (std::string line; std::getline(in, line);)
      if (line.find(event + " ") != std::string::npos || line.ends_with(event)) out.push_back(line);
    return out;
  }
  static bool wait_event(const std::string& event, std::size_t from) {
    // The text passed to the predicate is ignored and the log read again, because `from` counts
    // characters of the stripped log and not of the raw one.
    return inst_->app().wait_for_out([&](const std::string&) { return !events(event, from).empty(); });
  }

  static inline Peers* peers_ = nullptr;
  static inline Installation* inst_ = nullptr;
};

// The whole body of a successful send; comparing against it also rules out extra fields.
const json::value OK = json::object{{"ok", true}};

TEST_F(MailSendRoutesTest, SmtpEnvelopeDataAndSentCopy) {
  // This test counts from zero in the Sent folder and in the "tls" peer, so it must run before the
  // others that send. It stands first in the suite for that reason.
  insert(smtp_row("mb-smtp", *peers_));
  // A page of the Sent folder is cached before the send.
  const HttpResult before = inst_->call("GET", "/api/mail/mb-smtp/messages?folder=Sent");
  ASSERT_EQ(before.status, 200u) << before.body;
  // The empty page is now in the cache; the last check of this test would read 0 again if the send
  // did not drop it.
  EXPECT_EQ(json::parse(before.body).at("total"), json::value(0));

  // Whatever comes after this position in the log belongs to this send.
  const std::size_t mark = log().size();
  // Blanks around the address and the subject must be trimmed, and the blank Cc entry dropped: one
  // To, one Cc and one Bcc make the `recipient_count=3` expected below.
  const HttpResult r = send("mb-smtp", {{"to", json::array{" a@cliente.it "}},
                                        {"cc", json::array{"b@cliente.it", "  "}},
                                        {"bcc", json::array{"c@cliente.it"}},
                                        {"subject", "  Offerta  "},
                                        {"body_text", "Buongiorno,\necco l'offerta."}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(json::parse(r.body), OK);
  ASSERT_TRUE(peers_->smtp().wait_stored("tls", 1));
  const std::string stored = peers_->smtp().stored("tls")[0];
  // The envelope carries all three, Bcc included, in the order To, Cc, Bcc.
  EXPECT_EQ(envelope_to(stored), "a@cliente.it,b@cliente.it,c@cliente.it");
  EXPECT_NE(stored.find(" auth=True "), std::string::npos);

  const Parsed delivered = parse_with_python(stored);
  // The exact list in its order, so a new or moved header fails here. Bcc is absent: those
  // recipients are known only from the envelope.
  EXPECT_EQ(delivered.names(),
            (std::vector<std::string>{"From", "To", "Cc", "Subject", "Date", "Message-ID", "Reply-To",
                                      "Content-Type", "Content-Transfer-Encoding", "MIME-Version"}));
  EXPECT_EQ(delivered.header("Bcc"), std::nullopt);
  EXPECT_EQ(delivered.header("From"), "Alice Bianchi <mb-smtp@example.org>");
  EXPECT_EQ(delivered.header("To"), "a@cliente.it");
  EXPECT_EQ(delivered.header("Cc"), "b@cliente.it");
  EXPECT_EQ(delivered.header("Subject"), "Offerta");
  EXPECT_EQ(delivered.header("Reply-To"), "mb-smtp@example.org");
  // The domain of the Message-ID is that of the mailbox's address.
  EXPECT_TRUE(delivered.header("Message-ID")->ends_with("@example.org>"));
  // The text, an empty line, the trimmed signature and a final line break.
  EXPECT_EQ(delivered.body, "Buongiorno,\necco l'offerta.\n\nAlice Bianchi\nUfficio vendite\n");

  // The copy in Sent: the same message with Bcc, seen, once.
  ASSERT_TRUE(wait_event("mail.send.done", mark)) << log().substr(mark);
  // Read after the "done" event, by which time the copy has been filed.
  const std::vector<std::string> sent = peers_->sent_folder();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("\\Seen"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("Bcc: c@cliente.it"), std::string::npos) << sent[0];
  // The same Message-ID in both shows that the copy is the message delivered and not a second one
  // built for the folder.
  EXPECT_NE(sent[0].find("Message-ID: " + *delivered.header("Message-ID")), std::string::npos) << sent[0];
  // Exactly one copy event and one "done" event: neither step may run twice for one send.
  EXPECT_EQ(events("mail.send.sent_copy_done", mark).size(), 1u);
  const std::vector<std::string> done = events("mail.send.done", mark);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].find("provider=smtp"), std::string::npos) << done[0];
  EXPECT_NE(done[0].find("recipient_count=3"), std::string::npos) << done[0];
  EXPECT_NE(done[0].find("is_reply=False"), std::string::npos) << done[0];
  // Neither recipients nor subject may be logged; the search starts at the mark, so only this send
  // is judged.
  for (const char* address : {"a@cliente.it", "b@cliente.it", "c@cliente.it", "Offerta"})
    EXPECT_EQ(log().find(address, mark), std::string::npos) << address;

  // The cached page was dropped: the next one reaches the server and shows the copy.
  const HttpResult after = inst_->call("GET", "/api/mail/mb-smtp/messages?folder=Sent");
  ASSERT_EQ(after.status, 200u) << after.body;
  // Asked without `fresh`, so the new total can only come from a dropped cache entry.
  EXPECT_EQ(json::parse(after.body).at("total"), json::value(1));
}

TEST_F(MailSendRoutesTest, ReplyToAMessageWithFoldedReferencesGoesOutThreaded) {
  insert(smtp_row("mb-reply", *peers_));
  const HttpResult inbox = inst_->call("GET", "/api/mail/mb-reply/messages?folder=INBOX");
  ASSERT_EQ(inbox.status, 200u) << inbox.body;
  // The uid is taken from the server's own answer, as a client would do, and copied out before the
  // parsed value is destroyed.
  const std::string uid(json::parse(inbox.body).at("items").at(0).at("uid").as_string());

  // Other tests may have left messages in this peer, so the replies are found by counting on from
  // here.
  const std::size_t stored_before = peers_->smtp().stored("tls").size();
  const std::size_t mark = log().size();
  struct Case {
    const char* name;
    std::string subject;
    std::string want;
  };
  // An empty subject takes that of the answered message, a typed one gets "Re: " in front, and one
  // that already has the prefix, in whatever case, is left as typed.
  const Case cases[] = {
      {"answered subject", "", "Re: Preventivo"},
      {"typed subject", "Domanda", "Re: Domanda"},
      {"typed with its prefix", "RE: Domanda", "RE: Domanda"},
  };
  std::size_t n = stored_before;
  for (const Case& c : cases) {
    const HttpResult r = send("mb-reply", {{"to", json::array{"anna@cliente.it"}},
                                           {"subject", c.subject},
                                           {"body_text", "Grazie"},
                                           {"reply_ref", json::object{{"folder", "INBOX"}, {"uid", uid}}}});
    ASSERT_EQ(r.status, 200u) << c.name << " " << r.body;
    // Counts on by one for each reply: with 1 message stored before, the first case waits for 2
    // and then reads index 1.
    ASSERT_TRUE(peers_->smtp().wait_stored("tls", ++n)) << c.name;
    const Parsed reply = parse_with_python(peers_->smtp().stored("tls")[n - 1]);
    EXPECT_EQ(reply.header("Subject"), c.want) << c.name;
    EXPECT_EQ(reply.header("In-Reply-To"), "<orig-1@cliente.it>") << c.name;
    // The answered message's References, folded over two lines in the original, must come out as
    // one line, with its own Message-ID added at the end.
    EXPECT_EQ(reply.header("References"), "<first@cliente.it> <second@cliente.it> <orig-1@cliente.it>")
        << c.name;
    // Right after From and To, as these replies have no Cc.
    EXPECT_EQ(reply.names()[2], "In-Reply-To") << c.name;
    EXPECT_EQ(reply.names()[3], "References") << c.name;
  }
  // Waits for all three sends, so the loop below cannot pass on a log that is still incomplete.
  ASSERT_TRUE(inst_->app().wait_for_out(
      [&](const std::string&) { return events("mail.send.done", mark).size() == 3; }));
  for (const std::string& line : events("mail.send.done", mark))
    EXPECT_NE(line.find("is_reply=True"), std::string::npos);
  // Still unseen after being answered.
  EXPECT_EQ(json::parse(inst_->call("GET", "/api/mail/mb-reply/messages?folder=INBOX&fresh=1").body)
                .at("items")
                .at(0)
                .at("is_read"),
            json::value(false));
}

TEST_F(MailSendRoutesTest, SentCopyOutcomes) {
  // Scripted IMAP servers: one whose APPEND is refused, one that accepts and never answers.
  TempDir dir("send-imap-fake");
  const TestLeaf leaf = peers_->smtp().ca().good();
  // The Sent folder is called "Inviata" here, so it can only be recognised by its \Sent mark.
  // {TAG} takes the place of the tag that IMAP repeats from the client's command.
  const std::string sent_list =
      "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\Sent) \"/\" Inviata\r\n{TAG} OK done\r\n";
  // LIST succeeds and APPEND is refused, so the failure falls on the copy itself and not on the
  // search for the folder.
  const json::object refusing{
      {"replies", json::object{{"LIST", sent_list}, {"APPEND", "{TAG} NO [OVERQUOTA] full\r\n"}}}};
  // Closed at the end of the statement, so the script is complete before the process that reads it
  // starts.
  std::ofstream(dir.path() / "refusing.json") << json::serialize(refusing);
  const std::uint16_t refusing_port = free_port();
  ChildProcess fake({python3(), (support_dir() / "imap_fake.py").string(), std::to_string(refusing_port),
                     leaf.chain.string(), leaf.key.string(), (dir.path() / "refusing.json").string()},
                    dir.path() / "refusing.log", "listening");
  SilentListener silent;

  struct Case {
    const char* name;
    std::string server;  // the SMTP peer
    std::optional<std::string> imap_host;
    std::uint16_t imap_port;
    std::string event;
    std::string detail;       // a key=value the event carries
    std::size_t sent_folder;  // messages in Dovecot's Sent afterwards (this test's own)
  };
  // Copies left by earlier tests, taken off through this base.
  const std::size_t base = peers_->sent_folder().size();
  // `sent_folder` is a running total: only the "filing" case adds a message, and the cases after
  // it still see that one. The last case names "mb-copy-4", its place in the table. Reordering the
  // rows would break both.
  const Case cases[] = {
      {"no IMAP host", "tls", std::nullopt, 0, "mail.send.sent_copy_skipped", "reason=no_imap", 0},
      {"blank IMAP host", "tls", std::string(""), 0, "mail.send.sent_copy_skipped", "reason=no_imap", 0},
      {"already filed by the server", "filing", std::string("127.0.0.1"), peers_->dovecot().port(),
       "mail.send.sent_copy_skipped", "reason=already_archived", 1},
      {"refused append", "tls", std::string("127.0.0.1"), refusing_port, "mail.send.sent_copy_failed",
       "error_type=ImapProtocolError", 1},
      {"server that never answers", "tls", std::string("127.0.0.1"), silent.port(),
       "mail.send.sent_copy_timeout", "account_id=mb-copy-4", 1},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case gets "mb-copy-0", the fifth "mb-copy-4"; a separate mailbox for each keeps
    // their settings and log lines apart.
    const std::string id = "mb-copy-" + std::to_string(i++);
    models::SenderAccount row = smtp_row(id, *peers_, c.server);
    row.imap_host = c.imap_host;
    row.imap_port = c.imap_port;
    insert(row);
    const std::size_t mark = log().size();
    const HttpResult r = send(id, {{"to", json::array{"a@cliente.it"}}, {"subject", "Copia"}});
    // The message is already delivered when the copy is dealt with, so whatever happens to the
    // copy the send answers 200.
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(json::parse(r.body), OK);
    // The copy's outcome is logged before "done", so once this appears the lines below can be
    // counted without another wait.
    ASSERT_TRUE(wait_event("mail.send.done", mark)) << log().substr(mark);
    const std::vector<std::string> lines = events(c.event, mark);
    ASSERT_EQ(lines.size(), 1u) << log().substr(mark);
    EXPECT_NE(lines[0].find(c.detail), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("account_id=" + id), std::string::npos) << lines[0];
    // In the case filed by the server this is what rules out a second copy: the folder grows by
    // one, not by two.
    EXPECT_EQ(peers_->sent_folder().size(), base + c.sent_folder);
  }
  // Shows that the timeout came from a connection really opened and left without an answer.
  EXPECT_TRUE(silent.had_connection());
}

TEST_F(MailSendRoutesTest, MailboxesNotSetUpAndFailures) {
  // Takes a complete mailbox, lets the case spoil it, stores it and returns its id. It is called
  // inside the table below, so all the rows exist before the first send.
  auto with = [&](const std::string& id, const std::function<void(models::SenderAccount&)>& change) {
    models::SenderAccount row = smtp_row(id, *peers_);
    change(row);
    insert(row);
    return id;
  };
  struct Case {
    const char* name;
    std::string account;
    json::object body;
    unsigned status;
    std::string detail;
  };
  const json::object plain{{"to", json::array{"a@cliente.it"}}, {"subject", "S"}};
  json::object partial = plain;
  // One good address and one that the SMTP peer refuses: the send must go through for the first.
  partial["to"] = json::array{"a@cliente.it", "reject-1@cliente.it"};
  json::object all_refused = plain;
  all_refused["to"] = json::array{"reject-1@cliente.it"};
  // No recipients and a history folder at once: the answer must be the text about the read-only
  // history, which shows that this check comes before the one on recipients.
  json::object reply_history = plain;
  reply_history["to"] = json::array{};
  reply_history["reply_ref"] = json::object{{"folder", "vokmar:sent"}, {"uid", "r-1"}};
  // A uid that the inbox does not have, so the message to answer cannot be fetched.
  json::object reply_missing = plain;
  reply_missing["reply_ref"] = json::object{{"folder", "INBOX"}, {"uid", "999"}};
  // Missing settings answer 502 with a text that says what to complete, whereas settings that are
  // present but do not work get the generic text. A port of zero counts as missing. Both TLS flags
  // together are of the second kind. The last case is the only one that succeeds.
  const Case cases[] = {
      {"no SMTP host", with("mb-f-host", [](auto& r) { r.smtp_host.reset(); }), plain, 502,
       SMTP_NOT_CONFIGURED},
      {"port zero", with("mb-f-port0", [](auto& r) { r.smtp_port = 0; }), plain, 502, SMTP_NOT_CONFIGURED},
      {"no port", with("mb-f-port", [](auto& r) { r.smtp_port.reset(); }), plain, 502, SMTP_NOT_CONFIGURED},
      {"no user name", with("mb-f-user", [](auto& r) { r.smtp_username = ""; }), plain, 502,
       SMTP_NOT_CONFIGURED},
      {"no password", with("mb-f-pass", [](auto& r) { r.smtp_password_encrypted.reset(); }), plain, 502,
       SMTP_NOT_CONFIGURED},
      {"empty provider takes SMTP",
       with("mb-f-empty",
            [](auto& r) {
              r.provider = "";
              r.smtp_host.reset();
            }),
       plain, 502, SMTP_NOT_CONFIGURED},
      {"Gmail without refresh token", with("mb-f-gmail", [](auto& r) { r.provider = "gmail"; }), plain, 502,
       GMAIL_NOT_AUTHORISED},
      {"both TLS flags", with("mb-f-both", [](auto& r) { r.smtp_use_ssl = true; }), plain, 502,
       PROVIDER_ERROR},
      {"wrong password", with("mb-f-wrong", [](auto& r) { r.smtp_password_encrypted = encrypted("nope"); }),
       plain, 502, PROVIDER_ERROR},
      {"every recipient refused", with("mb-f-refused", [](auto&) {}), all_refused, 502, PROVIDER_ERROR},
      {"reply to a message that is not there", with("mb-f-reply", [](auto&) {}), reply_missing, 502,
       PROVIDER_ERROR},
      {"reply on an unknown provider", with("mb-f-exch", [](auto& r) { r.provider = "exchange"; }),
       reply_missing, 502, PROVIDER_ERROR},
      {"reply to a history folder, even without recipients", with("mb-f-hist", [](auto&) {}), reply_history,
       400, "Le cartelle di Vokmar sono uno storico in sola lettura"},
      {"unknown mailbox", "nope", plain, 404, "Account non trovato"},
      {"some recipients refused", with("mb-f-partial", [](auto& r) { r.imap_host.reset(); }), partial, 200,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t mark = log().size();
    // Taken before each case, so that a refused send can be shown to have delivered nothing.
    const std::size_t stored = peers_->smtp().stored("tls").size();
    const HttpResult r = send(c.account, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // These checks fit the one case that answers 200: a single refused recipient on
    // "mb-f-partial".
    if (c.status == 200) {
      EXPECT_EQ(json::parse(r.body), OK);
      ASSERT_TRUE(peers_->smtp().wait_stored("tls", stored + 1));
      // The refused address is not in the envelope of the message stored.
      EXPECT_EQ(envelope_to(peers_->smtp().stored("tls").back()), "a@cliente.it");
      ASSERT_TRUE(wait_event("mail.send.partial_refusal", mark));
      const std::string line = events("mail.send.partial_refusal", mark).at(0);
      EXPECT_NE(line.find("refused_count=1"), std::string::npos) << line;
      EXPECT_NE(line.find("account_id=mb-f-partial"), std::string::npos) << line;
      // The warning gives the number of refused recipients but not their addresses.
      EXPECT_EQ(line.find("reject-1"), std::string::npos) << line;
      // The checks below are for sends that failed.
      continue;
    }
    EXPECT_EQ(json::parse(r.body), (json::value{{"detail", c.detail}})) << r.body;
    EXPECT_EQ(peers_->smtp().stored("tls").size(), stored);
    // Only the generic text is tied to a provider warning here; it must name the operation "send".
    if (c.detail == PROVIDER_ERROR) {
      ASSERT_TRUE(wait_event("mail.api.provider_error", mark));
      EXPECT_NE(events("mail.api.provider_error", mark)[0].find("operation=send"), std::string::npos);
    }
    EXPECT_TRUE(events("mail.send.done", mark).empty());
  }
  // Searches the log from the start of the suite, so it covers the successful logins of earlier
  // tests too.
  EXPECT_EQ(log().find(PASSWORD), std::string::npos);

  // A failed send leaves the mailbox's cached page where it was: no new login to read it again.
  with("mb-f-cache", [](auto& r) { r.smtp_port = 1; });
  // Gives the count so far; an expected number of 0 asks for nothing to be reached first.
  const std::size_t logins = peers_->dovecot().logins(USER, 0);
  const HttpResult page = inst_->call("GET", "/api/mail/mb-f-cache/messages?folder=INBOX");
  ASSERT_EQ(page.status, 200u) << page.body;
  // The page cost exactly one login, which is the reference for the last check.
  EXPECT_EQ(peers_->dovecot().logins(USER, logins + 1), logins + 1);
  // Port 1 has the right settings around it and no SMTP server behind it, so the send gets as far
  // as connecting and fails there.
  EXPECT_EQ(send("mb-f-cache", plain).status, 502u);
  EXPECT_EQ(inst_->call("GET", "/api/mail/mb-f-cache/messages?folder=INBOX").body, page.body);
  // Still the same count: the page after the failed send came from the cache.
  EXPECT_EQ(peers_->dovecot().logins(USER, logins + 1), logins + 1);
}

// Each bad entry must answer 400 with the entry quoted in the text, and none may reach the SMTP
// peer.
TEST_F(MailSendRoutesTest, RecipientsAndSubjectRefusedBeforeAnything) {
  insert(smtp_row("mb-check", *peers_));
  struct Case {
    const char* name;
    const char* field;
    std::string entry;
    std::string detail;
  };
  const std::string invalid = "Email non valida: ";
  // The text quotes the entry after trimming and with control characters escaped: CR and LF appear
  // as \r\n and a NUL as \x00. The NUL entry gives its length, 7 for six letters and the NUL,
  // because a plain literal would stop before it.
  const Case cases[] = {
      {"a command after a line break", "to", "a@b.it\r\nRCPT TO:<x@y.it>",
       invalid + "'a@b.it\\r\\nRCPT TO:<x@y.it>'"},
      {"two addresses in one entry", "to", "a@b.it, c@d.it", invalid + "'a@b.it, c@d.it'"},
      {"angle brackets", "cc", "<a@b.it>", invalid + "'<a@b.it>'"},
      {"a display name", "bcc", "Nome <a@b.it>", invalid + "'Nome <a@b.it>'"},
      {"a NUL", "to", std::string("a@b.it\0", 7), invalid + "'a@b.it\\x00'"},
      {"a quote inside, trimmed first", "cc", "  x\"@b.it ", invalid + "'x\"@b.it'"},
      {"blanks only", "to", " \t ", "Indica almeno un destinatario"},
  };
  const std::size_t stored = peers_->smtp().stored("tls").size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a valid request, so the entry under test is the only reason for a refusal.
    json::object body{{"to", json::array{"ok@cliente.it"}}, {"subject", "S"}};
    if (std::string(c.field) == "to")
      body["to"] = json::array{c.entry};
    else
      body[c.field] = json::array{"ok2@cliente.it", c.entry};
    const HttpResult r = send("mb-check", body);
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_EQ(json::parse(r.body), (json::value{{"detail", c.detail}})) << r.body;
  }
  // A line break is refused in the middle, at the end and at the start. The last two show that the
  // check looks at the subject before trimming, which would otherwise remove them.
  for (const char* subject : {"Ciao\r\nBcc: x@y.it", "Ciao\n", "\rCiao"}) {
    const HttpResult r = send("mb-check", {{"to", json::array{"ok@cliente.it"}}, {"subject", subject}});
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_EQ(json::parse(r.body), (json::value{{"detail", "L'oggetto non pu\xc3\xb2 contenere a capo."}}));
  }
  // A body without "to", and below it one with a text in place of the list, fail on their shape:
  // 422, not the 400 of a bad address.
  EXPECT_EQ(send("mb-check", {{"subject", "S"}}).status, 422u);
  EXPECT_EQ(send("mb-check", {{"to", "a@b.it"}}).status, 422u);
  EXPECT_EQ(peers_->smtp().stored("tls").size(), stored);
  // The peer's own log is searched as well: with 4 messages stored before, the line "stored 5"
  // must not be there.
  EXPECT_EQ(read_all(peers_->smtp().dir() / "tls.log").find("stored " + std::to_string(stored + 1)),
            std::string::npos);
}

// A Gmail mailbox with complete SMTP and IMAP settings as well, to show that neither is used: the
// message goes to the API and no copy is filed.
TEST_F(MailSendRoutesTest, GmailCarriesBccInRawAndMakesNoImapConnection) {
  SilentListener imap;
  models::SenderAccount row = smtp_row("mb-gmail", *peers_);
  // Written with blanks and a capital, it must still be recognised as Gmail.
  row.provider = " Gmail ";
  row.gmail_refresh_token_encrypted = encrypted("1//refresh");
  row.gmail_refresh_token_key_id = "test";
  row.imap_host = "127.0.0.1";
  // A live listener instead of a closed port, so that a connection attempt would be recorded and
  // not just fail.
  row.imap_port = imap.port();
  insert(row);
  const std::size_t sends = peers_->gmail().count(FakeGmail::SEND_PATH);
  const std::size_t mark = log().size();
  const HttpResult r = send("mb-gmail", {{"to", json::array{"a@cliente.it"}},
                                         {"cc", json::array{"b@cliente.it"}},
                                         {"bcc", json::array{"c@cliente.it", "d@cliente.it"}},
                                         {"subject", "Proposta"},
                                         {"body_text", "Ciao"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(json::parse(r.body), OK);
  // Exactly one request more than before: the message is not sent twice.
  ASSERT_EQ(peers_->gmail().count(FakeGmail::SEND_PATH), sends + 1);
  std::string body;
  // Without a break, the loop ends with the latest send request, which is this test's.
  for (const auto& request : peers_->gmail().server().requests())
    if (request.path() == FakeGmail::SEND_PATH) body = request.body;
  EXPECT_EQ(json::parse(body).as_object().size(), 1u);
  // With no "=" anywhere in the body, the Base64 of the raw message is shown to carry no padding.
  EXPECT_EQ(body.find('='), std::string::npos);
  const Parsed raw = parse_with_python(body, true);
  // Unlike the SMTP delivery, the raw message has to carry Bcc, since there is no envelope beside
  // it to name those recipients.
  EXPECT_EQ(raw.names().back(), "Bcc");
  EXPECT_EQ(raw.header("Bcc"), "c@cliente.it, d@cliente.it");
  EXPECT_EQ(raw.header("To"), "a@cliente.it");
  EXPECT_EQ(raw.header("Subject"), "Proposta");
  EXPECT_EQ(raw.body, "Ciao\n\nAlice Bianchi\nUfficio vendite\n");
  ASSERT_TRUE(wait_event("mail.send.done", mark));
  const std::string done = events("mail.send.done", mark)[0];
  EXPECT_NE(done.find("provider=gmail"), std::string::npos) << done;
  // One To, one Cc and two Bcc.
  EXPECT_NE(done.find("recipient_count=4"), std::string::npos) << done;
  // The common beginning of the copy events, so that done, skipped, failed and timed out are all
  // ruled out by one search.
  EXPECT_EQ(log().find("mail.send.sent_copy", mark), std::string::npos);
  // Checked after "done", when a filing attempt would already have connected.
  EXPECT_FALSE(imap.had_connection());
}

}  // namespace
}  // namespace vokmar::testing
