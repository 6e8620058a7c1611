// The IMAP driver reading messages and attachments from a real server (Dovecot), compared with
// what python3's imaplib and email package read of the same messages.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "tests/support/child_process.h"
#include "tests/support/client_mail_shapes.h"
#include "tests/support/dovecot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/mail_client/imap_values.h"
#include "vokmar/mail_client/imap_driver.h"

namespace vokmar::mail_client {
namespace {

namespace json = boost::json;
using namespace testing::client_mail;

// Tests that add or remove mail have a user each, so uids written as literals hold in whatever
// order the tests run. This user's INBOX is shared by several tests, which only read it.
const std::string kUser = "reader@example.org";
const std::string kPassword = "pw";
const std::string kCorpusUser = "corpus@example.org";
const std::string kPageUser = "page@example.org";
const std::string kUnreadableUser = "unreadable@example.org";
const std::string kLargeUser = "large@example.org";
const std::string kPartsUser = "parts@example.org";
const std::string kTwoTextsUser = "texts@example.org";

// A message with alternative bodies, addresses and ids, and one PDF.
const std::string kReport = R"(From: Mario Rossi <mario@example.org>
To: noi@example.org
Cc: "Bianchi, Anna" <anna@example.org>, luca@example.org
Subject: =?UTF-8?Q?Relazione_societ=C3=A0?=
Date: Wed, 05 Mar 2025 10:20:30 +0200
Message-ID: <rel-1@example.org>
In-Reply-To: <prima@example.org>
References: <zero@example.org> <prima@example.org>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="esterno"

--esterno
Content-Type: multipart/alternative; boundary="interno"

--interno
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

Ecco la relazione, caff=C3=A8 incluso.
--interno
Content-Type: text/html; charset=utf-8

<p>Ecco la <b>relazione</b></p>
--interno--
--esterno
Content-Type: application/pdf; name="relazione.pdf"
Content-Disposition: attachment; filename="relazione.pdf"
Content-Transfer-Encoding: base64

JVBERi0xLjQgZmludG8KAAEC
--esterno--
)";

// One attachment of every kind whose name or content takes decoding.
const std::string kCases = R"(From: casi@example.org
To: noi@example.org
Subject: allegati
Message-ID: <casi@example.org>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b"

--b
Content-Type: text/plain

casi
--b
Content-Type: application/octet-stream
Content-Disposition: attachment
Content-Transfer-Encoding: base64

iVBORyBzZW56YSBub21l
--b
Content-Type: application/pdf
Content-Disposition: attachment; filename="=?UTF-8?B?ZmF0dHVyYSDDqC5wZGY=?="
Content-Transfer-Encoding: base64

JVBERi0xLjQgZmludG8KAAEC
--b
Content-Type: text/csv
Content-Disposition: attachment; filename*0*=UTF-8''prezzi%20; filename*1*=%C3%A8.csv

a;b
--b
Content-Type: text/plain; charset=utf-8
Content-Disposition: attachment; filename="nota.txt"
Content-Transfer-Encoding: quoted-printable

riga lunga =
spezzata=C3=A8
--b
Content-Type: application/octet-stream
Content-Disposition: attachment; filename="dati.bin"
Content-Transfer-Encoding: x-uuencode

begin 644 dati.bin
/8VEA;R!M;VYD;P#_('5U
`
end
--b
Content-Type: application/octet-stream; name="vecchio.bin"
Content-Transfer-Encoding: uue

begin 600 vecchio.bin
/8VEA;R!M;VYD;P#_('5U
`
end
--b
Content-Type: message/rfc822
Content-Disposition: attachment; filename="inoltrato.eml"

From: altro@example.org
Subject: inoltrato

corpo inoltrato
--b
Content-Type: text/plain; charset=utf-8
Content-Disposition: attachment; filename="sette.txt"
Content-Transfer-Encoding: 7bit

sette bit
--b
Content-Type: text/plain; charset=utf-8
Content-Disposition: attachment; filename="otto.txt"
Content-Transfer-Encoding: 8bit

otto bit è
--b--
)";

// The Python helper passes part contents as hex, since JSON text cannot carry arbitrary bytes:
// "2550" gives "%P". An odd last digit is dropped, and a pair that does not start with a hex digit
// makes stoi throw.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// A failed command marks the test as failed but still returns its output, so the caller goes on
// with whatever was printed.
std::string run(const std::string& line) {
  testing::CommandResult result = testing::run_command(line);
  EXPECT_EQ(result.status, 0) << line << "\n" << result.output;
  return std::move(result.output);
}

// Two servers hold the same users, and the suite compares three readings of one message: the
// driver's whole reading, its reading part by part, and Python's. The mail saved at setup is
// addressed by uid, so the order of saving is part of the contract with the tests.
class ImapDriverReadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("dovecot-reading");
    ca_ = new testing::TestCa(dir_->path() / "ca");
    const std::vector<testing::Dovecot::User> users = {{kUser, kPassword},
                                                       {kCorpusUser, kPassword},
                                                       {kPageUser, kPassword},
                                                       {kUnreadableUser, kPassword},
                                                       {kLargeUser, kPassword},
                                                       {kPartsUser, kPassword},
                                                       {kTwoTextsUser, kPassword}};
    // Runs with its default capabilities, unlike the second server below. The setup mail goes only
    // here; `plain_server_` starts empty and is filled by the tests that use it.
    server_ = new testing::Dovecot(ca_->good(), users);
    // The same server announcing no BINARY: parts are decoded and sized by the driver alone.
    plain_server_ = new testing::Dovecot(ca_->good(), users,
                                         "imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+\n");
    // Gives kReport uid 1 and kCases uid 2, the numbers the tests use. The literals above have
    // bare line feeds, so they are turned to CRLF before they are saved.
    for (const std::string* m : {&kReport, &kCases}) server_->save(kUser, core::mail_client::crlf_line_endings(*m));
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VOKMAR_TEST_DATA_DIR) + "/mail_client/corpus"))
      if (entry.file_size() > 0) corpus_.push_back(entry.path());  // an empty message is "not found"
    // A directory is walked in no particular order; sorting fixes the rule that corpus_[i] has uid
    // i + 1.
    std::sort(corpus_.begin(), corpus_.end());
    for (const auto& file : corpus_) {
      // Corpus files go in byte for byte, without the line-ending conversion applied to the
      // literals above.
      std::ifstream in(file, std::ios::binary);
      server_->save(kCorpusUser, std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
  // The servers go first, then the authority that issued their certificate, and last the directory
  // that holds its files.
  static void TearDownTestSuite() {
    delete plain_server_;
    delete server_;
    delete ca_;
    delete dir_;
  }
  static ImapDriver driver() { return driver_for(kUser); }
  // A null `server` means `server_`. Both servers use a certificate of the same authority, so only
  // the port differs.
  static ImapDriver driver_for(const std::string& user, testing::Dovecot* server = nullptr) {
    models::SenderAccount a;
    a.mailbox_email = user;
    a.smtp_password_encrypted = "enc:" + kPassword;
    a.imap_host = "127.0.0.1";
    a.imap_port = (server ? server : server_)->port();
    ImapDriverOptions options;
    options.trust = net::mail_trust_for(ca_->root());
    options.decrypt = [](const std::string& c) { return c.substr(4); };
    return ImapDriver(std::move(a), options);
  }
  // What python3 reads of message `uid` of the INBOX.
  static json::object python_reading(const std::string& uid, const std::string& user = kUser,
                                     const std::string& sections = "") {
    // The line goes through a shell. `sections` is left unquoted on purpose of use: "2 3 " must
    // split into one argument for each part. Error output is merged in so that a Python traceback
    // shows in the failure, where it also keeps the output from parsing as JSON. The port is that
    // of `server_`, so mail on the other server cannot be read this way.
    const std::string line = testing::python3() + " '" + (testing::support_dir() / "imap_read.py").string() + "' " +
                             std::to_string(server_->port()) + " '" + ca_->root().string() + "' " + user + " " +
                             kPassword + " INBOX " + uid + " " + sections + " 2>&1";
    const std::string out = run(line);
    return json::parse(out).as_object();
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::TestCa* ca_ = nullptr;
  static inline testing::Dovecot* server_ = nullptr;
  static inline testing::Dovecot* plain_server_ = nullptr;
  // Sorted by path and without empty files. Skipping a file at saving but not here would shift all
  // later uids by one.
  static inline std::vector<std::filesystem::path> corpus_;
};

// Keeps the order of the array, so a comparison with the driver's list checks the order of the
// addresses too.
std::vector<std::string> strings(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
  return out;
}

TEST_F(ImapDriverReadingTest, MessagesAndAttachmentsReadAsPythonReadsThemAndStayUnread) {
  testing::ChildProcess idle({testing::python3(), (testing::support_dir() / "imap_idle.py").string(),
                              std::to_string(server_->port()), ca_->root().string(), kUser, kPassword, "INBOX"},
                             dir_->path() / "idle.log", "idling");
  // Taken once the other session is idling on the folder, so that its opening of the folder does
  // not count as a change.
  const std::string flags_before = server_->flags(kUser);
  ImapDriver d = driver();
  for (const std::string uid : {"1", "2"}) {
    const MailMessageDetail detail = d.get_message("INBOX", uid);
    const json::object py = python_reading(uid);
    EXPECT_EQ(detail.body_text, py.at("text").as_string()) << uid;
    EXPECT_EQ(detail.body_html, py.at("html").as_string()) << uid;
    EXPECT_EQ(detail.cc, strings(py.at("cc"))) << uid;
    EXPECT_EQ(detail.message_id, py.at("message_id").as_string()) << uid;
    EXPECT_EQ(detail.in_reply_to, py.at("in_reply_to").as_string()) << uid;
    EXPECT_EQ(detail.references, py.at("references").as_string()) << uid;
    EXPECT_EQ(detail.summary.uid, uid);
    EXPECT_EQ(detail.summary.folder, "INBOX");
    EXPECT_FALSE(detail.summary.is_read) << uid;
    const json::array& attachments = py.at("attachments").as_array();
    // Both lists are indexed together below, so a difference in length has to stop the test.
    ASSERT_EQ(detail.attachments.size(), attachments.size()) << uid;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
      const MailAttachmentInfo& ours = detail.attachments[i];
      // Each entry is an array of part number, file name, type and size, in that order.
      const json::array& theirs = attachments[i].as_array();
      EXPECT_EQ(ours.part_id, theirs[0].as_string()) << uid;
      EXPECT_EQ(ours.filename, theirs[1].as_string()) << uid;
      EXPECT_EQ(ours.mime_type, theirs[2].as_string()) << uid;
      // A negative size from Python is not compared. The driver's size is still checked in that
      // case, against the length of the download below.
      if (theirs[3].as_int64() >= 0) {
        EXPECT_EQ(ours.size, theirs[3].as_int64()) << uid << " " << ours.part_id;
      }
      // The section numbers are the server's: the part fetched by its number is the one listed.
      const AttachmentContent content = d.get_attachment("INBOX", uid, ours.part_id);
      EXPECT_EQ(content.content, unhex(py.at("parts").as_object().at(ours.part_id).as_string())) << uid << " " << ours.part_id;
      // The listed size is that of the decoded content, not of the base64 or quoted-printable text
      // that travels.
      EXPECT_EQ(ours.size, static_cast<std::int64_t>(content.content.size())) << uid << " " << ours.part_id;
      EXPECT_EQ(content.filename, ours.filename) << uid;
      EXPECT_EQ(content.mime_type, ours.mime_type) << uid;
    }
  }
  // The header is an encoded word: its underscore stands for a space, and =C3=A0 for the two bytes
  // of the accented letter.
  EXPECT_EQ(d.get_message("INBOX", "1").summary.subject, "Relazione societ\xC3\xA0");

  // The named cases, as the user downloads them.
  struct Case {
    std::string part_id, filename, mime_type, content;
  };
  // Part 1 is the text "casi", so the attachments start at 2. A part without a name gets
  // "allegato-" and its number. Contents with a zero byte need an explicit length, or the literal
  // would end there: "%PDF-1.4 finto" and its line break are 15 bytes, and three more make 18.
  // Part 7 takes its name from Content-Type, having no Content-Disposition.
  const Case cases[] = {
      {"2", "allegato-2", "application/octet-stream", "\x89PNG senza nome"},
      {"3", "fattura \xC3\xA8.pdf", "application/pdf", std::string("%PDF-1.4 finto\n\x00\x01\x02", 18)},
      {"5", "nota.txt", "text/plain", "riga lunga spezzata\xC3\xA8"},
      {"6", "dati.bin", "application/octet-stream", std::string("ciao mondo\x00\xff uu", 15)},
      {"7", "vecchio.bin", "application/octet-stream", std::string("ciao mondo\x00\xff uu", 15)},
      {"9", "sette.txt", "text/plain", "sette bit"},
      {"10", "otto.txt", "text/plain", "otto bit \xC3\xA8"},
  };
  for (const Case& c : cases) {
    const AttachmentContent got = d.get_attachment("INBOX", "2", c.part_id);
    EXPECT_EQ(got.filename, c.filename) << c.part_id;
    EXPECT_EQ(got.mime_type, c.mime_type) << c.part_id;
    // Dovecot's MIME header ends in its own blank line: no part gains a line break before it.
    EXPECT_EQ(got.content, c.content) << c.part_id;
  }
  const AttachmentContent csv = d.get_attachment("INBOX", "2", "4");
  // The name comes in two numbered pieces, "prezzi%20" and "%C3%A8.csv", which are joined and
  // percent-decoded.
  EXPECT_EQ(csv.filename, "prezzi \xC3\xA8.csv");
  const AttachmentContent forwarded = d.get_attachment("INBOX", "2", "8");
  EXPECT_EQ(forwarded.mime_type, "message/rfc822");
  // An enclosed message downloads with its own headers, blank line and body, in CRLF lines.
  EXPECT_NE(forwarded.content.find("Subject: inoltrato\r\n\r\ncorpo inoltrato"), std::string::npos) << forwarded.content;

  EXPECT_EQ(server_->flags(kUser), flags_before);
  // Comparing flags before and after would miss a change that was later undone; the idle session
  // would have been told of it.
  EXPECT_EQ(idle.output().find("FETCH"), std::string::npos) << idle.output();
}

TEST_F(ImapDriverReadingTest, CorpusSectionsAreTheServersOwn) {
  ImapDriver d = driver_for(kCorpusUser);
  // Counts the parts compared, because messages without attachments are skipped and a corpus that
  // yielded none would otherwise pass.
  std::size_t checked = 0;
  for (std::size_t i = 0; i < corpus_.size(); ++i) {
    const std::string uid = std::to_string(i + 1);
    const std::string name = corpus_[i].filename().string();
    const MailMessageDetail detail = d.get_message("INBOX", uid);
    if (detail.attachments.empty()) continue;
    std::string sections;
    // Python is asked for exactly the numbers the driver listed, so a part that the driver numbers
    // differently from the server shows up as different bytes.
    for (const MailAttachmentInfo& a : detail.attachments) sections += a.part_id + " ";
    const json::object parts = python_reading(uid, kCorpusUser, sections).at("parts").as_object();
    for (const MailAttachmentInfo& a : detail.attachments) {
      const AttachmentContent got = d.get_attachment("INBOX", uid, a.part_id);
      EXPECT_EQ(got.content, unhex(parts.at(a.part_id).as_string())) << name << " " << a.part_id;
      EXPECT_EQ(got.filename, a.filename) << name << " " << a.part_id;
      // The size announced in the detail must be the length of what is downloaded afterwards.
      EXPECT_EQ(static_cast<std::int64_t>(got.content.size()), a.size) << name << " " << a.part_id;
      EXPECT_EQ(got.mime_type, a.mime_type) << name << " " << a.part_id;
      ++checked;
    }
  }
  EXPECT_GE(checked, 8u);
}

// The fields of a detail, one a line, for a readable difference; without `sizes`, the
// attachments' sizes left out.
std::string shown(const MailMessageDetail& d, bool sizes = true) {
  // What is not written here is not compared: the uid, the folder and `body_truncated` are left
  // out. The flags are three digits for read, flagged and has attachments, so an unread, unflagged
  // message with an attachment shows 001.
  std::string out = "from " + d.summary.from_name + " <" + d.summary.from_email + ">\nsubject " + d.summary.subject +
                    "\ndate " + d.summary.date + "\nsnippet " + d.summary.snippet + "\ntext " + d.body_text +
                    "\nhtml " + d.body_html + "\nids " + d.message_id + " " + d.in_reply_to + " " + d.references +
                    "\nflags " + std::to_string(d.summary.is_read) + std::to_string(d.summary.is_flagged) +
                    std::to_string(d.summary.has_attachments) + "\n";
  // One line for each recipient and attachment, in list order, so a changed order also counts as a
  // difference.
  for (const std::string& to : d.summary.to) out += "to " + to + "\n";
  for (const std::string& cc : d.cc) out += "cc " + cc + "\n";
  for (const MailAttachmentInfo& a : d.attachments)
    out += "attachment " + a.part_id + " " + a.filename + " " + a.mime_type + " " + (sizes ? std::to_string(a.size) : "") + "\n";
  return out;
}

// Message `uid` of the INBOX read part by part, on a session of its own.
std::optional<MailMessageDetail> read_by_parts(ImapDriver& d, const std::string& uid) {
  std::optional<MailMessageDetail> out;
  // An IMAP fetch acts on the selected mailbox, so the folder is selected before the read, in the
  // same session. The result leaves the callback through `out`.
  d.with_session([&](net::ImapClient& client) {
    d.select(client, "INBOX", true);
    out = d.read_by_parts(client, "INBOX", uid);
  });
  return out;
}

// A message too large to fetch whole is read part by part: read so, every message of the corpus
// but one gives the detail its whole reading gives, attachment sizes included.
TEST_F(ImapDriverReadingTest, ReadingPartByPartGivesTheWholeReading) {
  ImapDriver d = driver_for(kCorpusUser);
  for (std::size_t i = 0; i < corpus_.size(); ++i) {
    const std::string uid = std::to_string(i + 1);
    // These messages take the usual path in get_message(), while the line below forces the reading
    // by parts whatever their size.
    const MailMessageDetail whole = d.get_message("INBOX", uid);
    const std::optional<MailMessageDetail> by_parts = read_by_parts(d, uid);
    // One difference: an enclosed message of a type other than message/rfc822 is a leaf of the
    // structure, not looked into, so its text stays out of the body.
    if (corpus_[i].filename() == "global.eml") {
      // Only the part outside the enclosed message counts as body here, so the full comparison is
      // skipped for this file.
      EXPECT_EQ(by_parts->body_text, "fuori");
      continue;
    }
    EXPECT_EQ(shown(*by_parts), shown(whole)) << corpus_[i].filename();
  }
  ImapDriver named = driver();
  for (const std::string uid : {"1", "2"}) {
    const MailMessageDetail whole = named.get_message("INBOX", uid);
    const std::optional<MailMessageDetail> by_parts = read_by_parts(named, uid);
    // Message 2 has uuencoded parts: Dovecot gives no decoded size of any of its parts then, and
    // the sizes are reckoned from the structure's.
    EXPECT_EQ(shown(*by_parts, uid == "1"), shown(whole, uid == "1")) << uid;
  }
}

TEST_F(ImapDriverReadingTest, MissingMessagesAndPartsAreReported) {
  ImapDriver d = driver();
  try {
    // The INBOX of this user holds two messages, so uid 99 cannot exist. The error has to name
    // both the uid and the folder.
    d.get_message("INBOX", "99");
    ADD_FAILURE() << "no error";
  } catch (const net::ImapProtocolError& e) {
    EXPECT_STREQ(e.what(), "Messaggio 99 non trovato in 'INBOX'");
  }
  // A missing folder is reported with the same type of error as a missing message.
  EXPECT_THROW(d.get_message("Nessuna", "1"), net::ImapProtocolError);
}

// Every row of one page shows the snippet its detail shows, wherever its text part lies.
TEST_F(ImapDriverReadingTest, EveryRowOfAPageHasItsSnippet) {
  // The bodies differ in where and how the text lies. They are saved in this order and listed
  // newest first, so the last one is row 0 and "senza riempimento", the fourth, is row 1.
  const std::pair<std::string, std::string> mails[] = {
      {"semplice", kPlainBody}, {"con allegato", kAttachedBody}, {"con immagine", kInlineBody},
      {"senza riempimento", kUnpaddedBody}, {"ancora semplice", kPlainBody}};
  for (const auto& [subject, body] : mails) server_->save(kPageUser, page_message(subject, body));
  ImapDriver d = driver_for(kPageUser);
  const MessagePage page = d.list_messages("INBOX", 50, 0, "");
  ASSERT_EQ(page.messages.size(), std::size(mails));
  for (const MailMessageSummary& row : page.messages) {
    const MailMessageDetail detail = d.get_message("INBOX", row.uid);
    // Checked apart from the comparison, because two empty snippets would be equal as well.
    EXPECT_FALSE(row.snippet.empty()) << row.subject;
    EXPECT_EQ(row.snippet, detail.summary.snippet) << row.subject;
  }
  EXPECT_EQ(page.messages[1].snippet, "Ciao, caff\xC3\xA8!");
  // The same rows on pages of one.
  for (int offset = 0; offset < 5; ++offset)
    EXPECT_EQ(d.list_messages("INBOX", 1, offset, "").messages.at(0).snippet, page.messages[offset].snippet) << offset;
}

// A message the server cannot read (its file unreadable to the server) does not hide its page:
// its row carries its uid alone, the others are whole; opening it fails, the others open.
TEST_F(ImapDriverReadingTest, APageWithAnUnreadableMessageStillShows) {
  std::vector<std::string> messages;
  for (int i = 1; i <= 4; ++i)
    messages.push_back(page_message("messaggio " + std::to_string(i), i == 2 ? kAttachedBody : kPlainBody));
  // The index counts from zero, so 2 is the third message, the one with uid 3 in the checks below.
  const std::string stem = save_noting(*server_, kUnreadableUser, messages, 2);
  ImapDriver d = driver_for(kUnreadableUser);
  const MailMessageDetail fourth_before = d.get_message("INBOX", "4");  // the folder is in order now
  const UnreadableFile closed(*server_, kUnreadableUser, stem);

  // Three pages that contain uid 3: among all four messages, first of two, and alone, where no
  // readable message shares the page.
  for (const auto& [limit, offset] : std::vector<std::pair<int, int>>{{50, 0}, {2, 1}, {1, 1}}) {
    const MessagePage page = d.list_messages("INBOX", limit, offset, "");
    // The unreadable message still counts in the total.
    EXPECT_EQ(page.total, 4);
    std::vector<std::string> uids;
    for (const MailMessageSummary& row : page.messages) {
      uids.push_back(row.uid);
      if (row.uid == "3") {
        // Built from defaults with just uid and folder set, so the comparison fails if the row
        // carries anything else, even in part.
        MailMessageSummary alone;
        alone.uid = "3";
        alone.folder = "INBOX";
        EXPECT_EQ(row, alone);
      } else {
        EXPECT_EQ(row.subject, "messaggio " + row.uid);
        EXPECT_FALSE(row.snippet.empty()) << row.uid;
      }
    }
    const std::vector<std::string> all = {"4", "3", "2", "1"};
    // With offset 1 and limit 2 the slice is 3, 2. The minimum keeps a limit of 50 from running
    // past the end of the four uids.
    EXPECT_EQ(uids, std::vector<std::string>(all.begin() + offset, all.begin() + std::min<int>(4, offset + limit)));
  }
  // The snippet was taken before the file was closed, and a broken neighbour on the page must not
  // alter it.
  EXPECT_EQ(d.list_messages("INBOX", 50, 0, "").messages.front().snippet, fourth_before.summary.snippet);
  EXPECT_THROW(d.get_message("INBOX", "3"), net::ImapError);
  for (const std::string uid : {"1", "2", "4"}) EXPECT_EQ(d.get_message("INBOX", uid).summary.subject, "messaggio " + uid);
}

// Bytes of a large attachment, the same for every call.
char pattern_byte(std::size_t i) { return static_cast<char>((i * 131 + (i >> 9)) & 0xff); }

// A message with a short text and one base64 attachment of `size` bytes.
void write_attachment_message(std::ostream& out, std::size_t size) {
  // Writes to a stream piece by piece, so a message of tens of megabytes is not built in memory
  // first.
  out << "From: Archivio <archivio@example.org>\r\nTo: large@example.org\r\nSubject: catalogo\r\n"
         "Date: Mon, 10 Mar 2025 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nIn allegato il catalogo.\r\n"
         "--b\r\nContent-Type: application/pdf; name=\"catalogo.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"catalogo.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  std::string chunk;
  // 57 bytes make 76 base64 characters, the longest line MIME allows. As 57 is a multiple of 3,
  // padding can occur only on the last line: 50,000,000 bytes leave 56 for it, which takes one
  // padding character.
  for (std::size_t at = 0; at < size; at += 57) {
    chunk.clear();
    for (std::size_t i = at; i < std::min(size, at + 57); ++i) chunk += pattern_byte(i);
    out << core::crypto::base64::encode(chunk) << "\r\n";
  }
  out << "--b--\r\n";
}

// An attachment listed within 64 MiB downloads whole, from a server that decodes it and from one
// that does not; one above 64 MiB is refused.
TEST_F(ImapDriverReadingTest, AttachmentsWithin64MiBDecodedDownload) {
  // 64 MiB is 67,108,864 bytes, between the two sizes. In base64 with its line breaks the smaller
  // one takes 68,421,054 bytes, more than 64 MiB, so this passes only if the limit is held against
  // decoded bytes.
  constexpr std::size_t kWithin = 50'000'000, kAbove = 70'000'000;
  for (testing::Dovecot* server : {server_, plain_server_}) {
    for (std::size_t size : {kWithin, kAbove}) {
      server->seed_maildir_file(kLargeUser, [&](std::ostream& out) { write_attachment_message(out, size); });
      // Each gets its uid before the next one arrives.
      server->doveadm_run({"mailbox", "status", "-u", kLargeUser, "messages", "INBOX"});
    }
    ImapDriver d = driver_for(kLargeUser, server);
    const MailMessageDetail detail = d.get_message("INBOX", "1");
    ASSERT_EQ(detail.attachments.size(), 1u);
    EXPECT_EQ(detail.attachments[0].size, static_cast<std::int64_t>(kWithin));
    const AttachmentContent got = d.get_attachment("INBOX", "1", "2");
    EXPECT_EQ(got.filename, "catalogo.pdf");
    EXPECT_EQ(got.mime_type, "application/pdf");
    // Stops on a wrong length, since the loop below indexes the content up to kWithin.
    ASSERT_EQ(got.content.size(), kWithin);
    // Counts the differing bytes instead of comparing strings, so that a failure prints a number
    // and not 50 MB of content.
    std::size_t differ = 0;
    for (std::size_t i = 0; i < kWithin; ++i) differ += got.content[i] != pattern_byte(i);
    EXPECT_EQ(differ, 0u);
    // The limit applies to the part and not to the message: the attachment of message 2 is refused
    // while its short text, part 1, still downloads.
    EXPECT_THROW(d.get_attachment("INBOX", "2", "2"), AttachmentTooLarge);
    EXPECT_EQ(d.get_attachment("INBOX", "2", "1").content, "In allegato il catalogo.");
    // Removes the large messages before the next server gets its own copies.
    server->doveadm_run({"expunge", "-u", kLargeUser, "mailbox", "INBOX", "all"});
  }
}

// Read part by part, text parts are kept while they fit in 4 MiB together; one that does not is
// listed to download instead, and the detail says the body is cut. Attachment sizes from a server
// that gives no decoded sizes: base64 without its padding, quoted-printable decoded.
TEST_F(ImapDriverReadingTest, ReadingByPartsKeepsTheTextWithinItsBudget) {
  // Text in lines of 1,000 bytes, as mail carries it.
  std::string first, second;
  // `first` comes to 3,071,998 bytes and `second`, with the two added below, to 3,072,002. Either
  // fits in 4 MiB, which is 4,194,304 bytes, but not both together.
  for (int n = 0; n < 3 * 1024; ++n) {
    first += (n ? "\r\n" : "") + std::string(998, 'a');
    second += std::string(998, 'b') + "\r\n";
  }
  // Ends in a character of two bytes and without a line break: the break written before the next
  // boundary belongs to the boundary, so the download must equal `second` exactly.
  second += "\xC3\xA8";
  std::string pdf;
  // 20,000 is not a multiple of 3, so the base64 ends in one padding character. The 26,668
  // characters would give 20,001 bytes if it were not subtracted.
  for (std::size_t i = 0; i < 20'000; ++i) pdf += pattern_byte(i);
  const std::string qp = "prezzo=3D12,50 caff=C3=A8 riga lunga che va a capo con un a capo morbido =\r\nqui.\r\n";
  // The parts are numbered in this order: the two long texts are 1 and 2, the HTML is 3, the PDF 4
  // and the CSV 5.
  std::string message = page_message(
      "grande",
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
          first + "\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
          second + "\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>breve</p>\r\n"
          "--b\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n");
  for (std::size_t at = 0; at < pdf.size(); at += 57)
    message += core::crypto::base64::encode(pdf.substr(at, 57)) + "\r\n";
  message += "--b\r\nContent-Type: text/csv; name=\"v.csv\"\r\nContent-Disposition: attachment; filename=\"v.csv\"\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + qp + "--b--\r\n";
  for (testing::Dovecot* server : {server_, plain_server_}) {
    server->save(kPartsUser, message);
    ImapDriver d = driver_for(kPartsUser, server);
    const MailMessageDetail whole = d.get_message("INBOX", "1");
    // The 4 MiB budget belongs to the reading by parts; read whole, the same message is not cut.
    EXPECT_FALSE(whole.body_truncated);
    const std::optional<MailMessageDetail> parts = [&] {
      std::optional<MailMessageDetail> out;
      d.with_session([&](net::ImapClient& client) {
        d.select(client, "INBOX", true);
        out = d.read_by_parts(client, "INBOX", "1");
      });
      return out;
    }();
    EXPECT_TRUE(parts->body_truncated);
    // Compared inside EXPECT_TRUE so that a failure prints two lengths and not 3 MB of text.
    EXPECT_TRUE(parts->body_text == first) << parts->body_text.size() << " " << first.size();
    // The short HTML comes after the text that did not fit and is still kept: passing over one
    // part does not end the collecting.
    EXPECT_EQ(parts->body_html, whole.body_html);
    EXPECT_NE(whole.body_html.find("breve"), std::string::npos);
    // The text left out is listed along with the two real attachments.
    ASSERT_EQ(parts->attachments.size(), 3u);
    EXPECT_EQ(parts->attachments[0], (MailAttachmentInfo{"2", "allegato-2", "text/plain",
                                                         static_cast<std::int64_t>(second.size())}));
    // Dovecot's own decoded size of this part is 19,981 (its download has 20,000 bytes): the
    // reckoning is checked where the server gives none.
    if (server == plain_server_) {
      EXPECT_EQ(parts->attachments[1], (MailAttachmentInfo{"4", "a.pdf", "application/pdf", 20'000}));
    }
    EXPECT_EQ(d.get_attachment("INBOX", "1", "4").content, pdf);
    const std::string csv = d.get_attachment("INBOX", "1", "5").content;
    // The size is checked against the download: the escapes =3D and =C3=A8 and the soft line break
    // make the decoded text shorter than what the message carries.
    EXPECT_EQ(parts->attachments[2], (MailAttachmentInfo{"5", "v.csv", "text/csv", static_cast<std::int64_t>(csv.size())}));
    EXPECT_EQ(csv, "prezzo=12,50 caff\xC3\xA8 riga lunga che va a capo con un a capo morbido qui.");
    const AttachmentContent listed = d.get_attachment("INBOX", "1", "2");
    // The text missing from the body can be had in full through the number under which it is
    // listed.
    EXPECT_EQ(listed.content, second);
    EXPECT_EQ(listed.filename, "allegato-2");
  }
}

// A message above the literal bound made of two large text parts opens part by part with both
// listed to download, the body cut.
TEST_F(ImapDriverReadingTest, AMessageOfTwoLargeTextPartsOpensWithBothListed) {
  // Each part is far above the 4 MiB kept for text, yet below 64 MiB, so each can be downloaded.
  // Together they hold 68,000,000 bytes, more than 64 MiB.
  constexpr std::size_t kPart = 34'000'000;
  const auto line = [](char c) { return std::string(998, c) + "\r\n"; };
  server_->seed_maildir_file(kTwoTextsUser, [&](std::ostream& out) {
    out << page_message("due testi", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n");
    for (const char c : {'a', 'b'}) {
      out << "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
      const std::string l = line(c);
      for (std::size_t n = 0; n < kPart / l.size(); ++n) out << l;
      // Marks the end of each part, so a download cut short can be told from a whole one. The line
      // break after it belongs to the boundary that follows.
      out << "fine\r\n";
    }
    out << "--b--\r\n";
  });
  // The destructor empties the mailbox on any way out of the test, including a failed ASSERT,
  // which returns at once.
  struct Expunge {
    ~Expunge() { server_->doveadm_run({"expunge", "-u", kTwoTextsUser, "mailbox", "INBOX", "all"}); }
  } expunge;
  ImapDriver d = driver_for(kTwoTextsUser);
  // Here get_message() itself has to choose the reading by parts; the test does not force it.
  const MailMessageDetail detail = d.get_message("INBOX", "1");
  EXPECT_TRUE(detail.body_truncated);
  // Neither part fits the budget, so no text is kept at all, not even a beginning.
  EXPECT_EQ(detail.body_text, "");
  ASSERT_EQ(detail.attachments.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(detail.attachments[i].part_id, std::to_string(i + 1));
    EXPECT_EQ(detail.attachments[i].mime_type, "text/plain");
  }
  const AttachmentContent second = d.get_attachment("INBOX", "1", "2");
  EXPECT_EQ(static_cast<std::int64_t>(second.content.size()), detail.attachments[1].size);
  // A first line of b shows that this is the second part and not the first; the ending checked
  // next shows that it is complete.
  EXPECT_TRUE(second.content.starts_with(line('b')));
  EXPECT_TRUE(second.content.ends_with("fine")) << second.content.substr(second.content.size() - 10);
}

}  // namespace
}  // namespace vokmar::mail_client
