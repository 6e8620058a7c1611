// The reply check against a real IMAP server: Dovecot, run unprivileged as a test fixture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <chrono>
#include <map>

#include "tests/support/dovecot.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/clock.h"
#include "vokmar/mail/imap_reply_check.h"
#include "vokmar/mail/smtp_sender.h"

namespace vokmar::mail {
namespace {

using core::mail::AccountView;
using core::mail::ReplyDetected;

// Its quote and backslash need escaping inside an IMAP quoted string, and the two bytes of the
// accented letter are not ASCII, so a plain quoted string cannot carry it. The second hex escape
// ends before the r, which is no hex digit.
const std::string kHardPassword = "pa\"ss\\w\xC3\xA9rd";

// Fixture with one server for the whole suite: the mailboxes are filled once and shared by the
// tests in whatever order they run. A test must leave mailboxes and flags as it found them, or the
// exact lists, counts and UIDs expected elsewhere stop holding.
class DovecotReplyCheckTest : public ::testing::Test {
 protected:
  // The order matters: both authorities live in directories under dir_, the server starts with a
  // certificate of ca_, and the seeding functions write through server_. other_ca_ signs nothing
  // the server uses; it serves as the trust root that must make the handshake fail.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("dovecot-ca");
    ca_ = new testing::TestCa(dir_->path() / "ca");
    other_ca_ = new testing::TestCa(dir_->path() / "other-ca");
    server_ = new testing::Dovecot(ca_->good(), {{"alice@example.org", "s3cret"},
                                                 {"bob@example.org", "hunter2"},
                                                 {"carol@example.org", kHardPassword},
                                                 {"dora@example.org", "r3ports"}});
    seed_alice();
    seed_dora();
    // Saved in order into a mailbox that nothing else fills, so message n has UID n. The mark test
    // relies on it when it expects last_uid 250 and sets a mark at 240.
    for (int n = 1; n <= 250; ++n)
      server_->save("bob@example.org", "Message-ID: <bob-" + std::to_string(n) + "@x>\r\nIn-Reply-To: <" +
                                           std::to_string(n) + "@vokmar>\r\nSubject: Re: x\r\n\r\nreply " +
                                           std::to_string(n) + "\r\n");
  }
  // Reverse order of creation: the server goes before the authority whose certificate it uses, and
  // the directory holding the files goes last.
  static void TearDownTestSuite() {
    delete server_;
    delete other_ca_;
    delete ca_;
    delete dir_;
  }

  static void seed_alice() {
    auto save = [](const std::string& m) { server_->save("alice@example.org", m); };
    // The blanks and the tab around the In-Reply-To value have to be trimmed, and the +0200 zone
    // has to come out as an offset of 120 minutes.
    save("Message-ID: <m1@x>\r\nIn-Reply-To:  \t<orig-1@vokmar>  \r\nFrom: Mario Rossi <mario@example.org>\r\n"
         "Subject: Re: Offerta\r\nDate: Wed, 05 Mar 2025 10:20:30 +0200\r\n\r\nVolentieri, parliamone.\r\n\r\n> old\r\n");
    // Without an In-Reply-To the subject alone makes this a hit. The date has a two-digit year and
    // the zone -0000, expected as offset 0.
    save("Message-ID: <m2@x>\r\nFrom: c@example.org\r\nSubject: unsubscribe\r\nDate: 05 Mar 25 10:20:30 -0000\r\n\r\nstop\r\n");
    // The subject is an encoded word, so the unsubscribe request is found only if the subject is
    // decoded before it is compared. The date carries no zone at all.
    save("Message-ID: <m3@x>\r\nFrom: d@example.org\r\nSubject: =?utf-8?B?VW5zdWJzY3JpYmU=?=\r\n"
         "Date: Wed, 05 Mar 2025 10:20:30\r\n\r\nbasta\r\n");
    // The counterexample: "Re:" in the subject without an In-Reply-To header is not enough, and
    // the expected list goes from m3 to m5.
    save("Message-ID: <m4@x>\r\nFrom: e@example.org\r\nSubject: Re: ordinary\r\n\r\nnot a reply to us\r\n");
    // The preview has to leave out the style rules and the nested quotations, and to put the two
    // blocks on lines of their own.
    save("Message-ID: <m5@x>\r\nIn-Reply-To: <orig-5@vokmar>\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><head><style>p{color:red}</style></head><body><div>Va bene</div><p>a presto</p>"
         "<blockquote>q1<blockquote>q2<blockquote>q3</blockquote></blockquote></blockquote></body></html>\r\n");
    // Only the first part belongs in the preview: the second is text too but marked as an
    // attachment, and the third is a whole forwarded message.
    save("Message-ID: <m6@x>\r\nIn-Reply-To: <orig-6@vokmar>\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
         "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n\r\nATTACHMENT\r\n"
         "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: fwd\r\n\r\nFORWARDED\r\n--b--\r\n");
    // Three text parts, each with its own charset. Byte E8 is è in ISO 8859-1 and byte 80 is the
    // euro sign in windows-1252; the part in an unknown charset is dropped without failing the
    // message.
    save("Message-ID: <m7@x>\r\nIn-Reply-To: <orig-7@vokmar>\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\ncaff\xE8\r\n"
         "--b\r\nContent-Type: text/plain; charset=windows-1252\r\n\r\n\x80 10\r\n"
         "--b\r\nContent-Type: text/plain; charset=x-unknown\r\n\r\nLOST\r\n--b--\r\n");
    // 200 KiB of body, well past the 65536 bytes a check reads first and the 2000 characters the
    // preview keeps.
    save("Message-ID: <m8@x>\r\nIn-Reply-To: <orig-8@vokmar>\r\n\r\n" + std::string(200 * 1024, 'z') + "\r\n");
    // A date that cannot be parsed must not lose the answer: the test expects the time of the
    // check in its place.
    save("Message-ID: <m9@x>\r\nIn-Reply-To: <orig-9@vokmar>\r\nDate: garbage\r\n\r\nno date\r\n");
  }

  // Reports and answers without an In-Reply-To, in the shapes mail servers and clients write.
  static std::string dsn(const std::string& from, const std::string& status, const std::string& returned_type,
                         const std::string& returned) {
    // Three parts, as a delivery report has them: text for people, the status fields, and the
    // returned mail or its headers. The blank line after Reporting-MTA closes the block about the
    // whole message; `status` then forms the block of one recipient, which is where the recipient,
    // action and status are looked for.
    return "From: " + from +
           "\r\nSubject: Undelivered Mail Returned to Sender\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=\"R\"\r\n\r\n"
           "--R\r\nContent-Type: text/plain\r\n\r\nThe mail system could not deliver your message.\r\n"
           "--R\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.org\r\n\r\n" +
           status + "\r\n--R\r\nContent-Type: " + returned_type + "\r\n\r\n" + returned + "\r\n--R--\r\n";
  }
  static void seed_dora() {
    auto save = [](const std::string& m) { server_->save("dora@example.org", m); };
    // The full form: a sender with a trailing comment, all three recipient fields and the returned
    // mail as a whole message, so its Message-ID has to be found inside the third part.
    save("Message-ID: <r1@x>\r\n" +
         dsn("MAILER-DAEMON@mx.example.org (Mail Delivery System)",
             "Final-Recipient: rfc822; anna@cliente.example\r\nAction: failed\r\nStatus: 5.1.1",
             "message/rfc822", "Message-ID: <sent-1@vokmar>\r\nSubject: Proposta\r\n\r\nCiao"));
    // A sparser report: an empty sender address, no blank after "rfc822;", no Status field, and
    // the returned headers alone instead of the returned mail.
    save("Message-ID: <r2@x>\r\n" + dsn("Mail Delivery System <>",
                                           "Final-Recipient: rfc822;bruno@cliente.example\r\nAction: failed",
                                           "text/rfc822-headers", "Message-ID: <sent-2@vokmar>\r\n"));
    // The sender looks like any other address here, so the report has to be recognised by its
    // content type. The action "delayed" is handed on as it stands, next to its 4.4.7.
    save("Message-ID: <r3@x>\r\n" +
         dsn("relay@cliente.example", "Final-Recipient: rfc822; carla@cliente.example\r\nAction: delayed\r\nStatus: 4.4.7",
             "text/rfc822-headers", "Message-ID: <sent-3@vokmar>\r\n"));
    // A read receipt and an ordinary multipart mail are passed over; a text-only report from a
    // mail system is kept.
    save("Message-ID: <r4@x>\r\nFrom: anna@cliente.example\r\nSubject: Letto: Proposta\r\n"
         "Content-Type: multipart/report; report-type=disposition-notification; boundary=D\r\n\r\n"
         "--D\r\nContent-Type: text/plain\r\n\r\nRead.\r\n--D\r\nContent-Type: message/disposition-notification\r\n\r\n"
         "Final-Recipient: rfc822; anna@cliente.example\r\nDisposition: manual-action/MDN-sent-manually; displayed\r\n"
         "--D--\r\n");
    save("Message-ID: <r5@x>\r\nFrom: news@shop.example\r\nSubject: Offerte\r\n"
         "Content-Type: multipart/alternative; boundary=A\r\n\r\n--A\r\nContent-Type: text/plain\r\n\r\nsaldi\r\n--A--\r\n");
    save("Message-ID: <r6@x>\r\nFrom: MAILER-DAEMON@mx.example.org\r\nSubject: failure notice\r\n\r\n"
         "Hi. This is the qmail-send program at mx.example.org.\r\n\r\n<dario@cliente.example>:\r\n"
         "Sorry, no mailbox here by that name. (#5.1.1)\r\n");
    // The report forwarded inside a disclaimer wrapper.
    save("Message-ID: <r7@x>\r\nFrom: gateway@cliente.example\r\nSubject: Fwd\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=W\r\n\r\n--W\r\nContent-Type: text/plain\r\n\r\nConfidential.\r\n"
         "--W\r\nContent-Type: message/rfc822\r\n\r\n" +
         dsn("postmaster@cliente.example", "Original-Recipient: rfc822;elena@cliente.example\r\nStatus: 5.1.10",
             "text/rfc822-headers", "Message-ID: <sent-7@vokmar>\r\n") +
         "\r\n--W--\r\n");
    // An automatic answer that names the mail it answers only in its text.
    save("Message-ID: <r8@x>\r\nIn-Reply-To: <sent-8@vokmar>\r\nFrom: hans@beispiel.example\r\n"
         "Subject: Abwesenheitsnotiz: Angebot\r\nAuto-Submitted: auto-replied\r\n\r\nIch bin nicht im Haus.\r\n");
  }

  // The users of the server are listed by mailbox address, so that address has to serve as the
  // login name. The "enc:" put before the password is what decrypt() takes off again.
  static AccountView account(const std::string& user, const std::string& password, std::string host = "127.0.0.1") {
    AccountView a;
    a.mailbox_email = user;
    a.smtp_username = "";
    a.smtp_password_encrypted = "enc:" + password;
    a.imap_host = std::move(host);
    a.imap_port = server_->port();
    return a;
  }
  // Drops the four characters of "enc:", so "enc:s3cret" gives "s3cret". A shorter text would make
  // substr throw std::out_of_range.
  static std::string decrypt(const std::string& ciphertext) { return ciphertext.substr(4); }
  // Gives the answers alone and starts without a mark. An empty list can therefore also mean a
  // check that did not complete; callers that must tell the two apart look at the log or use
  // check_from().
  static std::vector<ReplyDetected> check(AccountView a, const testing::TestCa& trusted) {
    return check_from(std::move(a), trusted, {}).replies;
  }
  static core::mail::ReplyCheck check_from(AccountView a, const testing::TestCa& trusted,
                                           const core::mail::ReplyCheckMark& mark) {
    // Trust is narrowed to the root of `trusted`, so passing other_ca_ is enough to make the
    // server's certificate unacceptable. The start lies 24 hours back, which takes in the messages
    // saved during the set-up.
    SmtpSenderOptions options;
    options.trust = net::mail_trust_for(trusted.root());
    SmtpSender sender(std::move(a), false, &decrypt, options);
    return testing::run_coroutine(sender.check_replies({core::now_utc() - std::chrono::hours(24), mark}));
  }

  // The Message-IDs in the order reported, and each record by its Message-ID.
  static std::pair<std::vector<std::string>, std::map<std::string, ReplyDetected>> by_message_id(
      const std::vector<ReplyDetected>& replies) {
    // The vector keeps the order and would show duplicates, whereas in the map a second record
    // with the same Message-ID replaces the first. Comparing the vector first is what proves that
    // the lookups by ID are complete.
    std::pair<std::vector<std::string>, std::map<std::string, ReplyDetected>> out;
    for (const auto& r : replies) {
      out.first.push_back(r.message_id);
      out.second[r.message_id] = r;
    }
    return out;
  }

  // Plain pointers, null until SetUpTestSuite has run and freed by hand in TearDownTestSuite,
  // which lets the suite decide the order in which they go.
  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::TestCa* ca_ = nullptr;
  static inline testing::TestCa* other_ca_ = nullptr;
  static inline testing::Dovecot* server_ = nullptr;
};

TEST_F(DovecotReplyCheckTest, ReportsRepliesWithTheirPreviewsAndChangesNoFlag) {
  // Reading a message normally sets its \Seen flag. The comparison at the end of the test shows
  // that the check left the mailbox as it was.
  const std::string flags_before = server_->flags("alice@example.org");
  testing::LogCapture logs;
  // The two instants enclose the check, so the time given to m9, whose date is unreadable, can be
  // tested without knowing it exactly.
  const core::Instant before = core::now_utc();
  const auto replies = check(account("alice@example.org", "s3cret"), *ca_);
  const core::Instant after = core::now_utc();
  // The text after << is evaluated only when the expectation fails, which means there is at least
  // one event, so the index 0 is valid there.
  EXPECT_TRUE(logs.events().empty()) << logs.events()[0].all_text();
  auto [order, by_id] = by_message_id(replies);
  EXPECT_EQ(order, (std::vector<std::string>{"<m1@x>", "<m2@x>", "<m3@x>", "<m5@x>", "<m6@x>", "<m7@x>", "<m8@x>",
                                             "<m9@x>"}));
  const ReplyDetected& m1 = by_id["<m1@x>"];
  EXPECT_EQ(m1.in_reply_to, "<orig-1@vokmar>");
  EXPECT_EQ(m1.from_email, "mario@example.org");
  EXPECT_EQ(m1.subject, "Re: Offerta");
  // The line breaks inside the text and the quoted line stay; the final line break is cut.
  EXPECT_EQ(m1.body_preview, "Volentieri, parliamone.\r\n\r\n> old");
  EXPECT_EQ(m1.received_offset_minutes, 120);
  EXPECT_FALSE(by_id["<m2@x>"].in_reply_to);
  EXPECT_EQ(by_id["<m2@x>"].received_offset_minutes, 0);
  EXPECT_EQ(by_id["<m3@x>"].subject, "Unsubscribe");
  // A date without a zone is read as UTC: 10:20:30 stays 10:20:30.
  EXPECT_EQ(by_id["<m3@x>"].received_at, core::Instant{date::sys_days{date::year{2025} / 3 / 5}} +
                                             std::chrono::hours{10} + std::chrono::minutes{20} +
                                             std::chrono::seconds{30});
  EXPECT_EQ(by_id["<m5@x>"].body_preview, "Va bene\na presto");
  EXPECT_EQ(by_id["<m6@x>"].body_preview, "see attached");
  EXPECT_EQ(by_id["<m7@x>"].body_preview, "caff\xC3\xA8\n\xE2\x82\xAC 10");
  EXPECT_EQ(by_id["<m8@x>"].body_preview, std::string(2000, 'z'));
  EXPECT_GE(by_id["<m9@x>"].received_at, before);
  EXPECT_LE(by_id["<m9@x>"].received_at, after);
  EXPECT_EQ(server_->flags("alice@example.org"), flags_before);
}

TEST_F(DovecotReplyCheckTest, DeliveryReportsWithoutReferenceAreKeptAndRead) {
  testing::LogCapture logs;
  const auto replies = check(account("dora@example.org", "r3ports"), *ca_);
  EXPECT_TRUE(logs.events().empty()) << logs.events()[0].all_text();
  auto [order, by_id] = by_message_id(replies);
  // r4, a read receipt, and r5, an ordinary multipart mail, are missing: neither multipart content
  // nor the type multipart/report makes a delivery report by itself.
  EXPECT_EQ(order, (std::vector<std::string>{"<r1@x>", "<r2@x>", "<r3@x>", "<r6@x>", "<r7@x>", "<r8@x>"}));
  using core::mail::ReportRecipient;
  const ReplyDetected& r1 = by_id["<r1@x>"];
  EXPECT_EQ(r1.from_email, "MAILER-DAEMON@mx.example.org");
  EXPECT_TRUE(r1.delivery_status);
  EXPECT_EQ(r1.report_recipients, (std::vector<ReportRecipient>{{"anna@cliente.example", "failed", "5.1.1"}}));
  EXPECT_EQ(r1.returned_message_id, "<sent-1@vokmar>");
  EXPECT_EQ(by_id["<r2@x>"].from_email, "");
  EXPECT_EQ(by_id["<r2@x>"].returned_message_id, "<sent-2@vokmar>");
  EXPECT_EQ(by_id["<r3@x>"].report_recipients,
            (std::vector<ReportRecipient>{{"carla@cliente.example", "delayed", "4.4.7"}}));
  // r6 has no status part, so delivery_status stays false; it is kept for its sender and subject,
  // and the failed address reaches the caller only through the preview.
  EXPECT_FALSE(by_id["<r6@x>"].delivery_status);
  EXPECT_NE(by_id["<r6@x>"].body_preview.find("dario@cliente.example"), std::string::npos);
  // The report sits one message deeper, inside the forwarded part. Its recipient comes from
  // Original-Recipient, as there is no Final-Recipient, and the absent Action stays an empty
  // string.
  EXPECT_EQ(by_id["<r7@x>"].report_recipients,
            (std::vector<ReportRecipient>{{"elena@cliente.example", "", "5.1.10"}}));
  EXPECT_EQ(by_id["<r7@x>"].returned_message_id, "<sent-7@vokmar>");
  // The Auto-Submitted header sets this flag, which is independent of delivery_status: r8 has the
  // first without the second, r1 the second without the first.
  EXPECT_TRUE(by_id["<r8@x>"].auto_submitted);
  EXPECT_FALSE(by_id["<r8@x>"].delivery_status);
  EXPECT_FALSE(r1.auto_submitted);
}

// The mark of a real server: its UIDVALIDITY and the last UID; the next check reads only what came
// after it, and the newest message the server names for "n:*" below n is passed over; a mark of
// another UIDVALIDITY is not honoured.
TEST_F(DovecotReplyCheckTest, TheMarkOfOneCheckIsWhereTheNextGoesOn) {
  const AccountView bob = account("bob@example.org", "hunter2");
  const core::mail::ReplyCheck whole = check_from(bob, *ca_, {});
  ASSERT_TRUE(whole.completed);
  ASSERT_TRUE(whole.mark.uid_validity);
  EXPECT_EQ(whole.mark.last_uid, 250);
  EXPECT_EQ(whole.replies.size(), 250u);

  // A mark set back by ten keeps the UIDVALIDITY and the mailbox digest, so it is honoured: UIDs
  // 241 to 250 are read, ten answers, and the new mark equals that of the full check.
  core::mail::ReplyCheckMark at_240 = whole.mark;
  at_240.last_uid = 240;
  const core::mail::ReplyCheck tail = check_from(bob, *ca_, at_240);
  ASSERT_TRUE(tail.completed);
  ASSERT_EQ(tail.replies.size(), 10u);
  EXPECT_EQ(tail.replies.front().in_reply_to, "<241@vokmar>");
  EXPECT_EQ(tail.mark, whole.mark);

  // With the mark at 250 the search asks for UIDs from 251 on, and the server still names message
  // 250. It must be neither reported again nor move the mark.
  const core::mail::ReplyCheck none = check_from(bob, *ca_, whole.mark);
  EXPECT_TRUE(none.completed);
  EXPECT_TRUE(none.replies.empty());
  EXPECT_EQ(none.mark, whole.mark);

  // One more than the real UIDVALIDITY stands for a rebuilt mailbox, where the old UIDs mean
  // nothing. The check falls back to the date, finds the 250 messages again and returns a mark
  // with the server's own value.
  core::mail::ReplyCheckMark other_validity = whole.mark;
  *other_validity.uid_validity += 1;
  const core::mail::ReplyCheck other = check_from(bob, *ca_, other_validity);
  EXPECT_EQ(other.replies.size(), 250u);
  EXPECT_EQ(other.mark, whole.mark);

  // A mailbox that cannot be read: not completed.
  EXPECT_FALSE(check_from(account("bob@example.org", "wrong"), *ca_, whole.mark).completed);
}

// A server west of UTC compares SINCE with its own calendar date: an answer at 02:30 UTC to a
// mail sent at 00:30 UTC arrived, for a server on America/Los_Angeles, the day before.
TEST(DovecotReplyCheckZone, TheFirstCheckFindsAnAnswerOfTheServersPreviousDay) {
  testing::TempDir dir("dovecot-zone");
  testing::TestCa ca(dir.path() / "ca");
  const char* zone = std::getenv("TZ");
  // Copied into a string, because the pointer getenv returned may no longer be valid once setenv
  // has changed the variable.
  const std::optional<std::string> saved = zone ? std::optional<std::string>(zone) : std::nullopt;
  ::setenv("TZ", "America/Los_Angeles", 1);
  // Optional so that the server can be started inside the try block, while TZ is changed, and
  // still live to the end of the test.
  std::optional<testing::Dovecot> server;
  try {
    server.emplace(ca.good(), std::vector<testing::Dovecot::User>{{"anna@example.org", "s3cret"}});
  } catch (...) {
    // TZ belongs to the whole process, so it is put back before the exception goes on; otherwise
    // later tests would run in the other zone.
    saved ? ::setenv("TZ", saved->c_str(), 1) : ::unsetenv("TZ");
    throw;
  }
  saved ? ::setenv("TZ", saved->c_str(), 1) : ::unsetenv("TZ");
  using namespace std::chrono;
  const auto today = date::floor<date::days>(core::now_utc());
  // Two whole days back, at 00:30 UTC. The answer at 02:30 UTC is 18:30 or 19:30 of the previous
  // day in Los Angeles, so a search from the UTC day of `sent` would miss it and one from the day
  // before finds it.
  const core::Instant sent = core::Instant{today - date::days{2}} + minutes{30};
  const core::Instant answered = sent + hours{2};
  // The last argument gives how long ago the answer arrived, not a point in time: between 45.5 and
  // 69.5 hours, depending on the time of day the test runs.
  server->seed_maildir("anna@example.org",
                       {"Message-ID: <a@x>\r\nIn-Reply-To: <sent@vokmar>\r\nSubject: Re: Proposta\r\n\r\n"
                        "Non scriveteci piu.\r\n"},
                       {duration_cast<seconds>(core::now_utc() - answered)});
  AccountView a;
  a.mailbox_email = "anna@example.org";
  a.smtp_password_encrypted = "enc:s3cret";
  a.imap_host = "127.0.0.1";
  a.imap_port = server->port();
  SmtpSenderOptions options;
  options.trust = net::mail_trust_for(ca.root());
  SmtpSender sender(std::move(a), false, [](const std::string& c) { return c.substr(4); }, options);
  // No mark is given, so the search has to go by the date of `sent`, the rule under test.
  const core::mail::ReplyCheck result = testing::run_coroutine(sender.check_replies({sent, {}}));
  ASSERT_TRUE(result.completed);
  ASSERT_EQ(result.replies.size(), 1u);
  EXPECT_EQ(result.replies[0].message_id, "<a@x>");
}

TEST_F(DovecotReplyCheckTest, AllTwoHundredFiftyAreExaminedOldestFirst) {
  const auto replies = check(account("bob@example.org", "hunter2"), *ca_);
  ASSERT_EQ(replies.size(), 250u);
  // The first and last answers, together with the count, show that nothing is cut off and that the
  // order is that of arrival.
  EXPECT_EQ(replies.front().in_reply_to, "<1@vokmar>");
  EXPECT_EQ(replies.back().in_reply_to, "<250@vokmar>");
  EXPECT_EQ(replies.back().body_preview, "reply 250");
}

TEST_F(DovecotReplyCheckTest, PasswordWithQuoteBackslashAndAccentLogsIn) {
  testing::LogCapture logs;
  // This mailbox holds no messages, so the empty list proves little by itself. The empty log is
  // what shows the login was accepted, since a refused one leaves an event.
  EXPECT_TRUE(check(account("carol@example.org", kHardPassword), *ca_).empty());
  EXPECT_TRUE(logs.events().empty()) << logs.events()[0].all_text();
}

TEST_F(DovecotReplyCheckTest, RefusedSessionsLogARedactedImapError) {
  struct Case {
    const char* name;
    AccountView account;
    const testing::TestCa* trusted;
    // Only the start of the error is compared, as the rest is worded by the server or the TLS
    // library.
    const char* error_start;
  };
  const Case cases[] = {
      {"wrong password", account("alice@example.org", "wrong"), ca_, "ImapError: LOGIN failed: NO"},
      {"untrusted CA", account("alice@example.org", "s3cret"), other_ca_, "ImapNetworkError: TLS handshake"},
      {"wrong host name", account("alice@example.org", "s3cret", "127.0.0.2"), ca_, "ImapNetworkError: TLS handshake"},
  };
  for (const Case& c : cases) {
    testing::LogCapture logs;
    EXPECT_TRUE(check(c.account, *c.trusted).empty()) << c.name;
    ASSERT_EQ(logs.names(), std::vector<std::string>{"smtp.check_replies.imap_error"}) << c.name;
    const std::string error = logs.events()[0].text("error");
    // rfind with position 0 matches only at the very start, so this tests a prefix.
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.name << ": " << error;
    EXPECT_EQ(logs.events()[0].all_text().find("s3cret"), std::string::npos);
    EXPECT_EQ(logs.events()[0].all_text().find("wrong;"), std::string::npos);
  }
}

}  // namespace
}  // namespace vokmar::mail
