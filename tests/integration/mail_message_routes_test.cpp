// The mail client's reading pane and commands on the real executable: messages opened from
// Dovecot (run unprivileged, over TLS under a test CA) as python3's imaplib and email package read
// them and still unseen, their HTML cleaned (checked with python3's html.parser), attachments as
// python3 decodes them, the download names and types of a Gmail mailbox (the local fake) with
// their headers read back by python3, the history folders, and the bulk actions on Dovecot with
// and without MOVE, on Gmail and on the history folders.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/imap_accounts.h"
#include "tests/integration/installation.h"
#include "tests/support/child_process.h"
#include "tests/support/client_mail_shapes.h"
#include "tests/support/dovecot.h"
#include "tests/support/fake_gmail.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/mail/received_html.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

// One password for each Dovecot user and each IMAP row of the suite, so a row made by imap_row
// logs in with nothing but its user name.
constexpr const char* PASSWORD = "Dove-Secret-1";
// Each reader owns a separate INBOX. The tests ask for literal uids, and a fresh mailbox numbers
// its messages from 1, so another test that saves into one of these boxes first would shift the
// uids expected here.
constexpr const char* READER = "reader@example.org";
constexpr const char* CORPUS_READER = "corpus@example.org";
constexpr const char* LARGE_READER = "large@example.org";
constexpr const char* PAGE_READER = "page@example.org";
// The texts from here to NO_ARCHIVE are compared whole with the answer's detail, so a change of
// wording or punctuation in the executable has to be repeated here.
constexpr const char* PROVIDER_ERROR = "Impossibile comunicare con il server di posta. Riprova tra qualche istante.";
constexpr const char* READ_ONLY = "Le cartelle di Vokmar sono uno storico in sola lettura";
constexpr const char* NOT_IN_HISTORY = "Messaggio non presente nello storico di Vokmar";
constexpr const char* GMAIL_UNSUPPORTED =
    "Questo account Gmail va ri-autorizzato da Impostazioni per abilitare le azioni.";
constexpr const char* NO_TRASH = "Nessuna cartella Cestino trovata su questo server IMAP: impossibile eliminare in sicurezza.";
constexpr const char* NO_ARCHIVE =
    "Questo server IMAP non ha una cartella Archivio: creane una chiamata 'Archive' o 'Archivio', oppure usa Sposta.";

// A message with alternative bodies, addresses, thread headers and three attachments.
const std::string REPORT =
    "From: Mario Rossi <mario@example.org>\r\n"
    "To: reader@example.org\r\n"
    "Cc: \"Bianchi, Anna\" <anna@example.org>, luca@example.org\r\n"
    "Subject: =?UTF-8?Q?Relazione_societ=C3=A0?=\r\n"
    "Date: Wed, 05 Mar 2025 10:20:30 +0200\r\n"
    "Message-ID: <rel-1@example.org>\r\n"
    "In-Reply-To: <prima@example.org>\r\n"
    "References: <zero@example.org>\r\n <prima@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"esterno\"\r\n\r\n"
    "--esterno\r\nContent-Type: multipart/alternative; boundary=\"interno\"\r\n\r\n"
    "--interno\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Ecco la relazione, caff=C3=A8 incluso.\r\n"
    "--interno\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<p>Ecco la <b>relazione</b>, con <a href=\"https://example.org/r\">il link</a>.</p>"
    "<table><tr><td>uno</td></tr></table><ul><li>punto</li></ul>\r\n"
    "--interno--\r\n"
    "--esterno\r\nContent-Type: application/pdf; name=\"relazione.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"relazione.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "JVBERi0xLjQgZmludG8KAAEC\r\n"
    "--esterno\r\nContent-Type: text/csv\r\n"
    "Content-Disposition: attachment; filename*=UTF-8''prezzi%20%C3%A8%09.csv\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
    "a;b=0D=0A1;2=0D=0A\r\n"
    "--esterno\r\nContent-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"../../dati;segreti.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n"
    "AAEC/w==\r\n"
    "--esterno--\r\n";

// A received mail whose HTML carries script.
const std::string HOSTILE =
    "From: Sconosciuto <x@example.net>\r\nTo: reader@example.org\r\nSubject: Guarda\r\n"
    "Date: Thu, 06 Mar 2025 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=utf-8\r\n\r\n"
    "<p>Buongiorno</p><script>fetch('/api/contacts/export')</script>"
    "<img src=\"x\" onerror=\"fetch('/api/mail/x/send')\"><a href=\"https://example.org/\">sito</a>\r\n";

// Writes through the engine that the Installation constructor registers on the shared database, so
// it may be called only once inst_ is ready. The running executable then sees the row at its next
// request.
void insert(const models::SenderAccount& row) {
  db::session_scope([&](db::Session& s) { s.insert(row); });
}

// An IMAP row with the suite's password. The default host is where the suite's servers are
// reached; std::nullopt stores a mailbox whose server is not known, which several failure cases
// rely on.
models::SenderAccount imap_row(const std::string& id, const std::string& user, std::uint16_t port,
                               std::optional<std::string> host = std::string("127.0.0.1")) {
  return imap_account_row(id, user, PASSWORD, port, std::move(host));
}

// Throws when the body is not JSON, so an answer in plain text ends the test instead of comparing
// as a null value.
json::value body_of(const HttpResult& r) { return json::parse(r.body); }
// The expected body of a refusal. Comparing it with the whole answer also fails when the answer
// carries further keys.
json::value detail(const std::string& text) { return json::value{{"detail", text}}; }

// What a python3 support script prints (JSON) for a JSON list of texts.
json::value python_over(const TempDir& dir, const std::string& script, const std::vector<std::string>& texts) {
  json::array list;
  for (const std::string& t : texts) list.emplace_back(t);
  // The input file is named after the script, so a second call with the same script and directory
  // replaces the first list.
  const auto file = dir.path() / (script + ".json");
  // The stream is a temporary and is closed at the end of this statement, so the file is complete
  // on disk before python3 starts.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << json::serialize(list);
  const std::string out =
      run_command(python3() + " '" + (support_dir() / script).string() + "' '" + file.string() + "' 2>&1").output;
  // Error output was merged into the result, so a Python traceback makes this parse throw instead
  // of passing for an empty answer.
  return json::parse(out);
}

// Turns hexadecimal text back into bytes, two digits at a time: "000102ff" gives the four bytes 0,
// 1, 2 and 255. A single digit left at the end is ignored, and a pair that does not begin with a
// hexadecimal digit makes std::stoi throw.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Copies a JSON list of texts into a vector, so that two lists compare by content and order
// whatever JSON document they came from. A value that is not a list of strings throws.
std::vector<std::string> strings(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
  return out;
}

// Removes terminal colour sequences such as ESC[32m. Without this a coloured log value would keep
// its closing sequence, because the \S+ that picks out the operation also matches escape
// characters.
std::string strip_colours(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

// The `operation` values of the `mail.api.provider_error` lines of the output, in order.
std::vector<std::string> provider_error_operations(const std::string& out) {
  std::vector<std::string> ops;
  std::istringstream in(strip_colours(out));
  const std::regex op(R"(operation=(\S+))");
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("mail.api.provider_error");
    if (at == std::string::npos) continue;
    std::smatch m;
    // The search starts at the event name, so an operation= standing earlier on the same line is
    // not taken. A line "mail.api.provider_error operation=message" adds "message"; an event line
    // without the field adds nothing.
    const std::string rest = line.substr(at);
    if (std::regex_search(rest, m, op)) ops.push_back(m[1]);
  }
  return ops;
}

// What python3's html.parser finds in every file below `root` that could run script, fetch remote
// content or act on the page, with its text, links and tags (tests/support/received_html_check.py),
// by path relative to `root`.
json::object received_html_check(const std::filesystem::path& root) {
  return json::parse(run_command(python3() + " '" + (support_dir() / "received_html_check.py").string() + "' '" +
                                 root.string() + "' 2>&1")
                         .output)
      .as_object();
}

// The visible text of each HTML text as a browser's parser reads it (python3 html5lib,
// tests/support/html_text.py), in order.
std::vector<std::string> visible_texts(const TempDir& dir, const std::vector<std::string>& htmls) {
  // The counter gives each call a directory of its own, since the tests share one temporary
  // directory and the files are named just 0.html, 1.html and so on.
  static int round = 0;
  const std::filesystem::path root = dir.path() / ("visible-" + std::to_string(++round));
  std::filesystem::create_directories(root);
  // All the files go to a single python3 run as separate quoted arguments, which spares starting
  // the interpreter once per text.
  std::string line = python3() + " '" + (support_dir() / "html_text.py").string() + "'";
  for (std::size_t i = 0; i < htmls.size(); ++i) {
    const std::filesystem::path file = root / (std::to_string(i) + ".html");
    std::ofstream(file, std::ios::binary) << htmls[i];
    line += " '" + file.string() + "'";
  }
  // The script answers with an object keyed by the path it was given. The loop below must
  // therefore build exactly the same path again, and by walking the indices it puts the texts back
  // in the order of the input. A missing path throws.
  const json::object read = json::parse(run_command(line + " 2>&1").output).as_object();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < htmls.size(); ++i)
    out.emplace_back(read.at((root / (std::to_string(i) + ".html")).string()).as_string());
  return out;
}

// What received_html_check finds in each HTML text, as "index: finding".
std::vector<std::string> script_left(const TempDir& dir, const std::vector<std::string>& htmls) {
  // A separate directory per call matters more here than in visible_texts: the checker walks the
  // whole directory, so files left by an earlier call would be counted and reported too.
  static int round = 0;
  const std::filesystem::path root = dir.path() / ("script-left-" + std::to_string(++round));
  std::filesystem::create_directories(root);
  for (std::size_t i = 0; i < htmls.size(); ++i)
    std::ofstream(root / (std::to_string(i) + ".html"), std::ios::binary) << htmls[i];
  const json::object checked = received_html_check(root);
  std::vector<std::string> found;
  // A wrong number of checked files is itself a finding. Callers expect an empty vector, and
  // without this line a checker that skipped files would look the same as one that found nothing.
  if (checked.size() != htmls.size()) found.push_back("checked " + std::to_string(checked.size()) + " texts");
  for (std::size_t i = 0; i < htmls.size(); ++i) {
    const json::value* one = checked.if_contains(std::to_string(i) + ".html");
    // Names the text the checker did not report on, so a failure says which input was missed; at()
    // would throw here and hide the remaining findings.
    if (!one) {
      found.push_back(std::to_string(i) + ": not checked");
      continue;
    }
    for (const json::value& v : one->at("violations").as_array())
      found.push_back(std::to_string(i) + ": " + std::string(v.as_string()));
  }
  return found;
}

// The servers of the suite: Dovecot with MOVE, special-use trash and archive folders; Dovecot
// announcing neither MOVE nor UIDPLUS; Dovecot without trash and archive folders; the Gmail fake.
class MessageRoutesTest : public ::testing::Test {
 protected:
  // These are both the index into servers_ and the argument of folder_config, so the numbers must
  // stay 0 to 2 and match the size of the array.
  static constexpr int MOVE = 0, NO_MOVE = 1, BARE = 2;

  // Builds the inbox namespace of one server. Clienti exists in each setup as an ordinary
  // destination for moves, while Trash and Archive are left out for BARE, so that delete and
  // archive have nowhere to go there.
  static std::string folder_config(int setup) {
    // One mailbox block, created by the server itself so that no test has to make the folder. An
    // empty use leaves out the special_use line; "\\Trash" in C++ reaches the configuration as
    // \Trash.
    auto mailbox = [](const std::string& name, const std::string& use) {
      return "  mailbox \"" + name + "\" {\n    auto = create\n" +
             (use.empty() ? "" : "    special_use = " + use + "\n") + "  }\n";
    };
    std::string c = "namespace inbox {\n  inbox = yes\n  separator = /\n";
    if (setup != BARE) c += mailbox("Trash", "\\Trash") + mailbox("Archive", "\\Archive");
    c += mailbox("Clienti", "") + "}\n";
    // Setting imap_capability without a leading plus replaces the announced list as a whole, so
    // MOVE and UIDPLUS disappear because they are not named. A client that goes by the
    // announcement then has to move messages some other way.
    if (setup == NO_MOVE) c += "imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+\n";
    return c;
  }

  // The order counts. The certificates must exist before Dovecot starts, and the servers'
  // addresses must be known before the executable, which receives them in its environment. The
  // mailbox rows come last because insert needs the engine that Installation opens.
  static void SetUpTestSuite() {
    dir_ = new TempDir("mail-message-routes");
    ca_ = new TestCa(dir_->path() / "ca");
    std::vector<Dovecot::User> users = {
        {READER, PASSWORD}, {CORPUS_READER, PASSWORD}, {LARGE_READER, PASSWORD}, {PAGE_READER, PASSWORD}};
    // act0 to act2 serve the actions test, one on each server; act3 belongs to the second mailbox
    // of the history test. Keeping them apart from the readers lets the actions move and delete
    // messages without disturbing the reading tests.
    for (int i = 0; i < 4; ++i) users.push_back({"act" + std::to_string(i) + "@example.org", PASSWORD});
    // The loop index is at once the slot in servers_ and the setup. Each server knows the same
    // users, but their mailboxes are separate: a message saved on one is not on the others.
    for (int s = 0; s < 3; ++s) servers_[s] = new Dovecot(ca_->good(), users, folder_config(s));
    gmail_ = new FakeGmail();
    gmail_->accept_token("");
    gmail_->token_answer("ya29.fresh");
    // ENCRYPTION_KEY is the Base64 form of the same 32 bytes that sealed_with_test_key uses. If
    // the two differed, the executable could not open the passwords and the Gmail token stored
    // below.
    std::map<std::string, std::optional<std::string>> env{
        {"VOKMAR_TEST_CA_FILE", ca_->root().string()},
        {"VOKMAR_TEST_GMAIL_API_URL", gmail_->server().base_url()},
        {"VOKMAR_TEST_GMAIL_TOKEN_URL", gmail_->server().base_url() + FakeGmail::TOKEN_PATH},
        {"GMAIL_CLIENT_ID", "client-1.apps"},
        {"GMAIL_CLIENT_SECRET", "client-secret-1"},
        {"ENCRYPTION_KEY", TEST_ENCRYPTION_KEY}};
    inst_ = new Installation(env, "vokmar-packaged-dev");
    // ASSERT leaves this function at once when the executable did not come up, and shows its
    // output. Going on would use an engine that was not opened.
    ASSERT_TRUE(inst_->ready()) << inst_->app().out();
    // Writes the token file into the installation's directory, so it has to follow the start that
    // creates that directory. The requests of the tests carry no credentials of their own and rely
    // on this file.
    inst_->sign_in("acct-owner", "owner");
    insert(imap_row("mb-reader", READER, servers_[MOVE]->port()));
    insert(imap_row("mb-corpus", CORPUS_READER, servers_[MOVE]->port()));
    insert(imap_row("mb-large", LARGE_READER, servers_[MOVE]->port()));
    // The page reader lives on the server without special folders, the one on which the page test
    // makes a message file unreadable.
    insert(imap_row("mb-page", PAGE_READER, servers_[BARE]->port()));
    models::SenderAccount gmail;
    gmail.id = "mb-gmail";
    gmail.owner_user_id = "op-1";
    gmail.mailbox_email = "box@gmail.example";
    gmail.display_name = "Gmail";
    gmail.provider = "gmail";
    // Sealed with the installation's key just like the IMAP passwords; the key id next to it has
    // to be the one sealed_with_test_key installs.
    gmail.gmail_refresh_token_encrypted = sealed_with_test_key("1//refresh");
    gmail.gmail_refresh_token_key_id = "test";
    insert(gmail);
  }
  // Runs against the order of creation: the executable stops before the servers it talks to, and
  // the certificate authority and the temporary directory go last because the others use files in
  // them. Deleting a null pointer does nothing, so this also works when the setup stopped early.
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
    delete gmail_;
    gmail_ = nullptr;
    // A reference to the pointer, so that the reset below changes the array itself and not a copy
    // of the element.
    for (auto*& s : servers_) {
      delete s;
      s = nullptr;
    }
    delete ca_;
    delete dir_;
  }

  // A plain GET as the signed-in user. Neither this nor post checks the status, because many of
  // the tests expect a refusal.
  static HttpResult get(const std::string& target) { return inst_->call("GET", target); }
  static HttpResult post(const std::string& target, const json::value& body) {
    return inst_->call("POST", target, json::serialize(body));
  }

  // What python3 reads of message `uid` of the reader's INBOX.
  static json::object python_reading(const std::string& uid) {
    // The reference reading goes straight to Dovecot and bypasses the executable. It uses the same
    // server, password and certificate root as the mb-reader row, so both sides look at the same
    // message.
    const std::string line = python3() + " '" + (support_dir() / "imap_read.py").string() + "' " +
                             std::to_string(servers_[MOVE]->port()) + " '" + ca_->root().string() + "' " + READER +
                             " " + PASSWORD + " INBOX " + uid;
    return json::parse(run_command(line + " 2>&1").output).as_object();
  }

  // "Folder=m1,m2+S ..." for every non-empty folder of the user: S \Seen, F \Flagged, D \Deleted.
  static std::string places(int setup, const std::string& user) {
    // The folders are asked for in this fixed order, which is the order the expected texts must
    // follow: "INBOX=m1+F Archive=m2 Clienti=m3" lists Archive before Clienti.
    return servers_[setup]->places(user, {"INBOX", "Trash", "Archive", "Clienti"});
  }

  // Shared by the tests of the suite, because starting three mail servers and the executable for
  // each test would be slow. State therefore carries over from test to test: rows, messages and
  // log output stay.
  static inline TempDir* dir_ = nullptr;
  static inline TestCa* ca_ = nullptr;
  static inline std::array<Dovecot*, 3> servers_{};
  static inline FakeGmail* gmail_ = nullptr;
  static inline Installation* inst_ = nullptr;
};

TEST_F(MessageRoutesTest, MessagesAndAttachmentsAsPythonReadsThemStillUnseen) {
  // The order of saving fixes the uids: the report becomes uid 1 and the hostile mail uid 2.
  servers_[MOVE]->save(READER, REPORT);
  servers_[MOVE]->save(READER, HOSTILE);
  const std::string flags_before = servers_[MOVE]->flags(READER);
  // The comparison at the end of the test only shows that nothing was marked read if nothing was
  // read to begin with.
  ASSERT_EQ(flags_before.find("\\Seen"), std::string::npos) << flags_before;

  std::vector<std::string> shown_html;
  for (const std::string uid : {"1", "2"}) {
    SCOPED_TRACE("uid " + uid);
    const HttpResult r = get("/api/mail/mb-reader/message?folder=INBOX&uid=" + uid);
    ASSERT_EQ(r.status, 200u) << r.body;
    const json::object d = body_of(r).as_object();
    const json::object py = python_reading(uid);
    // The keys are compared as a list, so their order in the answer counts as well as their names.
    // Boost.JSON keeps the order in which an object was parsed.
    std::vector<std::string> keys;
    for (const auto& kv : d) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"summary", "body_text", "body_html", "body_truncated", "cc", "message_id",
                                              "in_reply_to", "references", "attachments"}));
    // The plain text has to match python3's reading exactly; the HTML cannot, since cleaning
    // changes its markup, and is compared by visible text instead.
    EXPECT_EQ(d.at("body_text"), py.at("text"));
    // The mail's visible text, as a browser's parser reads it, is what is shown.
    const std::vector<std::string> texts =
        visible_texts(*dir_, {std::string(d.at("body_html").as_string()), std::string(py.at("html").as_string())});
    EXPECT_EQ(texts[0], texts[1]);
    shown_html.emplace_back(d.at("body_html").as_string());
    EXPECT_EQ(d.at("body_truncated"), json::value(false));
    EXPECT_EQ(strings(d.at("cc")), strings(py.at("cc")));
    EXPECT_EQ(d.at("message_id"), py.at("message_id"));
    EXPECT_EQ(d.at("in_reply_to"), py.at("in_reply_to"));
    // The folded References header reads unfolded (RFC 5322 unfolding), python3 keeps the fold.
    EXPECT_EQ(std::string(d.at("references").as_string()),
              std::regex_replace(std::string(py.at("references").as_string()), std::regex("\r\n(?=[ \t])"), ""));
    EXPECT_EQ(d.at("summary").at("uid"), json::value(uid));
    EXPECT_EQ(d.at("summary").at("is_read"), json::value(false));
    // The number of summary fields is pinned, so a field added to or dropped from the summary
    // fails here and has to be acknowledged.
    EXPECT_EQ(d.at("summary").as_object().size(), 14u);
    const json::array& ours = d.at("attachments").as_array();
    const json::array& theirs = py.at("attachments").as_array();
    // ASSERT rather than EXPECT, because the loop indexes both lists with the same i.
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      // python3 gives each attachment as a list in the order part id, file name, type, size. The
      // two sides must also list the attachments in the same order.
      const json::array& t = theirs[i].as_array();
      const std::string part(ours[i].at("part_id").as_string());
      EXPECT_EQ(part, t[0].as_string());
      EXPECT_EQ(ours[i].at("filename"), t[1]);
      EXPECT_EQ(ours[i].at("mime_type"), t[2]);
      EXPECT_EQ(ours[i].at("size"), t[3]);
      const HttpResult a = get("/api/mail/mb-reader/attachment?folder=INBOX&uid=" + uid + "&part_id=" + part);
      ASSERT_EQ(a.status, 200u) << a.body;
      // Attachment bytes travel from python3 as hexadecimal text because they need not be valid
      // text: part 4 of the report, "AAEC/w==" in Base64, arrives as 000102ff. The size compared
      // above is that of the decoded bytes.
      EXPECT_EQ(a.body, unhex(std::string(py.at("parts").at(part).as_string()))) << part;
      EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
    }
  }
  // The subject was sent as a quoted-printable encoded word; =C3=A0 in it has to come out as the
  // two UTF-8 bytes of the final letter.
  EXPECT_EQ(body_of(get("/api/mail/mb-reader/message?folder=INBOX&uid=1")).at("summary").at("subject"),
            json::value("Relazione societ\xC3\xA0"));

  // The three attachments of the report as the user downloads them.
  struct Download {
    const char* part;
    const char* type;
    const char* disposition;
  };
  // Part 1 is the pair of alternative bodies, so the attachments start at 2. For part 3 the tab
  // (%09) disappears from both names and the accented letter stays only in the encoded one. For
  // part 4 slashes and the semicolon become underscores and the leading full stops go:
  // "../../dati;segreti.bin" ends as "_.._dati_segreti.bin".
  const Download downloads[] = {
      {"2", "application/pdf", "attachment; filename=\"relazione.pdf\"; filename*=UTF-8''relazione.pdf"},
      {"3", "text/csv", "attachment; filename=\"prezzi .csv\"; filename*=UTF-8''prezzi%20%C3%A8.csv"},
      {"4", "application/octet-stream",
       "attachment; filename=\"_.._dati_segreti.bin\"; filename*=UTF-8''_.._dati_segreti.bin"},
  };
  for (const Download& dl : downloads) {
    const HttpResult a = get(std::string("/api/mail/mb-reader/attachment?folder=INBOX&uid=1&part_id=") + dl.part);
    ASSERT_EQ(a.status, 200u) << a.body;
    EXPECT_EQ(a.header("Content-Type"), dl.type) << dl.part;
    EXPECT_EQ(a.header("Content-Disposition"), dl.disposition) << dl.part;
  }

  // Neither opening nor downloading marked anything read: the server's flags and the list agree.
  EXPECT_EQ(servers_[MOVE]->flags(READER), flags_before);
  // The flags above are the server's view; this asks the executable for its own list, which could
  // disagree with the server if opening a message had changed its idea of it.
  const json::value page = body_of(get("/api/mail/mb-reader/messages?folder=INBOX&fresh=1"));
  for (const json::value& item : page.at("items").as_array()) EXPECT_EQ(item.at("is_read"), json::value(false));

  // The received HTML as shown: the script and the handler are gone, the text and link stay.
  EXPECT_EQ(script_left(*dir_, shown_html), std::vector<std::string>{});
  // Index 1 is the hostile mail and index 0 the report. These searches are needed beside the
  // script check, which an empty body would pass as well.
  EXPECT_NE(shown_html[1].find("Buongiorno"), std::string::npos) << shown_html[1];
  EXPECT_NE(shown_html[1].find("https://example.org/"), std::string::npos) << shown_html[1];
  EXPECT_NE(shown_html[0].find("relazione"), std::string::npos) << shown_html[0];
}

// The committed set of hostile and ordinary received mails, each delivered as an HTML mail to
// Dovecot and opened through the route: python3's html.parser finds nothing in what is shown that
// could run script or fetch remote content, and the ordinary mails keep the text, links, tables
// and lists they have when cleaned on their own.
// A message above the client's 64 MiB literal bound, written into the maildir a line at a time:
// a quoted-printable text, a small attachment and one of `big` bytes in base64.
void write_large_message(std::ostream& out, std::size_t big, const std::string& small) {
  // The attachment passed as small goes out as a single Base64 line, so it should stay short; the
  // 27 bytes of the caller make 36 characters. The large one is folded by the loop below.
  out << "From: Archivio <archivio@example.org>\r\nTo: large@example.org\r\n"
         "Subject: =?UTF-8?Q?Disegni_e_capitolato_d'appalto_=E2=80=93_lotto_2?=\r\n"
         "Date: Mon, 10 Mar 2025 08:00:00 +0000\r\nMessage-ID: <grande@example.org>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "In allegato i disegni, il capitolato =C3=A8 a parte.\r\n"
         "--b\r\nContent-Type: text/csv; name=\"voci.csv\"\r\nContent-Disposition: attachment; filename=\"voci.csv\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n"
      << core::crypto::base64::encode(small) << "\r\n"
      << "--b\r\nContent-Type: application/octet-stream; name=\"disegni.bin\"\r\n"
         "Content-Disposition: attachment; filename=\"disegni.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  std::string chunk;
  // 57 bytes make exactly 76 Base64 characters, the longest line MIME allows. As 57 is divisible
  // by 3, padding can appear in the last line alone, so the lines decode as one stream. With
  // 70,000,000 bytes the last chunk holds 10.
  for (std::size_t at = 0; at < big; at += 57) {
    chunk.clear();
    // A pattern computed from the position, so the content needs no large buffer. The term i >> 9
    // changes it from block to block: byte 0 is 0 and byte 512 is 1, whereas i * 131 alone would
    // repeat after 256 bytes.
    for (std::size_t i = at; i < std::min(big, at + 57); ++i) chunk += static_cast<char>((i * 131 + (i >> 9)) & 0xff);
    out << core::crypto::base64::encode(chunk) << "\r\n";
  }
  out << "--b--\r\n";
}

TEST_F(MessageRoutesTest, AMessageAboveTheLiteralBoundOpensAndRefusesOnlyItsLargeAttachment) {
  // Above 64 MiB (67,108,864 bytes) even when decoded. In Base64 with its line breaks it takes
  // about 95.8 million bytes, so both the whole message and this one part exceed the bound.
  constexpr std::size_t BIG = 70'000'000;
  // The two final bytes are appended as characters: a zero byte inside the literal would end the
  // string there. They show that a download keeps bytes that are not text, 27 in all.
  const std::string small = std::string("voce;prezzo\r\ntubo;12,50\r\n") + '\0' + '\xff';
  // Handed over as a callback that writes to the stream, so the message is not held in memory as
  // one string.
  servers_[MOVE]->seed_maildir_file(LARGE_READER, [&](std::ostream& out) { write_large_message(out, BIG, small); });
  // A guard object: its destructor expunges the mailbox on any way out of the test, including an
  // ASSERT that returns early, so the big message does not stay on the server for the tests that
  // follow.
  struct Expunge {
    ~Expunge() { servers_[MOVE]->doveadm_run({"expunge", "-u", LARGE_READER, "mailbox", "INBOX", "all"}); }
  } expunge;

  const HttpResult r = get("/api/mail/mb-large/message?folder=INBOX&uid=1");
  ASSERT_EQ(r.status, 200u) << r.body;
  const json::object d = body_of(r).as_object();
  EXPECT_EQ(d.at("summary").at("subject"), json::value("Disegni e capitolato d'appalto \u2013 lotto 2"));
  EXPECT_EQ(d.at("summary").at("has_attachments"), json::value(true));
  EXPECT_EQ(d.at("body_text"), json::value("In allegato i disegni, il capitolato \u00e8 a parte."));
  EXPECT_EQ(d.at("message_id"), json::value("<grande@example.org>"));
  // Keeps three fields of each attachment, so the comparison below covers ids, names and decoded
  // sizes and leaves the rest of the record to the first test.
  json::array attachments;
  for (const json::value& a : d.at("attachments").as_array()) {
    json::object row = a.as_object();
    attachments.push_back(json::object{{"part_id", row.at("part_id")}, {"filename", row.at("filename")},
                                       {"size", row.at("size")}});
  }
  EXPECT_EQ(json::value(attachments),
            json::parse(R"([{"part_id":"2","filename":"voci.csv","size":)" + std::to_string(small.size()) +
                        R"(},{"part_id":"3","filename":"disegni.bin","size":70000000}])"));

  // The listing above still shows this attachment with its full size; the refusal comes only when
  // it is asked for.
  const HttpResult large = get("/api/mail/mb-large/attachment?folder=INBOX&uid=1&part_id=3");
  EXPECT_EQ(large.status, 413u);
  EXPECT_EQ(body_of(large), detail("Allegato troppo grande per essere scaricato (oltre 64 MiB)."));
  // Downloaded after the refusal on purpose: the mailbox has to keep working, and a small part of
  // an oversized message is still available.
  const HttpResult csv = get("/api/mail/mb-large/attachment?folder=INBOX&uid=1&part_id=2");
  ASSERT_EQ(csv.status, 200u) << csv.body;
  EXPECT_EQ(csv.body, small);
  // Still unseen: every part was read with PEEK.
  EXPECT_EQ(get("/api/mail/mb-large/message?folder=INBOX&uid=1").status, 200u);
  // Asks the server itself, after the message was opened twice and both attachments were
  // requested.
  EXPECT_EQ(servers_[MOVE]->doveadm_run({"fetch", "-u", LARGE_READER, "flags", "mailbox", "INBOX"}).find("\\Seen"),
            std::string::npos);
}

TEST_F(MessageRoutesTest, EveryMailOfTheHostileSetIsShownHarmless) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(VOKMAR_SOURCE_ROOT) / "tests" / "data" / "received_html";
  std::vector<fs::path> files;
  for (const char* kind : {"hostile", "ordinary"})
    for (const auto& entry : fs::directory_iterator(corpus / kind)) files.push_back(entry.path());
  // directory_iterator gives no fixed order. Sorting makes file i, subject "c" + i and uid i + 1
  // the same mail on each run, which keeps failures reproducible.
  std::sort(files.begin(), files.end());
  // Guards against a missing or thinned-out set: with few or no files the loops below would pass
  // while checking next to nothing.
  ASSERT_GE(files.size(), 20u);

  // Two trees with the same relative names: the HTML as the route shows it, and the HTML cleaned
  // directly from the file. A difference between them comes from the way through mail server and
  // route, not from the cleaning.
  const fs::path shown = dir_->path() / "corpus-shown", alone = dir_->path() / "corpus-alone";
  std::map<std::string, std::string> body_by_name, raw_by_name;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string body = core::crypto::base64::encode(raw), folded;
    // Base64 in lines of 76 characters carries the file's exact bytes through delivery, whatever
    // line endings, long lines or odd bytes it contains.
    for (std::size_t at = 0; at < body.size(); at += 76) folded += body.substr(at, 76) + "\r\n";
    servers_[MOVE]->save(CORPUS_READER,
                         "From: Sconosciuto <x@example.net>\r\nTo: corpus@example.org\r\nSubject: c" +
                             std::to_string(i) + "\r\nDate: Thu, 06 Mar 2025 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                             folded);
    // Kind and file name, for example "hostile/a.html". It is also the path below each tree, hence
    // the key under which received_html_check reports the file.
    const std::string name = files[i].parent_path().filename().string() + "/" + files[i].filename().string();
    // Counts on this INBOX having been empty before the loop: the mail just saved as number i has
    // uid i + 1.
    const HttpResult r = get("/api/mail/mb-corpus/message?folder=INBOX&uid=" + std::to_string(i + 1));
    ASSERT_EQ(r.status, 200u) << name << ": " << r.body;
    body_by_name[name] = std::string(body_of(r).at("body_html").as_string());
    raw_by_name[name] = raw;
    for (const auto& [root, html] : {std::pair{shown, std::string(body_of(r).at("body_html").as_string())},
                                     std::pair{alone, core::mail::sanitize_received_html(raw)}}) {
      // The kind's directory must exist before the file is opened; a stream that could not be
      // opened would drop the text silently. Creating a directory that is already there is not an
      // error.
      fs::create_directories(root / files[i].parent_path().filename());
      std::ofstream(root / name, std::ios::binary) << html;
    }
  }

  const json::object as_shown = received_html_check(shown), as_cleaned = received_html_check(alone);
  std::vector<std::string> shown_ordinary, raw_ordinary;
  // The loop below walks what the checker reported, so a file it left out would go unnoticed
  // without this count.
  ASSERT_EQ(as_shown.size(), files.size());
  for (const auto& [name, found] : as_shown) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(found.at("violations"), json::array{});
    // Hostile mails need only be free of findings, as cleaning may take much of them away. The
    // ordinary ones must also keep their content.
    if (!std::string_view(name).starts_with("ordinary/")) continue;
    const json::value& cleaned = as_cleaned.at(name);
    // The driver hands over the body without the line break that ends the file.
    auto trimmed = [](const json::value& text) {
      // Removes line ends from the end of the text and nothing else: "ciao\r\n" and "ciao" compare
      // equal, while spaces and inner line breaks still count.
      std::string t(text.as_string());
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
      return t;
    };
    EXPECT_EQ(trimmed(found.at("text")), trimmed(cleaned.at("text")));
    // Shown and raw texts are added in the same step, so equal indices belong to the same mail in
    // the comparison after the loop.
    shown_ordinary.emplace_back(body_by_name.at(std::string(name)));
    raw_ordinary.emplace_back(raw_by_name.at(std::string(name)));
    EXPECT_EQ(found.at("links"), cleaned.at("links"));
    EXPECT_EQ(found.at("tags"), cleaned.at("tags"));
    // Requires a link in each ordinary mail; otherwise the comparison of links above could be one
    // of two empty lists.
    EXPECT_FALSE(found.at("links").as_array().empty());
  }
  // The ordinary mails keep their visible text as a browser's parser reads them.
  ASSERT_FALSE(shown_ordinary.empty());
  // The comparison above sets cleaned HTML against cleaned HTML, so text lost by the cleaning
  // itself would not show. This one goes back to the uncleaned file.
  const std::vector<std::string> shown_texts = visible_texts(*dir_, shown_ordinary);
  const std::vector<std::string> raw_texts = visible_texts(*dir_, raw_ordinary);
  for (std::size_t i = 0; i < shown_texts.size(); ++i) EXPECT_EQ(shown_texts[i], raw_texts[i]) << i;
}

TEST_F(MessageRoutesTest, DownloadNamesAndTypesOfAGmailMailbox) {
  struct Case {
    const char* name;
    std::string filename;  // as the Gmail message names it
    std::string type;      // as the Gmail message types it
    // The type the download is answered with: the message's own when it is a bare type/subtype,
    // otherwise application/octet-stream. Even an ordinary parameter, as in "text/html;
    // charset=utf-8", leads to the generic type.
    std::string served_type;
    // The two spellings of one name: ascii goes into filename="..." and encoded, percent-encoded
    // UTF-8, into filename*.
    std::string ascii, encoded;  // of the Content-Disposition
    std::string full;            // what python3 reads back from filename*
  };
  const std::string octet = "application/octet-stream";
  // Letters outside ASCII are dropped from the plain name and kept in the encoded one, so an
  // accented "fattura" name ends as "fattura_.pdf" beside "fattura_%C3%A8.pdf". When nothing
  // remains the name is "allegato", and that is decided for each form separately: two accented
  // letters give "allegato" in plain form but "%C3%A8%C3%A0" encoded. A name left with just its
  // extension stays ".pdf".
  const std::vector<Case> cases = {
      {"full stops around spaces", "  ..  . . ", "application/pdf", "application/pdf", "  . ", "%20%20.%20", "  . "},
      {"full stops only", "...", "application/pdf", "application/pdf", "allegato", "allegato", "allegato"},
      {"controls and invisible spaces", "a\tb\r\nc\u00a0d\u200be.txt", "text/plain", "text/plain", "abcde.txt",
       "abcde.txt", "abcde.txt"},
      {"inner space", "la mia offerta.pdf", "application/pdf", "application/pdf", "la mia offerta.pdf",
       "la%20mia%20offerta.pdf", "la mia offerta.pdf"},
      {"quote, backslash, slash, semicolon", "a\"b\\c/d;e.txt", "text/plain", "text/plain", "a_b_c_d_e.txt",
       "a_b_c_d_e.txt", "a_b_c_d_e.txt"},
      {"parent-directory steps", "../../etc.passwd", "text/plain", "text/plain", "_.._etc.passwd", "_.._etc.passwd",
       "_.._etc.passwd"},
      {"space and full stop at both ends", " . nome . ", "text/plain", "text/plain", " nome ", "%20nome%20", " nome "},
      {"letter outside ASCII", "fattura_\xc3\xa8.pdf", "application/pdf", "application/pdf", "fattura_.pdf",
       "fattura_%C3%A8.pdf", "fattura_\xc3\xa8.pdf"},
      {"letters outside ASCII only", "\xc3\xa8\xc3\xa0", "text/plain", "text/plain", "allegato", "%C3%A8%C3%A0",
       "\xc3\xa8\xc3\xa0"},
      {"only the extension in ASCII", "\xe6\x96\x87\xe6\xa1\xa3.pdf", "application/pdf", "application/pdf", ".pdf",
       "%E6%96%87%E6%A1%A3.pdf", "\xe6\x96\x87\xe6\xa1\xa3.pdf"},
      {"type with a parameter", "pagina.html", "text/html; charset=utf-8", octet, "pagina.html", "pagina.html",
       "pagina.html"},
      {"type with a header after it", "x.html", "text/html\r\nSet-Cookie: s=1", octet, "x.html", "x.html", "x.html"},
      {"type with markup", "x.bin", "<script>/x", octet, "x.bin", "x.bin", "x.bin"},
      {"type without subtype", "x.bin", "text", octet, "x.bin", "x.bin", "x.bin"},
      {"type with a space", "x.bin", "text/ html", octet, "x.bin", "x.bin", "x.bin"},
      {"type outside ASCII", "x.bin", "t\xc3\xa8xt/html", octet, "x.bin", "x.bin", "x.bin"},
  };
  json::array parts;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The attachment id carries the index of the case and is what the download below passes as
    // part_id, so one message can hold all the cases.
    const std::string id = "att-" + std::to_string(i);
    // The size given here is the length of the three decoded bytes that set_attachment registers.
    parts.push_back(json::object{{"mimeType", cases[i].type},
                                 {"filename", cases[i].filename},
                                 {"body", json::object{{"attachmentId", id}, {"size", 3}}}});
    gmail_->set_attachment("g-names", id, "YWJj");  // "abc"
  }
  const json::object resource{{"id", "g-names"},
                              {"labelIds", json::array{"INBOX"}},
                              {"payload", json::object{{"mimeType", "multipart/mixed"},
                                                       {"headers", json::array{json::object{{"name", "Subject"},
                                                                                            {"value", "Nomi"}}}},
                                                       {"parts", parts}}}};
  gmail_->add_message("INBOX", "g-names", json::serialize(resource));

  std::vector<std::string> dispositions;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const HttpResult r = get("/api/mail/mb-gmail/attachment?folder=INBOX&uid=g-names&part_id=att-" + std::to_string(i));
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, "abc");
    EXPECT_EQ(r.header("Content-Type"), c.served_type);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Content-Disposition"),
              "attachment; filename=\"" + c.ascii + "\"; filename*=UTF-8''" + c.encoded);
    // Aimed at the type with a line break and a cookie header in it: copied into the answer as it
    // stands, it would become a header of its own.
    EXPECT_FALSE(r.has("Set-Cookie"));
    dispositions.push_back(r.header("Content-Disposition"));
  }
  ASSERT_EQ(dispositions.size(), cases.size());
  // The headers are read back by a parser other than the one that wrote them, so a quoting mistake
  // repeated in the expected texts above would still come to light. One call handles the list, and
  // the answers keep its order.
  const json::value read_back = python_over(*dir_, "content_disposition.py", dispositions);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Comes first because at(0) on anything but a list throws, and the header that could not be
    // read would then not be printed.
    ASSERT_TRUE(read_back.at(i).is_array()) << dispositions[i];
    EXPECT_EQ(read_back.at(i).at(0), json::value(cases[i].ascii));
    EXPECT_EQ(read_back.at(i).at(1), json::value(cases[i].full));
  }
}

// One page of mail whose text parts lie at sections 1, 1.1 and 1.1.1: every row shows the snippet
// its message shows. With the third message's file unreadable to the server, the page still
// answers, the other rows whole; only that message fails to open.
TEST_F(MessageRoutesTest, APageShowsEverySnippetAndSurvivesAnUnreadableMessage) {
  using namespace client_mail;
  const std::vector<std::string> mails = {page_message("semplice", kPlainBody), page_message("allegato", kAttachedBody),
                                          page_message("immagine", kInlineBody),
                                          page_message("senza riempimento", kUnpaddedBody)};
  // The index counts from zero, so 2 is the third mail, the one that later answers to uid 3. The
  // returned stem lets UnreadableFile find that message's file.
  const std::string stem = save_noting(*servers_[BARE], PAGE_READER, mails, 2);
  // Asks with fresh=true so that the second call reads the mailbox again instead of repeating the
  // page stored by the first. EXPECT is used because ASSERT cannot stand in a lambda that returns
  // a value.
  const auto page = [&] {
    const HttpResult r = get("/api/mail/mb-page/messages?folder=INBOX&limit=50&fresh=true");
    EXPECT_EQ(r.status, 200u) << r.body;
    return body_of(r).at("items").as_array();
  };
  // Hides the free function detail for the rest of this test: here it opens a message and returns
  // the whole answer, whatever its status.
  const auto detail = [&](const json::value& uid) {
    return get("/api/mail/mb-page/message?folder=INBOX&uid=" + std::string(uid.as_string()));
  };
  const json::array rows = page();
  ASSERT_EQ(rows.size(), 4u);
  for (const json::value& row : rows) {
    const HttpResult opened = detail(row.at("uid"));
    ASSERT_EQ(opened.status, 200u) << opened.body;
    // Two empty snippets would satisfy the comparison below, so emptiness is ruled out first.
    EXPECT_NE(row.at("snippet"), json::value("")) << row.at("subject");
    EXPECT_EQ(row.at("snippet"), body_of(opened).at("summary").at("snippet")) << row.at("subject");
  }

  // Created only after the first page was read whole and each message opened, since those rows are
  // the measure for the second page.
  const client_mail::UnreadableFile closed(*servers_[BARE], PAGE_READER, stem);
  const json::array again = page();
  ASSERT_EQ(again.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // The unreadable message keeps its place: the page has the same rows in the same order as
    // before.
    EXPECT_EQ(again[i].at("uid"), rows[i].at("uid"));
    if (again[i].at("uid") == json::value("3")) {
      // The server still gives the header fields it keeps in its index, but not the body.
      EXPECT_EQ(again[i].at("snippet"), json::value(""));
      EXPECT_EQ(detail(again[i].at("uid")).status, 502u);
    } else {
      // The whole row is compared, not just the snippet, so damage to flags, dates or senders of
      // the neighbours would show too.
      EXPECT_EQ(again[i], rows[i]);
      EXPECT_EQ(detail(again[i].at("uid")).status, 200u);
    }
  }
}

TEST_F(MessageRoutesTest, HistoryFoldersAndFailures) {
  insert(imap_row("mb-other", "act3@example.org", servers_[MOVE]->port()));
  // No host is stored, so an IMAP request for this mailbox fails before any connection could be
  // made. The port is there but has no effect.
  insert(imap_row("mb-no-host", "nohost@example.org", 993, std::nullopt));
  // Stands for a server that is down: a free port, on a loopback address that differs from the one
  // the suite's mailboxes use.
  insert(imap_row("mb-down", "down@example.org", free_port(), std::string("127.0.0.3")));
  // The prospect and the draft go in before the send records that refer to them by id.
  db::session_scope([](db::Session& s) {
    s.insert(models::Prospect{.id = "p-1", .campaign_id = std::string("c"), .full_name = std::string("Mario Rossi"),
                              .email = std::string("mario@x.it"), .category = std::string("x")});
    s.insert(models::Draft{.id = "d-1", .prospect_id = std::string("p-1"), .subject = std::string("Offerta"),
                           .body = std::string("Ciao"),
                           .body_html = "<p>Ciao</p><script>alert(1)</script><img src=x onerror=alert(2)>"});
    // One row to be found and two that must not be: r-2 has the right mailbox but was not sent,
    // r-3 was sent but from another mailbox.
    const std::tuple<const char*, const char*, const char*> records[] = {
        {"r-1", "mb-reader", "sent"}, {"r-2", "mb-reader", "failed"}, {"r-3", "mb-other", "sent"}};
    for (const auto& [id, account, status] : records)
      s.insert(models::SendRecord{.id = id, .prospect_id = std::string("p-1"), .draft_id = std::string("d-1"),
                                  .sent_at = *core::parse_stored_instant("2024-05-01 10:00:00.000000"),
                                  .sender_account_id = std::string(account), .tracking_id = std::string("t-") + id,
                                  .status = status});
  });
  const HttpResult sent = get("/api/mail/mb-reader/message?folder=vokmar:sent&uid=r-1");
  ASSERT_EQ(sent.status, 200u) << sent.body;
  const std::string html(body_of(sent).at("body_html").as_string());
  // The stored draft holds a script and an image with a handler, so the history view has to clean
  // HTML just as it does for received mail. The search for "Ciao" then shows that the text
  // survived.
  EXPECT_EQ(script_left(*dir_, {html}), std::vector<std::string>{});
  EXPECT_NE(html.find("Ciao"), std::string::npos);
  EXPECT_EQ(body_of(sent).at("summary").at("prospect_name"), json::value("Mario Rossi"));

  struct Case {
    const char* name;
    std::string target;
    unsigned status;
    std::string detail;
    // Null means that the case makes no statement about the log; it does not assert that no line
    // was written.
    const char* operation = nullptr;  // the provider_error line expected
  };
  const std::string msg = "/message?folder=";
  // History folders are recognised by exact spelling. "Vokmar:sent" with a capital letter is taken
  // for an IMAP folder, and as mb-no-host has no server the answer is 502 and not 404 or 400. A
  // message missing from the history gives 404, while a missing uid on IMAP counts as a provider
  // error.
  const std::vector<Case> cases = {
      {"failed send", "/api/mail/mb-reader" + msg + "vokmar:sent&uid=r-2", 404, NOT_IN_HISTORY},
      {"another mailbox's send", "/api/mail/mb-reader" + msg + "vokmar:sent&uid=r-3", 404, NOT_IN_HISTORY},
      {"unknown reply", "/api/mail/mb-reader" + msg + "vokmar:replies&uid=e-9", 404, NOT_IN_HISTORY},
      {"unknown mailbox", "/api/mail/nope" + msg + "vokmar:sent&uid=r-1", 404, "Account non trovato"},
      {"attachment from a history folder", "/api/mail/mb-reader/attachment?folder=vokmar:sent&uid=r-1&part_id=2", 400,
       READ_ONLY},
      {"a folder only resembling a history folder", "/api/mail/mb-no-host" + msg + "Vokmar:sent&uid=r-1", 502,
       PROVIDER_ERROR, "message"},
      {"mailbox without IMAP", "/api/mail/mb-no-host" + msg + "INBOX&uid=1", 502, PROVIDER_ERROR, "message"},
      {"server down", "/api/mail/mb-down" + msg + "INBOX&uid=1", 502, PROVIDER_ERROR, "message"},
      {"attachment, server down", "/api/mail/mb-down/attachment?folder=INBOX&uid=1&part_id=2", 502, PROVIDER_ERROR,
       "attachment"},
      {"no such message", "/api/mail/mb-reader" + msg + "INBOX&uid=999", 502, PROVIDER_ERROR, "message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output grows over the whole suite, so lines of earlier cases are in it already. Only the
    // increase after this point belongs to this request.
    const std::size_t before = provider_error_operations(inst_->app().out()).size();
    const HttpResult r = get(c.target);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(body_of(r), detail(c.detail));
    if (c.operation) {
      // The log line may reach the test later than the answer does, hence the wait for the count
      // to rise before the last entry is read.
      EXPECT_TRUE(inst_->app().wait_for_out(
          [&](const std::string& out) { return provider_error_operations(out).size() > before; }));
      EXPECT_EQ(provider_error_operations(inst_->app().out()).back(), c.operation);
    }
  }
  // Missing query values are the validation answer.
  for (const char* target : {"/api/mail/mb-reader/message?folder=INBOX", "/api/mail/mb-reader/message?uid=1",
                             "/api/mail/mb-reader/attachment?folder=INBOX&uid=1"})
    EXPECT_EQ(get(target).status, 422u) << target;
}

TEST_F(MessageRoutesTest, ActionsOnEveryKindOfFolder) {
  // Indexed by setup, like servers_: user s has mail on server s, and the mailbox id below ends in
  // the same digit.
  const char* users[] = {"act0@example.org", "act1@example.org", "act2@example.org"};
  for (int s = 0; s < 3; ++s) {
    // Saved in order into an empty INBOX, so message m1 has uid 1, m2 uid 2 and m3 uid 3. The rows
    // below select by uid and expect by message name.
    for (int i = 1; i <= 3; ++i)
      servers_[s]->save(users[s], "From: a@example.org\r\nSubject: m" + std::to_string(i) + "\r\nMessage-ID: <m" +
                                      std::to_string(i) + "@example.org>\r\n\r\nx\r\n");
    insert(imap_row("mb-act" + std::to_string(s), users[s], servers_[s]->port()));
  }
  insert(imap_row("mb-act-nohost", "nohost2@example.org", 993, std::nullopt));
  insert(imap_row("mb-act-down", "down2@example.org", free_port(), std::string("127.0.0.3")));

  const std::string missing_dest = "Cartella di destinazione mancante per lo spostamento";
  struct Row {
    std::string name;
    std::string account;
    json::object body;
    unsigned status;
    std::string detail;  // empty: {"ok": true}
    // Left at -1 the server is not looked at, which suits mailboxes that have none or whose answer
    // does not concern it.
    int setup = -1;      // the server whose messages are then where `places` says
    std::string places;
    const char* operation = nullptr;  // the provider_error line expected
  };
  // Builds the request body. Without a destination the dest_folder key is absent; an empty text is
  // sent as such, and the rows below test the two separately.
  auto action = [](const char* op, json::array uids, std::optional<std::string> dest = std::nullopt,
                   const char* folder = "INBOX") {
    json::object b{{"op", op}, {"folder", folder}, {"uids", std::move(uids)}};
    if (dest) b["dest_folder"] = *dest;
    return b;
  };
  std::vector<Row> rows;
  // The rows of one server build on each other and cannot be reordered. Message m1 is read, unread
  // and flagged, m3 moves to Clienti, m2 to Archive, and m1 goes to Trash with its flag:
  // "Trash=m1+F Archive=m2 Clienti=m3". Both servers must pass through the same states, with or
  // without MOVE.
  for (int s : {MOVE, NO_MOVE}) {
    const std::string mb = "mb-act" + std::to_string(s);
    const std::string tag = s == MOVE ? "MOVE: " : "no MOVE: ";
    auto named = [&](const char* n) { return tag + n; };
    rows.push_back({named("read"), mb, action("read", {"1"}), 200, "", s, "INBOX=m1+S,m2,m3"});
    rows.push_back({named("unread"), mb, action("unread", {"1"}), 200, "", s, "INBOX=m1,m2,m3"});
    rows.push_back({named("flag two"), mb, action("flag", {"1", "2"}), 200, "", s, "INBOX=m1+F,m2+F,m3"});
    rows.push_back({named("unflag one"), mb, action("unflag", {"2"}), 200, "", s, "INBOX=m1+F,m2,m3"});
    rows.push_back({named("move"), mb, action("move", {"3"}, "Clienti"), 200, "", s, "INBOX=m1+F,m2 Clienti=m3"});
    rows.push_back({named("archive"), mb, action("archive", {"2"}), 200, "", s, "INBOX=m1+F Archive=m2 Clienti=m3"});
    rows.push_back({named("delete"), mb, action("delete", {"1"}), 200, "", s, "Trash=m1+F Archive=m2 Clienti=m3"});
    // The uid is again 1 but in another folder: m1 received a new number on arrival and is the
    // first message in Trash. Deleting there removes it for good, so Trash drops out of the
    // expected text.
    rows.push_back({named("delete in the trash"), mb, action("delete", {"1"}, std::nullopt, "Trash"), 200, "", s,
                    "Archive=m2 Clienti=m3"});
  }
  const std::string bare = "mb-act2";
  // Here too the state carries on. The refusals come first and leave "INBOX=m1,m2,m3" untouched;
  // then uid 2 is read, and moving uid 1 gives "INBOX=m2+S,m3 Clienti=m1". The row with an unknown
  // operation and no selection fixes the order of the checks: the history folder is refused before
  // either is looked at.
  const std::vector<Row> more = {
      {"no trash: delete refused", bare, action("delete", {"1"}), 409, NO_TRASH, BARE, "INBOX=m1,m2,m3"},
      {"no archive: archive refused", bare, action("archive", {"1"}), 409, NO_ARCHIVE, BARE, "INBOX=m1,m2,m3"},
      {"history source", bare, action("read", {"1"}, std::nullopt, "vokmar:sent"), 400, READ_ONLY, BARE,
       "INBOX=m1,m2,m3"},
      {"history destination of a read", bare, action("read", {"1"}, "vokmar:replies"), 400, READ_ONLY, BARE,
       "INBOX=m1,m2,m3"},
      {"history source wins over the operation and the selection", bare,
       action("bogus", json::array{}, std::nullopt, "vokmar:replies"), 400, READ_ONLY},
      {"operation with a capital letter", bare, action("Read", {"1"}), 400, "Azione sconosciuta: 'Read'"},
      {"operation with a blank", bare, action(" read", {"1"}), 400, "Azione sconosciuta: ' read'"},
      {"empty selection", bare, action("read", json::array{}), 400, "Nessun messaggio selezionato"},
      {"move without destination", bare, action("move", {"1"}), 400, missing_dest},
      {"move to an empty destination", bare, action("move", {"1"}, ""), 400, missing_dest},
      {"an empty uid reaches the driver", bare, action("read", {""}), 400, "uid non valido: ''", BARE,
       "INBOX=m1,m2,m3"},
      {"an empty destination is not looked at", bare, action("read", {"2"}, ""), 200, "", BARE, "INBOX=m1,m2+S,m3"},
      {"no trash, move works", bare, action("move", {"1"}, "Clienti"), 200, "", BARE, "INBOX=m2+S,m3 Clienti=m1"},
      {"Gmail read", "mb-gmail", action("read", {"g1"}), 409, GMAIL_UNSUPPORTED},
      {"Gmail delete", "mb-gmail", action("delete", {"g1"}), 409, GMAIL_UNSUPPORTED},
      {"Gmail move", "mb-gmail", action("move", {"g1"}, "Label_1"), 409, GMAIL_UNSUPPORTED},
      {"mailbox without IMAP host", "mb-act-nohost", action("flag", {"1"}), 400,
       "imap_host mancante per account nohost2@example.org"},
      {"server down", "mb-act-down", action("unflag", {"1"}), 502, PROVIDER_ERROR, -1, "", "action:unflag"},
      {"unknown mailbox", "nope", action("read", {"1"}), 404, "Account non trovato"},
  };
  rows.insert(rows.end(), more.begin(), more.end());

  // A page read before an action is not served after it: the action dropped the cache.
  EXPECT_EQ(body_of(get("/api/mail/mb-act0/messages?folder=INBOX")).at("items").at(2).at("is_read"), json::value(false));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // As in the history test, the count is taken before the request, because earlier rows and
    // tests have already left such lines in the output.
    const std::size_t before = provider_error_operations(inst_->app().out()).size();
    const HttpResult r = post("/api/mail/" + row.account + "/actions", row.body);
    EXPECT_EQ(r.status, row.status) << r.body;
    // An empty detail in the table stands for success; any other text is the refusal expected word
    // for word.
    const json::value expected = row.detail.empty() ? json::value{{"ok", true}} : detail(row.detail);
    EXPECT_EQ(body_of(r), expected);
    if (row.setup >= 0) {
      // Read from the server, not through the executable, and after refusals as well, so an action
      // that answers with an error but has already changed something is caught.
      EXPECT_EQ(places(row.setup, users[row.setup]), row.places);
    }
    if (row.operation) {
      EXPECT_TRUE(inst_->app().wait_for_out(
          [&](const std::string& out) { return provider_error_operations(out).size() > before; }));
      EXPECT_EQ(provider_error_operations(inst_->app().out()).back(), row.operation);
    }
    // Tied to the row by its name, so renaming that row would silently skip this check. The page
    // was loaded once before the loop with m1 unread at index 2; the same request, without asking
    // for a fresh page, must now show it as read.
    if (row.name == "MOVE: read") {
      const json::value page = body_of(get("/api/mail/mb-act0/messages?folder=INBOX"));
      EXPECT_EQ(page.at("items").at(2).at("is_read"), json::value(true));  // oldest last
    }
  }
  // A body that does not fit the record is the validation answer.
  EXPECT_EQ(post("/api/mail/mb-act0/actions", json::object{{"op", "read"}, {"folder", "INBOX"}}).status, 422u);
  // A single text in place of the list of uids is refused as well; it is not taken for a selection
  // of one message.
  EXPECT_EQ(post("/api/mail/mb-act0/actions", json::object{{"op", "read"}, {"folder", "INBOX"}, {"uids", "1"}}).status,
            422u);
}

}  // namespace
}  // namespace vokmar::testing
