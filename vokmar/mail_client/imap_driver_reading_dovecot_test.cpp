// The IMAP driver reading messages and attachments from a real server (Dovecot), compared with
// what python3's imaplib and email package read of the same messages.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/support/child_process.h"
#include "tests/support/dovecot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/mail_client/imap_values.h"
#include "vokmar/mail_client/imap_driver.h"

namespace vokmar::mail_client {
namespace {

namespace json = boost::json;

const std::string kUser = "reader@example.org";
const std::string kPassword = "pw";
const std::string kCorpusUser = "corpus@example.org";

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

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string run(const std::string& line) {
  testing::CommandResult result = testing::run_command(line);
  EXPECT_EQ(result.status, 0) << line << "\n" << result.output;
  return std::move(result.output);
}

class ImapDriverReadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("dovecot-reading");
    ca_ = new testing::TestCa(dir_->path() / "ca");
    server_ = new testing::Dovecot(ca_->good(), {{kUser, kPassword}, {kCorpusUser, kPassword}});
    for (const std::string* m : {&kReport, &kCases}) server_->save(kUser, core::mail_client::crlf_line_endings(*m));
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VOKMAR_TEST_DATA_DIR) + "/mail_client/corpus"))
      if (entry.file_size() > 0) corpus_.push_back(entry.path());  // an empty message is "not found"
    std::sort(corpus_.begin(), corpus_.end());
    for (const auto& file : corpus_) {
      std::ifstream in(file, std::ios::binary);
      server_->save(kCorpusUser, std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    delete ca_;
    delete dir_;
  }
  static ImapDriver driver() { return driver_for(kUser); }
  static ImapDriver driver_for(const std::string& user) {
    models::SenderAccount a;
    a.mailbox_email = user;
    a.smtp_password_encrypted = "enc:" + kPassword;
    a.imap_host = "127.0.0.1";
    a.imap_port = server_->port();
    ImapDriverOptions options;
    options.trust = net::mail_trust_for(ca_->root());
    options.decrypt = [](const std::string& c) { return c.substr(4); };
    return ImapDriver(std::move(a), options);
  }
  // What python3 reads of message `uid` of the INBOX.
  static json::object python_reading(const std::string& uid, const std::string& user = kUser,
                                     const std::string& sections = "") {
    const std::string line = testing::python3() + " '" + (testing::support_dir() / "imap_read.py").string() + "' " +
                             std::to_string(server_->port()) + " '" + ca_->root().string() + "' " + user + " " +
                             kPassword + " INBOX " + uid + " " + sections + " 2>&1";
    const std::string out = run(line);
    return json::parse(out).as_object();
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::TestCa* ca_ = nullptr;
  static inline testing::Dovecot* server_ = nullptr;
  static inline std::vector<std::filesystem::path> corpus_;
};

std::vector<std::string> strings(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
  return out;
}

TEST_F(ImapDriverReadingTest, MessagesAndAttachmentsReadAsPythonReadsThemAndStayUnread) {
  testing::ChildProcess idle({testing::python3(), (testing::support_dir() / "imap_idle.py").string(),
                              std::to_string(server_->port()), ca_->root().string(), kUser, kPassword, "INBOX"},
                             dir_->path() / "idle.log", "idling");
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
    ASSERT_EQ(detail.attachments.size(), attachments.size()) << uid;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
      const MailAttachmentInfo& ours = detail.attachments[i];
      const json::array& theirs = attachments[i].as_array();
      EXPECT_EQ(ours.part_id, theirs[0].as_string()) << uid;
      EXPECT_EQ(ours.filename, theirs[1].as_string()) << uid;
      EXPECT_EQ(ours.mime_type, theirs[2].as_string()) << uid;
      if (theirs[3].as_int64() >= 0) {
        EXPECT_EQ(ours.size, theirs[3].as_int64()) << uid << " " << ours.part_id;
      }
      // The section numbers are the server's: the part fetched by its number is the one listed.
      const AttachmentContent content = d.get_attachment("INBOX", uid, ours.part_id);
      EXPECT_EQ(content.content, unhex(py.at("parts").as_object().at(ours.part_id).as_string())) << uid << " " << ours.part_id;
      EXPECT_EQ(ours.size, static_cast<std::int64_t>(content.content.size())) << uid << " " << ours.part_id;
      EXPECT_EQ(content.filename, ours.filename) << uid;
      EXPECT_EQ(content.mime_type, ours.mime_type) << uid;
    }
  }
  EXPECT_EQ(d.get_message("INBOX", "1").summary.subject, "Relazione societ\xC3\xA0");

  // The named cases, as the user downloads them.
  struct Case {
    std::string part_id, filename, mime_type, content;
  };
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
  EXPECT_EQ(csv.filename, "prezzi \xC3\xA8.csv");
  const AttachmentContent forwarded = d.get_attachment("INBOX", "2", "8");
  EXPECT_EQ(forwarded.mime_type, "message/rfc822");
  EXPECT_NE(forwarded.content.find("Subject: inoltrato\r\n\r\ncorpo inoltrato"), std::string::npos) << forwarded.content;

  EXPECT_EQ(server_->flags(kUser), flags_before);
  EXPECT_EQ(idle.output().find("FETCH"), std::string::npos) << idle.output();
}

TEST_F(ImapDriverReadingTest, CorpusSectionsAreTheServersOwn) {
  ImapDriver d = driver_for(kCorpusUser);
  std::size_t checked = 0;
  for (std::size_t i = 0; i < corpus_.size(); ++i) {
    const std::string uid = std::to_string(i + 1);
    const std::string name = corpus_[i].filename().string();
    const MailMessageDetail detail = d.get_message("INBOX", uid);
    if (detail.attachments.empty()) continue;
    std::string sections;
    for (const MailAttachmentInfo& a : detail.attachments) sections += a.part_id + " ";
    const json::object parts = python_reading(uid, kCorpusUser, sections).at("parts").as_object();
    for (const MailAttachmentInfo& a : detail.attachments) {
      const AttachmentContent got = d.get_attachment("INBOX", uid, a.part_id);
      EXPECT_EQ(got.content, unhex(parts.at(a.part_id).as_string())) << name << " " << a.part_id;
      EXPECT_EQ(got.filename, a.filename) << name << " " << a.part_id;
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
  std::string out = "from " + d.summary.from_name + " <" + d.summary.from_email + ">\nsubject " + d.summary.subject +
                    "\ndate " + d.summary.date + "\nsnippet " + d.summary.snippet + "\ntext " + d.body_text +
                    "\nhtml " + d.body_html + "\nids " + d.message_id + " " + d.in_reply_to + " " + d.references +
                    "\nflags " + std::to_string(d.summary.is_read) + std::to_string(d.summary.is_flagged) +
                    std::to_string(d.summary.has_attachments) + "\n";
  for (const std::string& to : d.summary.to) out += "to " + to + "\n";
  for (const std::string& cc : d.cc) out += "cc " + cc + "\n";
  for (const MailAttachmentInfo& a : d.attachments)
    out += "attachment " + a.part_id + " " + a.filename + " " + a.mime_type + " " + (sizes ? std::to_string(a.size) : "") + "\n";
  return out;
}

// Message `uid` of the INBOX read part by part, on a session of its own.
std::optional<MailMessageDetail> read_by_parts(ImapDriver& d, const std::string& uid) {
  std::optional<MailMessageDetail> out;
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
    const MailMessageDetail whole = d.get_message("INBOX", uid);
    const std::optional<MailMessageDetail> by_parts = read_by_parts(d, uid);
    // One difference: an enclosed message of a type other than message/rfc822 is a leaf of the
    // structure, not looked into, so its text stays out of the body.
    if (corpus_[i].filename() == "global.eml") {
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
    d.get_message("INBOX", "99");
    ADD_FAILURE() << "no error";
  } catch (const net::ImapProtocolError& e) {
    EXPECT_STREQ(e.what(), "Messaggio 99 non trovato in 'INBOX'");
  }
  EXPECT_THROW(d.get_message("Nessuna", "1"), net::ImapProtocolError);
}

}  // namespace
}  // namespace vokmar::mail_client
