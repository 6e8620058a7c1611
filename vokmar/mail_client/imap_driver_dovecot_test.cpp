// The IMAP driver against a real server: Dovecot, run unprivileged as a test fixture.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/support/child_process.h"
#include "tests/support/dovecot.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/mail_client/imap_driver.h"
#include "vokmar/security/errors.h"

namespace vokmar::mail_client {
namespace {

// Special-use mailboxes, made only where a test creates them.
const char* kSpecialUse =
    "namespace inbox {\n  inbox = yes\n  separator = /\n"
    "  mailbox Sent {\n    special_use = \\Sent\n  }\n  mailbox Drafts {\n    special_use = \\Drafts\n  }\n"
    "  mailbox Trash {\n    special_use = \\Trash\n  }\n  mailbox Junk {\n    special_use = \\Junk\n  }\n"
    "  mailbox Archive {\n    special_use = \\Archive\n  }\n  mailbox Tutto {\n    special_use = \\All\n  }\n}\n";

// The lines end in CRLF, as mail requires. `extra` lands inside the header block, directly before
// the blank line that closes it, so a caller must end each header it adds with its own CRLF. The
// date is fixed, so its UTC form can be expected literally.
std::string message(const std::string& from, const std::string& subject, const std::string& body,
                    const std::string& extra = "") {
  return "From: " + from + "\r\nTo: noi@example.org\r\nSubject: " + subject +
         "\r\nDate: Wed, 05 Mar 2025 10:20:30 +0200\r\n" + extra + "\r\n" + body + "\r\n";
}

// One server serves the whole suite, and mail stays in it between tests, so each test that counts
// or lists messages works on a user of its own. A new test that saves mail should take an unused
// user, or the uids and totals written as literals elsewhere stop holding.
class ImapDriverDovecotTest : public ::testing::Test {
 protected:
  // The order matters: both authorities keep their files under `dir_`, and the server is started
  // with the certificate issued by `ca_`.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("dovecot-driver");
    ca_ = new testing::TestCa(dir_->path() / "ca");
    other_ca_ = new testing::TestCa(dir_->path() / "other-ca");
    server_ = new testing::Dovecot(ca_->good(),
                                   {{"alice@example.org", "s3cret"}, {"bob@example.org", "hunter2"},
                                    {"carol@example.org", "pw"}, {"dave@example.org", "pw"}, {"erin@example.org", "pw"}},
                                   kSpecialUse);
  }
  // Reverse order of creation: the server goes before the authority whose certificate it was
  // given, and the directory that holds the files goes last.
  static void TearDownTestSuite() {
    delete server_;
    delete other_ca_;
    delete ca_;
    delete dir_;
  }

  // The stored password is "enc:" plus the clear one, the form that the decryptor in driver()
  // undoes. An empty password stays empty instead of becoming "enc:", because RefusedSessions
  // needs the driver to meet an empty field.
  static models::SenderAccount account(const std::string& user, const std::string& password,
                                       std::string host = "127.0.0.1") {
    models::SenderAccount a;
    a.mailbox_email = user;
    a.display_name = user;
    a.smtp_username = "";
    a.smtp_password_encrypted = password.empty() ? "" : "enc:" + password;
    a.imap_host = std::move(host);
    a.imap_port = server_->port();
    return a;
  }
  // Without `trusted` the driver trusts the authority that issued the server's certificate.
  // Passing `other_ca_` gives a driver that has no reason to accept that certificate.
  static ImapDriver driver(models::SenderAccount a, const testing::TestCa* trusted = nullptr) {
    ImapDriverOptions options;
    options.trust = net::mail_trust_for((trusted ? *trusted : *ca_).root());
    // Drops the four characters of "enc:", so "enc:pw" gives "pw". A stored value shorter than
    // that would make substr throw.
    options.decrypt = [](const std::string& c) { return c.substr(4); };
    return ImapDriver(std::move(a), options);
  }
  static std::string doveadm(const std::vector<std::string>& args) { return server_->doveadm_run(args); }
  static void create(const std::string& user, const std::vector<std::string>& names) {
    std::vector<std::string> args = {"mailbox", "create", "-u", user};
    args.insert(args.end(), names.begin(), names.end());
    doveadm(args);
  }
  // The flow format gives one line such as "INBOX messages=3 unseen=2", which the tests rebuild
  // from a folder's own counts. Only the line breaks at the end are cut; with empty output npos +
  // 1 wraps to 0 and the result is empty.
  static std::string status_of(const std::string& user, const std::string& mailbox) {
    const std::string out = doveadm({"-f", "flow", "mailbox", "status", "-u", user, "messages unseen", mailbox});
    return out.substr(0, out.find_last_not_of("\r\n") + 1);
  }
  static std::vector<std::string> subjects(const MessagePage& page) {
    std::vector<std::string> out;
    for (const auto& m : page.messages) out.push_back(m.subject);
    return out;
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::TestCa* ca_ = nullptr;
  static inline testing::TestCa* other_ca_ = nullptr;
  static inline testing::Dovecot* server_ = nullptr;
};

TEST_F(ImapDriverDovecotTest, SpecialUseFoldersComeInRoleOrderWithTheirCounts) {
  const std::string user = "alice@example.org";
  // "Tutto" is declared with \All and "Zeta" with nothing, so the list holds both a second folder
  // for one role and a folder without any role.
  create(user, {"Sent", "Drafts", "Trash", "Junk", "Archive", "Tutto", "Zeta"});
  for (int i = 0; i < 3; ++i) server_->save(user, message("a@example.org", "s" + std::to_string(i), "x"));
  server_->save(user, message("a@example.org", "sent", "x"), "Sent");
  // Uid 1 is the first message saved, so one of the three in INBOX is read: a total of 3 with 2
  // unread.
  doveadm({"flags", "add", "-u", user, "\\Seen", "mailbox", "INBOX", "uid", "1"});
  const auto folders = driver(account(user, "s3cret")).list_folders();
  std::vector<std::string> names, roles;
  for (const auto& f : folders) {
    names.push_back(f.name);
    roles.push_back(f.role);
    EXPECT_EQ(status_of(user, f.name), f.name + " messages=" + std::to_string(f.total) + " unseen=" + std::to_string(f.unread))
        << f.id;
  }
  // The order follows the roles, neither the alphabet nor the order of creation: Junk was made
  // before Archive but comes after it. Tutto shares the archive role and follows Archive, and the
  // folder without a role closes the list.
  EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "Sent", "Drafts", "Archive", "Tutto", "Junk", "Trash", "Zeta"}));
  EXPECT_EQ(roles, (std::vector<std::string>{"inbox", "sent", "drafts", "archive", "archive", "spam", "trash", ""}));
  EXPECT_EQ(folders[0].total, 3);
  EXPECT_EQ(folders[0].unread, 2);
}

TEST_F(ImapDriverDovecotTest, ItalianAndNonAsciiNamesAreListedAndUsable) {
  const std::string user = "bob@example.org";
  // None of these names is declared in kSpecialUse, so the roles expected below can come only from
  // the Italian names themselves. "altro" and "Beta" tell an order that ignores case from byte
  // order, in which the capital B would come first.
  create(user, {"Posta inviata", "Cestino", "Archivio", "Bozze", "Clienti/Societ\xC3\xA0", "\xE6\x97\xA5\xE6\x9C\xAC",
                "altro", "Beta"});
  server_->save(user, message("c@example.org", "cliente", "x"), "Clienti/Societ\xC3\xA0");
  server_->save(user, message("d@example.org", "giappone", "x"), "\xE6\x97\xA5\xE6\x9C\xAC");
  ImapDriver d = driver(account(user, "hunter2"));
  const auto folders = d.list_folders();
  std::vector<std::string> names, roles;
  std::map<std::string, std::string> ids;
  for (const auto& f : folders) {
    names.push_back(f.name);
    roles.push_back(f.role);
    ids[f.name] = f.id;
  }
  // "Clienti", the parent that holds no mail, is not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "Posta inviata", "Bozze", "Archivio", "Cestino", "altro", "Beta",
                                             "Clienti/Societ\xC3\xA0", "\xE6\x97\xA5\xE6\x9C\xAC"}));
  EXPECT_EQ(roles, (std::vector<std::string>{"inbox", "sent", "drafts", "archive", "trash", "", "", "", ""}));
  // The id is the name as IMAP carries it, in modified UTF-7. The letter after "Societ" is U+00E0,
  // whose 16 bits, filled up to 18, make the three base64 characters AOA, set between & and -.
  EXPECT_EQ(ids["Clienti/Societ\xC3\xA0"], "Clienti/Societ&AOA-");
  EXPECT_EQ(ids["\xE6\x97\xA5\xE6\x9C\xAC"], "&ZeVnLA-");
  // Messages are listed by id, not by shown name, so this proves that the encoded form opens the
  // folder it came from.
  EXPECT_EQ(subjects(d.list_messages(ids["Clienti/Societ\xC3\xA0"])), std::vector<std::string>{"cliente"});
  EXPECT_EQ(subjects(d.list_messages(ids["\xE6\x97\xA5\xE6\x9C\xAC"])), std::vector<std::string>{"giappone"});
  for (const auto& f : folders) EXPECT_EQ(status_of(user, f.name), f.name + " messages=" + std::to_string(f.total) + " unseen=" + std::to_string(f.unread));
  // A folder that does not exist is an error, not an empty page.
  EXPECT_THROW(d.list_messages("Nessuna"), net::ImapProtocolError);
}

// The uids are strings in the summaries, and sorting them as text would go wrong: descending text
// order is 9, 100, 10, while newest first by value is 100, 10, 9.
TEST_F(ImapDriverDovecotTest, UidsAreOrderedByValue) {
  const std::string user = "dave@example.org";
  std::vector<std::string> seeds;
  for (int i = 1; i <= 100; ++i) seeds.push_back(message("a@example.org", "n", "x"));
  server_->seed_maildir(user, seeds);
  doveadm({"mailbox", "status", "-u", user, "messages", "INBOX"});  // assigns the UIDs
  // Leaves uids 9, 10 and 100, one each of one, two and three digits, which is what makes text
  // order and numeric order differ.
  doveadm({"expunge", "-u", user, "mailbox", "INBOX", "uid", "1:8,11:99"});
  const MessagePage page = driver(account(user, "pw")).list_messages("INBOX", 50, 0, "");
  std::vector<std::string> uids;
  for (const auto& m : page.messages) uids.push_back(m.uid);
  EXPECT_EQ(uids, (std::vector<std::string>{"100", "10", "9"}));
  EXPECT_EQ(page.total, 3);
}

TEST_F(ImapDriverDovecotTest, ListsAndSearchesWithoutSettingSeen) {
  const std::string user = "erin@example.org";
  // The four messages are saved in uid order and listed newest first, so this one, uid 1, is the
  // last row, index 3, in the checks below.
  server_->save(user, message("Offerta Srl <offerte@example.org>", "Proposta", "Caff=C3=A8 pronto",
                              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"));
  // The subject holds raw UTF-8 bytes, not an encoded word, and both the listing and the UTF-8
  // search must bring it back intact.
  server_->save(user, message("b@example.org", "fattura societ\xC3\xA0", "x",
                              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"));
  server_->save(user, message("c@example.org", "altro", "x"));
  // An attachment whose file name is raw UTF-8: Dovecot sends it in BODYSTRUCTURE as a literal.
  server_->save(user, message("Mario Rossi <mario@example.org>", "Fattura allegata",
                              "--b\r\nContent-Type: text/plain\r\n\r\nin allegato\r\n--b\r\n"
                              "Content-Type: application/pdf; name=\"fattura_\xC3\xA8.pdf\"\r\n"
                              "Content-Disposition: attachment; filename=\"fattura_\xC3\xA8.pdf\"\r\n\r\nJVBERg==\r\n--b--",
                              "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n"));
  // A second session waits in IDLE on the folder and prints every answer the server pushes to it.
  testing::ChildProcess idle({testing::python3(), (testing::support_dir() / "imap_idle.py").string(),
                              std::to_string(server_->port()), ca_->root().string(), user, "pw", "INBOX"},
                             dir_->path() / "idle.log", "idling");
  // Taken after the IDLE session's SELECT, which takes the \Recent flags.
  const std::string flags_before = server_->flags(user);
  ImapDriver d = driver(account(user, "pw"));
  // `total` counts every match before the page is cut: the case with limit 2 and offset 1 shows
  // two subjects but still expects 4.
  struct Case {
    const char* name;
    int limit, offset;
    std::string query;
    std::vector<std::string> subjects;
    std::int64_t total;
  };
  // "offerta" occurs only in the sender's name, written with a capital, so that case also shows
  // that the search reaches the sender and ignores case. A query left with nothing but quotes,
  // backslashes and blanks lists everything, and a line break counts as a space between words.
  const Case cases[] = {
      {"everything", 50, 0, "", {"Fattura allegata", "altro", "fattura societ\xC3\xA0", "Proposta"}, 4},
      {"a page", 2, 1, "", {"altro", "fattura societ\xC3\xA0"}, 4},
      {"offset past the total", 50, 10, "", {}, 4},
      {"quoted ASCII", 50, 0, "  \"offerta\" ", {"Proposta"}, 1},
      {"UTF-8", 50, 0, "societ\xC3\xA0", {"fattura societ\xC3\xA0"}, 1},
      {"only quotes and backslashes", 50, 0, "\"\\ \"", {"Fattura allegata", "altro", "fattura societ\xC3\xA0", "Proposta"}, 4},
      {"a line break inside", 50, 0, "fattura\nsociet\xC3\xA0", {"fattura societ\xC3\xA0"}, 1},
      {"no match", 50, 0, "nessuno", {}, 0},
  };
  for (const Case& c : cases) {
    const MessagePage page = d.list_messages("INBOX", c.limit, c.offset, c.query);
    EXPECT_EQ(subjects(page), c.subjects) << c.name;
    EXPECT_EQ(page.total, c.total) << c.name;
  }
  const MessagePage all = d.list_messages("INBOX");
  // Stops the test here on a wrong count, since the lines below index the rows.
  ASSERT_EQ(all.messages.size(), 4u);
  EXPECT_EQ(all.messages[0].from_name, "Mario Rossi");
  EXPECT_EQ(all.messages[0].from_email, "mario@example.org");
  EXPECT_TRUE(all.messages[0].has_attachments);
  EXPECT_EQ(all.messages[0].snippet, "in allegato");
  EXPECT_FALSE(all.messages[1].has_attachments);
  EXPECT_EQ(all.messages[3].snippet, "Caff\xC3\xA8 pronto");
  // The header says 10:20:30 +0200, which is 08:20:30 in UTC.
  EXPECT_EQ(all.messages[3].date, "2025-03-05T08:20:30+00:00");
  EXPECT_FALSE(all.messages[3].is_read);
  // In IMAP a plain body fetch sets \Seen, so unchanged flags after all these listings show that
  // the snippets were read without marking anything.
  EXPECT_EQ(server_->flags(user), flags_before);

  // Flags set by another client show at the next listing, and in the IDLE session, which saw no
  // change before.
  doveadm({"flags", "add", "-u", user, "\\Seen \\Flagged", "mailbox", "INBOX", "uid", "1"});
  EXPECT_TRUE(idle.wait_for("FETCH")) << idle.output();
  const std::string pushed = idle.output();
  // The first and the last FETCH are the same one, so the server pushed a single change: the one
  // made by doveadm. A flag set by the listings would have added an earlier one.
  EXPECT_EQ(pushed.find("FETCH"), pushed.rfind("FETCH")) << pushed;
  EXPECT_NE(pushed.find("\\Flagged"), std::string::npos) << pushed;
  // The same driver lists again, so flags it read earlier must not be reused. Uid 1 is at index 3;
  // uid 2, at index 2, was not touched.
  const MessagePage after = d.list_messages("INBOX");
  EXPECT_TRUE(after.messages[3].is_read);
  EXPECT_TRUE(after.messages[3].is_flagged);
  EXPECT_FALSE(after.messages[2].is_read);
}

TEST_F(ImapDriverDovecotTest, AFolderMadeAgainListsItsNewMessages) {
  const std::string user = "carol@example.org";
  create(user, {"Temp"});
  server_->save(user, message("a@example.org", "vecchio 1", "x"), "Temp");
  server_->save(user, message("a@example.org", "vecchio 2", "x"), "Temp");
  ImapDriver d = driver(account(user, "pw"));
  // The driver has to see the old folder first; otherwise it would have nothing outdated to mix up
  // with the new one.
  EXPECT_EQ(d.list_messages("Temp").total, 2);
  doveadm({"mailbox", "delete", "-u", user, "Temp"});
  create(user, {"Temp"});
  server_->save(user, message("a@example.org", "nuovo", "x"), "Temp");
  // The folder has the same name but is a new mailbox, whose uids start over, so a uid alone does
  // not tell an old message from the new one.
  EXPECT_EQ(subjects(d.list_messages("Temp")), std::vector<std::string>{"nuovo"});
}

TEST_F(ImapDriverDovecotTest, RefusedSessions) {
  // The server is shared and its log keeps growing, so only what comes after this point belongs to
  // the sessions of this test.
  const std::string log_before = server_->log();
  try {
    driver(account("carol@example.org", "")).list_folders();
    // Reached only when nothing was thrown. The try block is there because the text of the error
    // is checked too, not just its type.
    ADD_FAILURE() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "smtp_password_encrypted vuoto per account carol@example.org");
  }
  ImapDriverOptions locked;
  locked.trust = net::mail_trust_for(ca_->root());
  // The return type must be written out: a body that only throws would be deduced as returning
  // void, which cannot stand in for a decryptor that returns a string.
  locked.decrypt = [](const std::string&) -> std::string { throw security::LockedKeystoreError("keystore locked"); };
  EXPECT_THROW(ImapDriver(account("carol@example.org", "pw"), locked).list_folders(), security::LockedKeystoreError);
  // Dovecot logs the end of both sessions, each logged out without any authentication attempt. A
  // connection that never finished its handshake (the fixture's own readiness probe, logged late)
  // is no session of ours.
  const std::string ours = "Aborted login by logging out (no auth attempts";
  // Reads the log afresh on each call, because the server writes to it while the test waits.
  const auto count = [&] {
    std::size_t n = 0;
    const std::string added = server_->log().substr(log_before.size());
    for (std::size_t at = added.find(ours); at != std::string::npos; at = added.find(ours, at + 1)) ++n;
    return n;
  };
  // The log lines may come after the client has gone. The wait ends at two or more, so a surplus
  // session ends it at once and fails the exact check that follows.
  testing::wait_for_change(server_->dir(), [&] { return count() >= 2; }, std::chrono::seconds(10));
  EXPECT_EQ(count(), 2u) << server_->log().substr(log_before.size());
  // Has to run before the login with a wrong password below, which is a real authentication
  // failure.
  EXPECT_EQ(server_->log().substr(log_before.size()).find("auth failed"), std::string::npos);

  // A wrong password is a protocol error, as the server was reached and answered. An untrusted
  // certificate and the other loopback address both end as network errors.
  EXPECT_THROW(driver(account("carol@example.org", "wrong")).list_folders(), net::ImapProtocolError);
  EXPECT_THROW(driver(account("carol@example.org", "pw"), other_ca_).list_folders(), net::ImapNetworkError);
  EXPECT_THROW(driver(account("carol@example.org", "pw", "127.0.0.2")).list_folders(), net::ImapNetworkError);
}

}  // namespace
}  // namespace vokmar::mail_client
