// The IMAP driver's changing operations and the Sent copy against a real server (Dovecot) in
// three set-ups: MOVE and UIDPLUS announced; neither announced; no trash and no archive folder,
// but a folder of all mail.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/dovecot.h"
#include "tests/support/process_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/mail_client/imap_driver.h"

namespace vokmar::mail_client {
namespace {

// The folders of all three set-ups in one list, so places() can ask about any of them whichever
// server it talks to. The expected strings in the table name folders in this order, INBOX first.
const char* kFolders[] = {"INBOX", "Trash", "Archive", "Tutto", "Clienti", "Sent", "Posta inviata \xC3\xA8"};

// With auto = create the folder exists from the start, so no test has to make it. An empty `use`
// leaves out special_use, which gives a plain folder without a role, such as Clienti.
std::string mailbox(const std::string& name, const std::string& use) {
  return "  mailbox \"" + name + "\" {\n    auto = create\n" + (use.empty() ? "" : "    special_use = " + use + "\n") + "  }\n";
}

// Set-up 0 keeps the server's own capability list. Set-up 1 replaces the list with one that names
// neither MOVE nor UIDPLUS, which sends the driver down its copy, mark and plain EXPUNGE path.
// Set-up 2 has no Trash, Archive or Sent, only a folder with the \All attribute.
std::string config(int setup) {
  std::string c = "namespace inbox {\n  inbox = yes\n  separator = /\n";
  if (setup != 2) c += mailbox("Trash", "\\Trash") + mailbox("Archive", "\\Archive");
  if (setup == 2) c += mailbox("Tutto", "\\All");
  c += mailbox("Clienti", "");
  if (setup == 0) c += mailbox("Sent", "\\Sent");
  if (setup == 1) c += mailbox("Posta inviata \xC3\xA8", "\\Sent");
  c += "}\n";
  if (setup == 1) c += "imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+\n";
  return c;
}

const char* kSetupNames[] = {"MOVE and UIDPLUS", "neither", "no trash, no archive"};

// Both tests share three servers, one per set-up, started once for the suite. What a test does to
// a mailbox stays there, so each case needs a user of its own: the table takes u0 upwards, one per
// row, and SentCopies takes u12.
class ImapDriverActionsTest : public ::testing::Test {
 protected:
  static constexpr int kUsers = 13;
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("dovecot-actions");
    ca_ = new testing::TestCa(dir_->path() / "ca");
    std::vector<testing::Dovecot::User> users;
    for (int i = 0; i < kUsers; ++i) users.push_back({"u" + std::to_string(i) + "@example.org", "pw"});
    for (int s = 0; s < 3; ++s) servers_[s] = new testing::Dovecot(ca_->good(), users, config(s));
  }
  // Takes things down in the reverse order of their creation: the servers run on the CA's
  // certificate, and the CA lives inside the temporary directory. The loop variable is a reference
  // to the pointer, so the null reaches the array itself.
  static void TearDownTestSuite() {
    for (auto*& s : servers_) {
      delete s;
      s = nullptr;
    }
    delete ca_;
    delete dir_;
  }
  // The decrypt hook stands in for the keystore: it drops the four characters "enc:" and leaves
  // the password every user was created with. Trust is built from the test CA's root, because the
  // servers' certificate comes from that CA.
  static ImapDriver driver(int setup, const std::string& user) {
    models::SenderAccount a;
    a.mailbox_email = user;
    a.smtp_password_encrypted = "enc:pw";
    a.imap_host = "127.0.0.1";
    a.imap_port = servers_[setup]->port();
    ImapDriverOptions options;
    options.trust = net::mail_trust_for(ca_->root());
    options.decrypt = [](const std::string& c) { return c.substr(4); };
    return ImapDriver(std::move(a), options);
  }
  static std::string doveadm(int setup, const std::vector<std::string>& args) { return servers_[setup]->doveadm_run(args); }
  // Messages are saved one by one into a folder that is still empty, so UID i holds subject m<i>.
  // The UIDs written in the table and the Message-ID searched for in SentCopies rely on this.
  static void seed(int setup, const std::string& user, const std::string& folder, int count) {
    for (int i = 1; i <= count; ++i)
      servers_[setup]->save(user, "From: a@example.org\r\nSubject: m" + std::to_string(i) +
                                      "\r\nMessage-ID: <m" + std::to_string(i) + "@example.org>\r\n\r\nx\r\n", folder);
  }
  // "Folder=m1,m2+S,..." for every non-empty folder: S \Seen, F \Flagged, D \Deleted.
  static std::string places(int setup, const std::string& user) {
    return servers_[setup]->places(user, {std::begin(kFolders), std::end(kFolders)});
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::TestCa* ca_ = nullptr;
  static inline std::array<testing::Dovecot*, 3> servers_{};
};

// The subjects whose expunge an IDLE session on a folder holding `subjects` (in UID order) was
// told of, by the sequence numbers it received.
std::vector<std::string> expunged(std::vector<std::string> subjects, const std::string& pushed) {
  // Sequence numbers shift down after each expunge, so every reported message is erased from the
  // list before the next line is read. With m1 to m4, "* 1 EXPUNGE" then "* 2 EXPUNGE" means m1
  // and then m3, since m3 is by then second of m2, m3, m4.
  std::vector<std::string> out;
  std::istringstream in(pushed);
  for (std::string line; std::getline(in, line);) {
    unsigned n = 0;
    // Other output of the IDLE script is skipped, and so is a number outside the remaining list,
    // which would index past its end.
    if (!line.ends_with(" EXPUNGE") || std::sscanf(line.c_str(), "pushed * %u", &n) != 1 || n == 0 ||
        n > subjects.size())
      continue;
    out.push_back(subjects[n - 1]);
    subjects.erase(subjects.begin() + (n - 1));
  }
  // The server may report the same removals in another order, for example 3 then 1; sorting makes
  // both compare equal to the wanted list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ImapDriverActionsTest, EachOperationInEachSetUp) {
  const std::string kUnsupportedTrash =
      "Nessuna cartella Cestino trovata su questo server IMAP: impossibile eliminare in sicurezza.";
  const std::string kUnsupportedArchive =
      "Questo server IMAP non ha una cartella Archivio: creane una chiamata 'Archive' o 'Archivio', oppure usa Sposta.";
  struct Row {
    const char* name;
    std::array<std::string, 3> source;  // where the four messages are, and the call's folder
    std::function<void(ImapDriver&, const std::string&)> act;
    std::array<std::string, 3> places;  // after the call; "!" + text: that refusal, nothing changed
    // Subjects in sorted order, as expunged() returns them. An empty list means no IDLE session is
    // started, except for the row named "delete".
    std::array<std::vector<std::string>, 3> idle_expunges;
    const char* before = nullptr;       // flags set on every message first
  };
  using V = std::vector<std::string>;
  // m4, already marked \Deleted by someone else, tells the expunge paths apart. Where MOVE or
  // UIDPLUS is announced only the named UIDs leave, so m4+D stays. In the second set-up the driver
  // must use plain EXPUNGE, which removes everything marked, so m4 vanishes and the IDLE session
  // hears of it too.
  const Row rows[] = {
      {"mark read, uids repeated", {"INBOX", "INBOX", "INBOX"},
       [](ImapDriver& d, const std::string& f) { d.mark_read(f, {"3", "1", "3"}, true); },
       {"INBOX=m1+S,m2,m3+S,m4+D", "INBOX=m1+S,m2,m3+S,m4+D", "INBOX=m1+S,m2,m3+S,m4+D"}, {}},
      {"mark unread", {"INBOX", "INBOX", "INBOX"},
       [](ImapDriver& d, const std::string& f) { d.mark_read(f, {"2"}, false); },
       {"INBOX=m1+S,m2,m3+S,m4+SD", "INBOX=m1+S,m2,m3+S,m4+SD", "INBOX=m1+S,m2,m3+S,m4+SD"}, {}, "\\Seen"},
      {"flag", {"INBOX", "INBOX", "INBOX"},
       [](ImapDriver& d, const std::string& f) { d.set_flag(f, {"2", "4"}, true); },
       {"INBOX=m1,m2+F,m3,m4+FD", "INBOX=m1,m2+F,m3,m4+FD", "INBOX=m1,m2+F,m3,m4+FD"}, {}},
      {"unflag", {"INBOX", "INBOX", "INBOX"},
       [](ImapDriver& d, const std::string& f) { d.set_flag(f, {"1"}, false); },
       {"INBOX=m1,m2+F,m3+F,m4+FD", "INBOX=m1,m2+F,m3+F,m4+FD", "INBOX=m1,m2+F,m3+F,m4+FD"}, {}, "\\Flagged"},
      {"delete", {"INBOX", "INBOX", "INBOX"},
       [](ImapDriver& d, const std::string& f) { d.delete_messages(f, {"3", "1"}); },
       {"INBOX=m2,m4+D Trash=m1,m3", "INBOX=m2 Trash=m1,m3", "!" + kUnsupportedTrash},
       {V{"m1", "m3"}, V{"m1", "m3", "m4"}, V{}}},
      {"delete inside the trash", {"Trash", "Trash", "INBOX"},
       [](ImapDriver& d, const std::string&) { d.delete_messages("Trash", {"1"}); },
       {"Trash=m2,m3,m4+D", "Trash=m2,m3", "!" + kUnsupportedTrash}, {V{"m1"}, V{"m1", "m4"}, V{}}},
      {"archive", {"INBOX", "INBOX", "INBOX"},
       [](ImapDriver& d, const std::string& f) { d.archive(f, {"2"}); },
       {"INBOX=m1,m3,m4+D Archive=m2", "INBOX=m1,m3 Archive=m2", "INBOX=m1,m3,m4+D Tutto=m2"},
       {V{"m2"}, V{"m2", "m4"}, V{"m2"}}},
      {"archive inside the archive", {"Archive", "Archive", "Tutto"},
       [](ImapDriver& d, const std::string& f) { d.archive(f, {"1"}); },
       {"Archive=m1,m2,m3,m4+D", "Archive=m1,m2,m3,m4+D", "Tutto=m1,m2,m3,m4+D"}, {V{}, V{}, V{}}},
      {"move", {"INBOX", "INBOX", "INBOX"},
       [](ImapDriver& d, const std::string& f) { d.move(f, {"2", "1"}, "Clienti"); },
       {"INBOX=m3,m4+D Clienti=m1,m2", "INBOX=m3 Clienti=m1,m2", "INBOX=m3,m4+D Clienti=m1,m2"},
       {V{"m1", "m2"}, V{"m1", "m2", "m4"}, V{"m1", "m2"}}},
      {"open a message: it stays unread", {"INBOX", "INBOX", "INBOX"},
       [](ImapDriver& d, const std::string& f) { EXPECT_EQ(d.get_message(f, "2").summary.subject, "m2"); },
       {"INBOX=m1,m2,m3,m4+D", "INBOX=m1,m2,m3,m4+D", "INBOX=m1,m2,m3,m4+D"}, {V{}, V{}, V{}}},
      {"nothing to do", {"INBOX", "INBOX", "INBOX"},
       [](ImapDriver& d, const std::string& f) {
         // An empty list returns before any folder lookup, so even the set-up without a trash
         // folder gives no refusal here; an exception would fail the row.
         d.mark_read(f, {}, true);
         d.set_flag(f, {}, true);
         d.delete_messages(f, {});
         d.archive(f, {});
         d.move(f, {}, "Clienti");
       },
       {"INBOX=m1,m2,m3,m4+D", "INBOX=m1,m2,m3,m4+D", "INBOX=m1,m2,m3,m4+D"}, {V{}, V{}, V{}}},
  };
  // Each row logs in as the user with its own index, so a row beyond the last user would have no
  // account.
  static_assert(std::size(rows) <= kUsers);
  for (int setup = 0; setup < 3; ++setup) {
    int n = 0;
    for (const Row& row : rows) {
      const std::string user = "u" + std::to_string(n++) + "@example.org";
      const std::string label = std::string(kSetupNames[setup]) + ": " + row.name;
      const std::string& source = row.source[setup];
      seed(setup, user, source, 4);
      if (row.before) doveadm(setup, {"flags", "add", "-u", user, row.before, "mailbox", source, "1:*"});
      // Another client marked m4 for removal and has not expunged it yet.
      doveadm(setup, {"flags", "add", "-u", user, "\\Deleted", "mailbox", source, "uid", "4"});
      // Taken after the flags are set, so a refused call is compared with a state that includes
      // m4+D.
      const std::string before = places(setup, user);
      std::optional<testing::ChildProcess> idle;
      // The session has to be idling before the driver acts, since the server only pushes expunges
      // to a session that has the folder open. The name check matters in the third set-up, where
      // delete is refused and the session must hear nothing.
      if (!row.idle_expunges[setup].empty() || row.name == std::string("delete"))
        idle.emplace(std::vector<std::string>{testing::python3(), (testing::support_dir() / "imap_idle.py").string(),
                                              std::to_string(servers_[setup]->port()), ca_->root().string(), user, "pw",
                                              source},
                     dir_->path() / ("idle-" + std::to_string(setup) + "-" + std::to_string(n) + ".log"), "idling");
      ImapDriver d = driver(setup, user);
      const std::string& want = row.places[setup];
      // Only MailActionUnsupported with exactly this text passes; any other exception leaves the
      // block and fails the test.
      if (want.starts_with("!")) {
        try {
          row.act(d, source);
          ADD_FAILURE() << label << ": no error";
        } catch (const MailActionUnsupported& e) {
          EXPECT_EQ(std::string(e.what()), want.substr(1)) << label;
        }
        EXPECT_EQ(places(setup, user), before) << label;
      } else {
        row.act(d, source);
        EXPECT_EQ(places(setup, user), want) << label;
      }
      if (idle) {
        const std::vector<std::string>& wanted = row.idle_expunges[setup];
        // The whole output is parsed again each time, because a sequence number means something
        // only after all the earlier ones. When nothing is wanted this holds at once, and the
        // pause below is what gives a stray expunge time to show.
        const auto enough = [&] { return expunged({"m1", "m2", "m3", "m4"}, idle->output()).size() >= wanted.size(); };
        testing::wait_for_change(dir_->path(), enough, std::chrono::seconds(5));
        // A moment for anything more than wanted to arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(expunged({"m1", "m2", "m3", "m4"}, idle->output()), wanted) << label << "\n" << idle->output();
      }
    }
  }
}

// The text mixes bare LF endings with a lone CR between "Riga uno" and "Riga due", to check that
// both are sent as CRLF.
TEST_F(ImapDriverActionsTest, SentCopies) {
  const std::string message = "From: noi@example.org\nTo: cliente@example.org\nSubject: inviata\n"
                              "Message-ID: <inviata@example.org>\n\nRiga uno\rRiga due\n";
  // No folder with the sent role.
  EXPECT_EQ(driver(2, "u12@example.org").append_to_sent(message, "<inviata@example.org>"),
            (SentCopyOutcome{std::nullopt, std::string(SENT_COPY_NO_FOLDER)}));

  const std::string user = "u12@example.org";
  const auto unseen = [&](int setup, const std::string& folder) {
    return doveadm(setup, {"-f", "flow", "mailbox", "status", "-u", user, "messages unseen", folder});
  };
  ImapDriver d = driver(0, user);
  seed(0, user, "Sent", 1);  // Message-ID <m1@example.org>, unread
  // The lookup goes by the id passed in, not by the message's own header: the text carries another
  // Message-ID, yet the copy is held back because m1 is already in the folder.
  EXPECT_EQ(d.append_to_sent(message, "<m1@example.org>"),
            (SentCopyOutcome{std::nullopt, std::string(SENT_COPY_ALREADY_THERE)}));
  EXPECT_EQ(unseen(0, "Sent"), "Sent messages=1 unseen=1\n");
  // Ids that cannot go into the search are not looked for: the copy is written.
  const std::string hostile[] = {"", "<a\"b@example.org>", "<a\\b@example.org>", "<societ\xC3\xA0@example.org>",
                                 "<m1@example.org>\r\nA1 DELETE INBOX", std::string("<m1\0@example.org>", 17)};
  // The fifth id begins with that of the seeded m1, so a search cut at the line break would have
  // found it and written nothing. The last one is built with an explicit length, 17, to keep the
  // NUL inside it.
  for (const std::string& id : hostile)
    EXPECT_EQ(d.append_to_sent(message, id), (SentCopyOutcome{std::string("Sent"), std::nullopt})) << id;
  EXPECT_EQ(d.append_to_sent(message), (SentCopyOutcome{std::string("Sent"), std::nullopt}));
  // One seeded message, six copies from the loop and one without an id make 8. Only the seeded one
  // is unseen, so every copy was filed as \Seen.
  EXPECT_EQ(unseen(0, "Sent"), "Sent messages=" + std::to_string(2 + std::size(hostile)) + " unseen=1\n");
  // UID 1 is the seeded message, so UID 2 is the first copy written.
  const std::string stored = doveadm(0, {"fetch", "-u", user, "flags text", "mailbox", "Sent", "uid", "2"});
  EXPECT_NE(stored.find("\\Seen"), std::string::npos) << stored;
  EXPECT_NE(stored.find("Riga uno\nRiga due"), std::string::npos) << stored;

  // The wire id of a Sent folder with a non-ASCII name; the server without LITERAL+ or UIDPLUS.
  EXPECT_EQ(driver(1, user).append_to_sent(message, "<nuova@example.org>"),
            (SentCopyOutcome{std::string("Posta inviata &AOg-"), std::nullopt}));
  // doveadm takes the folder name in UTF-8, while the driver returns the modified UTF-7 of the
  // wire: è is U+00E8, whose 16 bits in groups of six give 0, 14 and 32, written "AOg".
  EXPECT_EQ(unseen(1, "Posta inviata \xC3\xA8"), "Posta inviata \xC3\xA8 messages=1 unseen=0\n");
}

}  // namespace
}  // namespace vokmar::mail_client
