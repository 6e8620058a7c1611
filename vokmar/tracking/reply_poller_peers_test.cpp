// The reply poller end to end against real peers: two IMAP mailboxes on Dovecot (answers stored
// with doveadm) and a Gmail mailbox on the local Gmail fake, through the real mailbox adapters.
// The first test writes its send records straight into the database, one of them left in doubt
// (failed, no code) as an interrupted send leaves it; the second sends campaign mail through the
// send loop to an SMTP server with AUTH over STARTTLS and answers the records the loop wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "tests/support/dovecot.h"
#include "tests/support/fake_gmail.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/smtp_peers.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/config/settings.h"
#include "vokmar/net/mail_connection.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"
#include "vokmar/sending/service.h"
#include "vokmar/sending/smtp_adapter.h"
#include "vokmar/sending/transport_factory.h"
#include "vokmar/tracking/reply_marks.h"
#include "vokmar/tracking/reply_poller.h"
#include "vokmar/tracking/reply_seed_for_tests.h"

namespace vokmar::tracking {
namespace {

namespace asio = boost::asio;
using vokmar::testing::FakeGmail;
using vokmar::testing::FakeHttpServer;
using namespace reply_seed;

// Contains the word OPT-OUT itself, so an answer that quotes the footer shows whether quoted text
// is mistaken for a request.
const std::string kFooter =
    "Se non desidera ricevere altre email da noi, risponda a questo messaggio con OPT-OUT e la rimuoveremo dalla lista.";

// The headers passed in must end with a line break, as Date follows them directly. The fixed Date
// with its +01:00 offset is what the metadata check of the first test expects to find again.
std::string message(const std::string& headers, const std::string& body) {
  return headers + "Date: " + "Wed, 5 Mar 2025 10:20:30 +0100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// Joins the poller to local servers through the production adapters. GoogleTest builds a new
// fixture for each test, so the database, the marks and the Gmail fake start fresh every time.
class ReplyPollerPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key has to be installed before an account is added, since the helpers below encrypt the
    // password and the token they store.
    security::get_key_provider().install(std::string(32, 'K'), "dek-1", 1);
    ::setenv("GMAIL_CLIENT_ID", "client-1.apps", 1);
    ::setenv("GMAIL_CLIENT_SECRET", "client-secret", 1);
    // Settings are cached, so the variables set above take effect only after the cache is cleared;
    // TearDown does the same after unsetting them.
    clear_settings_cache();
    dir_.emplace("poller-peers");
    ca_.emplace(dir_->path() / "ca");
    // Two users on one server let a test poll two mailboxes side by side or move an account from
    // one login to the other.
    dovecot_.emplace(ca_->good(), std::vector<vokmar::testing::Dovecot::User>{{"giulia@studio.example", "s3cret"},
                                                                              {"luca@studio.example", "hunter2"}});
    // The adapters are given the root of the test's own CA, which issued the certificate the
    // Dovecot server presents.
    trust_ = net::mail_trust_for(ca_->root());
    // The factory captures this fixture, so it must not stay installed after the test. It
    // normalises the provider before comparing, which sends the account stored as "Gmail" to the
    // fake.
    set_reply_transport_factory([this](const models::SenderAccount& a) -> std::unique_ptr<core::mail::BaseSender> {
      if (sending::normalised_provider(a.provider) == "gmail")
        return std::make_unique<sending::GmailSender>(a, false, gmail_.http());
      mail::SmtpSenderOptions options;
      options.trust = trust_;
      return std::make_unique<sending::SmtpSender>(a, false, options);
    });
  }
  void TearDown() override {
    // Puts the default factory back first, before the servers and the fixture that the installed
    // one refers to go away.
    set_reply_transport_factory({});
    dovecot_.reset();
    security::get_key_provider().clear();
    ::unsetenv("GMAIL_CLIENT_ID");
    ::unsetenv("GMAIL_CLIENT_SECRET");
    clear_settings_cache();
  }

  void add_imap_account(const std::string& id, const std::string& mailbox, const std::string& password) {
    models::SenderAccount a;
    a.id = id;
    a.owner_user_id = "op-1";
    a.mailbox_email = mailbox;
    a.display_name = "Studio";
    a.provider = "smtp";
    a.smtp_host = "127.0.0.1";
    // The IMAP login uses the SMTP user name and password, which is why changing these two fields
    // later moves the account to another mailbox. No SMTP port is set, as reading answers does not
    // need it; the test that sends mail adds one.
    a.smtp_username = mailbox;
    a.smtp_password_encrypted = security::encrypt_secret(password);
    a.imap_host = "127.0.0.1";
    a.imap_port = dovecot_->port();
    in_unit([&](db::Session& s) { s.insert(a); });
  }
  void add_gmail_account(const std::string& id, const std::string& mailbox) {
    models::SenderAccount a;
    a.id = id;
    a.owner_user_id = "op-1";
    a.mailbox_email = mailbox;
    a.display_name = "Studio";
    a.provider = "Gmail";  // stored with a capital: polled all the same
    auto refresh = security::encrypt_secret_with_key_id("1//refresh");
    // The ciphertext is stored together with the id of the key that encrypted it.
    a.gmail_refresh_token_encrypted = refresh.ciphertext;
    a.gmail_refresh_token_key_id = refresh.key_id;
    in_unit([&](db::Session& s) { s.insert(a); });
  }

  // A prospect of campaign c1 with one sent mail; returns the mail's tracking id.
  static std::string sent_to(const std::string& id, const std::string& email, const std::string& message_id,
                             const std::string& status = "sent") {
    // Prospect, draft and send record go in as one unit, with the draft's id derived from the
    // prospect's. The fixed sending day lies further back than REPLY_FIRST_CHECK_SPAN on a current
    // clock, so a check without a mark starts at the `since` the caller gives.
    return in_unit([&](db::Session& s) {
      add_prospect(s, id, email, "c1");
      add_draft(s, "d-" + id, id, "c1");
      return add_send(s, {.prospect = id, .draft = "d-" + id, .message_id = message_id,
                          .sent_at = "2025-03-05 09:00:00", .status = status});
    });
  }

  // These are optional because they are built in SetUp, each from the one before: the CA lives in
  // the directory, and the server uses the CA's certificate.
  std::optional<vokmar::testing::TempDir> dir_;
  std::optional<vokmar::testing::TestCa> ca_;
  std::optional<vokmar::testing::Dovecot> dovecot_;
  std::shared_ptr<const net::MailTrust> trust_;
  FakeGmail gmail_;
  vokmar::testing::TempDatabase database_;
  vokmar::testing::TempDataRoot data_root_{"poller-peers"};  // where the checks' marks are kept
};

// Runs exactly two cycles of the real loop. The failing answer keeps box-giulia's mark from
// moving, so the second cycle meets that mailbox's answers again and has to recognise them as
// recorded.
TEST_F(ReplyPollerPeersTest, OneCycleRecordsEverythingAndTheNextChangesNothing) {
  in_unit([](db::Session& s) { add_campaign(s, "c1", kFooter); });
  std::map<std::string, std::string> tracking;
  tracking["anna"] = sent_to("p-anna", "anna@cliente.example", "<s-anna@studio.example>");
  tracking["bruno"] = sent_to("p-bruno", "bruno@cliente.example", "<s-bruno@studio.example>");
  tracking["carla"] = sent_to("p-carla", "carla@cliente.example", "<s-carla@studio.example>");
  tracking["dario"] = sent_to("p-dario", "dario@cliente.example", "<s-dario@studio.example>");
  // Left in doubt by an interrupted send: failed, no error code.
  tracking["elena"] = sent_to("p-elena", "elena@cliente.example", "<s-elena@studio.example>", "failed");
  tracking["zeta"] = sent_to("p-zeta", "zeta@cliente.example", "<s-zeta@studio.example>");
  tracking["fabio"] = sent_to("p-fabio", "fabio@cliente.example", "<s-fabio@studio.example>");
  tracking["gino"] = sent_to("p-gino", "gino@cliente.example", "<s-gino@studio.example>");
  // Storing an event for p-zeta fails: its answer cannot be processed.
  in_unit([](db::Session& s) {
    // The trigger makes the insert itself fail, inside the unit of work of that one answer. The
    // exception reaches poll_mailbox, which logs it by type as IntegrityError and goes on.
    s.execute(
        "CREATE TRIGGER refuse_zeta BEFORE INSERT ON tracking_event WHEN NEW.prospect_id = 'p-zeta' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });

  add_imap_account("box-giulia", "giulia@studio.example", "s3cret");
  add_gmail_account("box-gmail", "giulia.studio@gmail.example");
  add_imap_account("box-luca", "luca@studio.example", "hunter2");

  const std::string giulia = "giulia@studio.example";
  // Saved first on purpose for the order of the checks below: the failure comes before the other
  // answers of this mailbox, which must still be processed.
  dovecot_->save(giulia, message("From: Zeta <zeta@cliente.example>\r\nSubject: Re: Proposta\r\n"
                                 "In-Reply-To: <s-zeta@studio.example>\r\nMessage-ID: <a0@cliente.example>\r\n",
                                 "Volentieri\r\n"));
  // The extra blanks around the id test the trimming, and the quoted footer tests that its OPT-OUT
  // is not taken as Anna's own wish.
  dovecot_->save(giulia, message("From: Anna Neri <anna@cliente.example>\r\nSubject: Re: Proposta\r\n"
                                 "In-Reply-To:  <s-anna@studio.example> \r\nMessage-ID: <a1@cliente.example>\r\n",
                                 "Sì, mi interessa.\r\n\r\nIl giorno mer 5 mar 2025 alle ore 10:20 Giulia "
                                 "<giulia@studio.example> ha scritto:\r\n> " + kFooter + "\r\n"));
  // The reference names the relay's own id and matches no record, so the record has to be found
  // through the addresses in the text. The mailbox's own address stands there as well, next to
  // Bruno's.
  dovecot_->save(giulia, message("From: MAILER-DAEMON@mx.studio.example (Mail Delivery System)\r\n"
                                 "Subject: Undelivered Mail Returned to Sender\r\n"
                                 "In-Reply-To: <relay-42@mx.studio.example>\r\nMessage-ID: <a2@mx.studio.example>\r\n",
                                 "This is the mail system at host mx.studio.example.\r\n\r\n"
                                 "--- copy of the original headers ---\r\nDelivered-To: giulia@studio.example\r\n"
                                 "From: Giulia <giulia@studio.example>\r\nTo: bruno@cliente.example\r\n"));
  // There is no In-Reply-To, so only the sender can lead to the record, and the capitals in the
  // address have to be lower-cased first. The blank at the end of the subject comes back in the
  // audit row.
  dovecot_->save(giulia, message("From: Carla@Cliente.Example\r\nSubject: Unsubscribe \r\n"
                                 "Message-ID: <a3@cliente.example>\r\n",
                                 "This message was generated by the mail client.\r\n"));
  // The first of two answers to the same mail. They differ in type, auto_replied and replied, so
  // both are stored.
  dovecot_->save(giulia, message("From: Dario <dario@cliente.example>\r\nSubject: Risposta automatica: Proposta\r\n"
                                 "In-Reply-To: <s-dario@studio.example>\r\nMessage-ID: <a4@cliente.example>\r\n",
                                 "Sono fuori ufficio fino al 17 marzo.\r\n"));
  dovecot_->save(giulia, message("From: Dario <dario@cliente.example>\r\nSubject: Re: Proposta\r\n"
                                 "In-Reply-To: <s-dario@studio.example>\r\nMessage-ID: <a5@cliente.example>\r\n",
                                 "Rientrato: ne parliamo lunedì.\r\n"));
  // The send to Elena is marked failed but has no error code, so it does not rule out that the
  // mail arrived; an answer to it is recorded like any other.
  dovecot_->save(giulia, message("From: Elena <elena@cliente.example>\r\nSubject: Re: Proposta\r\n"
                                 "In-Reply-To: <s-elena@studio.example>\r\nMessage-ID: <a6@cliente.example>\r\n",
                                 "Ricevuta, grazie.\r\n"));
  // The second IMAP mailbox has one answer of its own, which must come out in its own count and
  // not in box-giulia's.
  dovecot_->save("luca@studio.example",
                 message("From: Gino <gino@cliente.example>\r\nSubject: Re: Proposta\r\n"
                         "In-Reply-To: <s-gino@studio.example>\r\nMessage-ID: <a7@cliente.example>\r\n",
                         "Ok per me.\r\n"));

  gmail_.token_answer("access-1");
  // The list names a single message, g1; the handler below serves its content.
  gmail_.on(FakeGmail::LIST_PATH, FakeHttpServer::json(200, R"({"messages":[{"id":"g1"}]})"));
  // The message is served in two forms: a request with format=full gets the body, any other gets
  // the headers with the reference to Fabio's mail.
  gmail_.on(std::string(FakeGmail::LIST_PATH) + "/g1", [](const FakeHttpServer::Request& r) {
    if (r.target.find("format=full") != std::string::npos)
      return FakeHttpServer::json(
          200, R"({"payload":{"mimeType":"text/plain","body":{"data":"U1RPUCEh"}},"snippet":"STOP!!"})");
    return FakeHttpServer::json(
        200, R"({"internalDate":"1741166430000","payload":{"headers":[)"
             R"({"name":"From","value":"Fabio <fabio@cliente.example>"},{"name":"Subject","value":"Re: Proposta"},)"
             R"({"name":"In-Reply-To","value":"<s-fabio@studio.example>"},{"name":"Message-ID","value":"<g1@x>"}]}})");
  });

  vokmar::testing::LogCapture log;
  int cycles = 0;
  std::vector<std::vector<std::tuple<std::string, std::string, std::string>>> after_cycle;
  // Stands in for the pause between cycles: it returns at once, keeps a copy of the stored events
  // after each cycle, and on its second call throws the error that the loop takes as a
  // cancellation.
  CycleWait wait = [&](std::chrono::seconds) -> asio::awaitable<void> {
    after_cycle.push_back(events());
    if (++cycles == 2) throw boost::system::system_error(asio::error::operation_aborted);
    co_return;
  };
  // The loop has no normal end, so the exception from the second wait is the expected way out.
  EXPECT_THROW(vokmar::testing::run_coroutine(run_reply_poller(300, wait)), boost::system::system_error);

  // The first cycle: one event per answer; the failing answer none. The mailboxes are read side
  // by side, so their events interleave.
  std::vector<std::pair<std::string, std::string>> recorded;
  std::map<std::string, std::string> name_of;
  for (const auto& [who, id] : tracking) name_of[id] = who;
  std::string metadata;
  for (const auto& [id, type, meta] : after_cycle.at(0)) {
    recorded.emplace_back(name_of[id], type);
    // Anna's metadata is kept aside for the exact text checks further down.
    if (name_of[id] == "anna") metadata = meta;
  }
  // Sorting takes the interleaving of the mailboxes out of the comparison.
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::pair<std::string, std::string>>{{"anna", "replied"},
                                                                         {"bruno", "bounced"},
                                                                         {"carla", "opt_out"},
                                                                         {"dario", "auto_replied"},
                                                                         {"dario", "replied"},
                                                                         {"elena", "replied"},
                                                                         {"fabio", "opt_out"},
                                                                         {"gino", "replied"}}));
  EXPECT_EQ(after_cycle.at(1), after_cycle.at(0));  // the second cycle changes nothing
  EXPECT_EQ(metadata.rfind("{\"reply_subject\": \"Re: Proposta\", \"body_preview\": \"Sì, mi interessa.", 0), 0u)
      << metadata;
  // The received time keeps the sender's offset: 10:20:30 at +01:00, as in the Date header, and
  // not 09:20:30 in UTC.
  EXPECT_NE(metadata.find("\", \"from_email\": \"anna@cliente.example\", "
                          "\"received_at\": \"2025-03-05T10:20:30+01:00\"}"),
            std::string::npos)
      << metadata;

  // Anna's and Dario's participations stay "sent" although events were stored for them; only the
  // bounce and the two opt-outs change a status.
  EXPECT_EQ(link_status("c1", "p-anna"), "sent");
  EXPECT_EQ(link_status("c1", "p-bruno"), "bounced");
  EXPECT_EQ(link_status("c1", "p-carla"), "opted_out");
  EXPECT_EQ(link_status("c1", "p-dario"), "sent");
  EXPECT_EQ(link_status("c1", "p-fabio"), "opted_out");
  const auto audit_rows = audits();
  std::vector<std::string> audited;
  for (const auto& [action, entity, diff] : audit_rows) audited.push_back(action + " " + entity + " " + diff.value_or(""));
  std::sort(audited.begin(), audited.end());
  // Three status changes give three audit rows, and the plain answers give none. Carla's row ends
  // in a blank because the subject is copied untrimmed.
  EXPECT_EQ(audited, (std::vector<std::string>{"bounced p-bruno subject=Undelivered Mail Returned to Sender",
                                               "opted_out p-carla subject=Unsubscribe ",
                                               "opted_out p-fabio subject=Re: Proposta"}));

  // The log: events named by prospect id, mailboxes by account id, no address anywhere.
  std::vector<std::string> lines;
  for (const auto& e : log.events()) {
    if (e.name().rfind("reply_poller.", 0) != 0) continue;
    std::string line = e.name();
    // The keys are taken in this fixed order and left out when absent, so each log entry becomes
    // one comparable line.
    for (const char* key : {"account", "prospect_id", "classification", "provider", "error", "events"})
      if (e.has(key)) line += " " + std::string(key) + "=" + core::log::str(*e.value(key));
    lines.push_back(line);
    // This looks at the whole text of the entry and not only at the keys listed above, so an
    // address in another field would be found too.
    EXPECT_EQ(e.all_text().find("@"), std::string::npos) << line;
  }
  // Starts with Zeta's failure because her answer was saved first. Bruno and Carla each have an
  // extra line telling how the record was found, ahead of the event_created line.
  const std::vector<std::string> one_cycle_head = {
      "reply_poller.process_error account=box-giulia error=IntegrityError",
      "reply_poller.event_created prospect_id=p-anna classification=replied provider=smtp",
      "reply_poller.bounce_matched_by_recipient prospect_id=p-bruno",
      "reply_poller.event_created prospect_id=p-bruno classification=bounced provider=smtp",
      "reply_poller.unsubscribe_matched_by_sender prospect_id=p-carla",
      "reply_poller.event_created prospect_id=p-carla classification=opted_out provider=smtp",
      "reply_poller.event_created prospect_id=p-dario classification=auto_replied provider=smtp",
      "reply_poller.event_created prospect_id=p-dario classification=replied provider=smtp",
      "reply_poller.event_created prospect_id=p-elena classification=replied provider=smtp",
      "reply_poller.event_created prospect_id=p-fabio classification=opted_out provider=Gmail",
      "reply_poller.event_created prospect_id=p-gino classification=replied provider=smtp",
      "reply_poller.cycle_done events=8",
  };
  // The mailboxes' lines interleave; those of one mailbox (all but fabio's and gino's here are
  // box-giulia's) keep their order.
  const auto cycle_done = std::find(lines.begin(), lines.end(), one_cycle_head.back());
  // The iterator is used as the end of a range below, so the test has to stop here if the line was
  // not logged.
  ASSERT_NE(cycle_done, lines.end());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "reply_poller.started");
  // Drops the lines of the other two mailboxes, told by their prospects, so that what remains can
  // be compared in order.
  const auto giulia_s = [](std::vector<std::string> v) {
    std::erase_if(v, [](const std::string& l) { return l.find("p-fabio") != l.npos || l.find("p-gino") != l.npos; });
    return v;
  };
  const auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Runs from the line after "started" up to and including cycle_done, which is logged only after
  // the cycle's checks have ended and is therefore last.
  const std::vector<std::string> first_cycle(lines.begin() + 1, cycle_done + 1);
  EXPECT_EQ(sorted(first_cycle), sorted(one_cycle_head));
  EXPECT_EQ(giulia_s(first_cycle), giulia_s(one_cycle_head));
  EXPECT_EQ(first_cycle.back(), one_cycle_head.back());
  // The second cycle: the failing answer is tried again; the rest is found recorded already (a
  // report matched by its recipient is logged only with the event it records).
  EXPECT_EQ(sorted(std::vector<std::string>(cycle_done + 1, lines.end())),
            sorted(std::vector<std::string>{"reply_poller.process_error account=box-giulia error=IntegrityError",
                    "reply_poller.unsubscribe_matched_by_sender prospect_id=p-carla"}));
  // The second cycle creates no event and so logs no cycle_done; the single entry carries 6 + 1 +
  // 1 = 8 events.
  for (const auto& e : log.events())
    if (e.name() == "reply_poller.cycle_done") {
      std::map<std::string, std::int64_t> accounts;
      for (const auto& [id, count] : e.value("accounts")->as<core::log::Map>()) accounts[id] = count.as<std::int64_t>();
      EXPECT_EQ(accounts, (std::map<std::string, std::int64_t>{{"box-giulia", 6}, {"box-gmail", 1}, {"box-luca", 1}}));
    }

  // Once the fault is gone, the next cycle records the answer it failed on.
  in_unit([](db::Session& s) { s.execute("DROP TRIGGER refuse_zeta"); });
  // The two other mailboxes appear with 0, since their checks ended without a new event; a check
  // still running would have no entry at all.
  const CycleCounts counts = vokmar::testing::run_coroutine(poll_all_accounts(core::now_utc() - std::chrono::minutes(10)));
  std::map<std::string, std::int64_t> by_id(counts.begin(), counts.end());
  EXPECT_EQ(by_id, (std::map<std::string, std::int64_t>{{"box-giulia", 1}, {"box-gmail", 0}, {"box-luca", 0}}));
  EXPECT_EQ(std::get<0>(events().back()), tracking["zeta"]);
}

// One message Dovecot cannot open (it ends the session after the failed FETCH): the answers
// around it are recorded in the same cycle, it is listed and read by itself in the next ones, and
// recorded once it can be read; one that never can is passed over once, with its warning.
TEST_F(ReplyPollerPeersTest, AnUnreadableMessageIsListedWithoutHoldingTheOthersAndPassedOverInTheEnd) {
  // Only root can give files to another user, and the mode bits can refuse the server only if the
  // server itself does not run as root.
  if (::geteuid() != 0) GTEST_SKIP() << "an unreadable file needs the server to run as another user";
  in_unit([](db::Session& s) { add_campaign(s, "c1", kFooter); });
  std::map<std::string, std::string> tracking;
  for (const char* who : {"anna", "bruno", "carla", "dario", "elena", "fabio"})
    tracking[who] = sent_to(std::string("p-") + who, std::string(who) + "@cliente.example",
                            std::string("<s-") + who + "@studio.example>");
  add_imap_account("box-giulia", "giulia@studio.example", "s3cret");
  const std::string giulia = "giulia@studio.example";
  const auto reply = [](const std::string& who, const std::string& body) {
    return message("From: " + who + " <" + who + "@cliente.example>\r\nSubject: Re: Proposta\r\nIn-Reply-To: <s-" + who +
                       "@studio.example>\r\nMessage-ID: <r-" + who + "@cliente.example>\r\n",
                   body + "\r\n");
  };
  // A maildir file the server's user cannot open; its name (the server adds its flags when it
  // moves it to cur/).
  const std::filesystem::path maildir = dovecot_->dir() / "mail" / "giulia";
  const auto unreadable = [&](const std::string& text) {
    // The seeding helper is not asked for a file name, so the new file is found by comparing the
    // directory before and after.
    std::set<std::string> before;
    std::filesystem::create_directories(maildir / "new");
    for (const auto& e : std::filesystem::directory_iterator(maildir / "new")) before.insert(e.path().filename());
    dovecot_->seed_maildir_file(giulia, [&](std::ostream& out) { out << text; });
    std::filesystem::path file;
    for (const auto& e : std::filesystem::directory_iterator(maildir / "new"))
      if (!before.contains(e.path().filename())) file = e.path();
    // Owned by root and without any permission, the file can neither be opened by the server's
    // user nor have its mode changed back by it.
    EXPECT_EQ(::chown(file.c_str(), 0, 0), 0);
    std::filesystem::permissions(file, std::filesystem::perms::none);
    return file.filename().string();
  };
  const auto make_readable = [&](const std::string& name) {
    // The search covers the whole maildir and compares only the start of the name, because the
    // server may have moved the file and added its flags.
    for (const auto& e : std::filesystem::recursive_directory_iterator(maildir))
      if (e.path().filename().string().rfind(name, 0) == 0) {
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // Gives the file to the user and group the server reads mail as; otherwise owner
        // permissions would help only root.
        EXPECT_EQ(::chown(e.path().c_str(), ::getpwnam("nobody")->pw_uid, ::getgrnam("nogroup")->gr_gid), 0);
        return;
      }
    // Reached only when no file matched. Without this failure the test would go on with a message
    // that is still unreadable.
    ADD_FAILURE() << "no file " << name;
  };
  dovecot_->save(giulia, reply("anna", "Volentieri, sentiamoci."));
  // Placed second of four, with readable answers before and after it, so a check that stopped at
  // it would miss Bruno and Carla.
  const std::string dario_file = unreadable(reply("dario", "Ci penso e le faccio sapere."));
  dovecot_->save(giulia, reply("bruno", "Vi prego di non contattarmi più, non siamo interessati."));
  dovecot_->save(giulia, reply("carla", "Mi chiami pure domani."));

  const auto types = [&] {
    std::map<std::string, std::string> name_of;
    for (const auto& [who, id] : tracking) name_of[id] = who;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [id, type, meta] : events()) out.emplace_back(name_of[id], type);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Reads the UIDs still waiting for another try from the stored marks; an account without a mark
  // gives an empty list.
  const auto listed = [] {
    std::vector<std::int64_t> uids;
    const ReplyMarks marks = read_reply_marks(reply_marks_path());
    if (auto it = marks.find("box-giulia"); it != marks.end())
      for (const core::mail::ReplyRetry& r : it->second.retries) uids.push_back(r.uid);
    return uids;
  };
  // Each call is one full cycle without a wait limit, so its check has ended and its mark is
  // stored when it returns.
  const auto cycle = [] { (void)vokmar::testing::run_coroutine(poll_all_accounts(core::now_utc() - std::chrono::hours(1))); };

  cycle();
  using Types = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(types(), (Types{{"anna", "replied"}, {"bruno", "opt_out"}, {"carla", "replied"}}));
  EXPECT_EQ(link_status("c1", "p-bruno"), "opted_out");
  // The server numbers a file of new/ when it next looks there: its UID is not known beforehand.
  ASSERT_EQ(listed().size(), 1u);
  // The mark has moved to the last of the four messages although one could not be read; that one
  // is remembered in the list of retries and not by holding the mark back.
  EXPECT_EQ(read_reply_marks(reply_marks_path())["box-giulia"].last_uid, 4);

  // Readable again before its last try: read by itself, and nothing recorded twice.
  make_readable(dario_file);
  // The message now lies below the mark, so it can only be found through the list of retries,
  // which must be empty afterwards.
  cycle();
  EXPECT_EQ(types(), (Types{{"anna", "replied"}, {"bruno", "opt_out"}, {"carla", "replied"}, {"dario", "replied"}}));
  EXPECT_TRUE(listed().empty());

  // One that never becomes readable: passed over at its third failed check, the delay shortened.
  (void)unreadable(reply("elena", "Non mi interessa."));
  dovecot_->save(giulia, reply("fabio", "Grazie, ci sentiamo."));
  // The environment variable is read only in a dev build, so the flag is switched on first; its
  // former value is kept and put back after the cycles.
  const std::optional<bool> dev = set_dev_build_for_tests(true);
  ::setenv("VOKMAR_REPLY_PASS_OVER_SECONDS", "0", 1);
  vokmar::testing::LogCapture log;
  // One cycle more than it takes to pass the message over, so a warning repeated in a later cycle
  // would show up in the list below.
  for (int i = 0; i < 4; ++i) cycle();
  ::unsetenv("VOKMAR_REPLY_PASS_OVER_SECONDS");
  set_dev_build_for_tests(dev);
  // Fabio's answer is recorded, while Elena's never yields an event.
  EXPECT_EQ(types(), (Types{{"anna", "replied"}, {"bruno", "opt_out"}, {"carla", "replied"}, {"dario", "replied"},
                            {"fabio", "replied"}}));
  EXPECT_TRUE(listed().empty());
  std::vector<std::string> skipped;
  for (const auto& e : log.events())
    if (e.name() == "reply_poller.message_skipped") {
      skipped.push_back(e.text("account"));
      // Four messages came before, so the skipped one must have a number of at least 5.
      EXPECT_GE(std::stoll(e.text("message")), 5) << e.all_text();
      EXPECT_EQ(e.all_text().find('@'), std::string::npos);
    }
  // Exactly one entry: the message was given up once, for this mailbox, and not reported again.
  EXPECT_EQ(skipped, std::vector<std::string>{"box-giulia"});
}

// The mailbox's login changed to another user of the same server whose INBOX has the same
// UIDVALIDITY: its answers lie below the old mark, and are read all the same.
TEST_F(ReplyPollerPeersTest, AMarkOfAnotherLoginIsNoMarkEvenWithTheSameUidValidity) {
  in_unit([](db::Session& s) { add_campaign(s, "c1", kFooter); });
  std::map<std::string, std::string> tracking;
  for (const char* who : {"anna", "bruno", "carla", "dario"})
    tracking[who] = sent_to(std::string("p-") + who, std::string(who) + "@cliente.example",
                            std::string("<s-") + who + "@studio.example>");
  const auto reply = [](const std::string& who) {
    return message("From: " + who + " <" + who + "@cliente.example>\r\nSubject: Re: Proposta\r\nIn-Reply-To: <s-" + who +
                       "@studio.example>\r\nMessage-ID: <r-" + who + "@cliente.example>\r\n",
                   "Ne parliamo.\r\n");
  };
  const std::string giulia = "giulia@studio.example", luca = "luca@studio.example";
  // No mail was sent to x1, x2 and x3; their messages only raise the last UID of this mailbox to
  // 4.
  for (const char* who : {"anna", "x1", "x2", "x3"}) dovecot_->save(giulia, reply(who));
  // These two take the lowest UIDs of the other mailbox, 1 and 2, and so lie below the mark of 4
  // that the first cycle leaves.
  for (const char* who : {"bruno", "carla"}) dovecot_->save(luca, reply(who));
  // The same UIDVALIDITY for both INBOXes (Dovecot takes the second of the first sync).
  const std::string status = dovecot_->doveadm_run({"-f", "flow", "mailbox", "status", "-u", giulia, "uidvalidity", "INBOX"});
  std::string validity;
  // Copies the digits that follow the equals sign in the status line and stops at the first other
  // character.
  for (std::size_t i = status.find('=') + 1; i < status.size() && std::isdigit(static_cast<unsigned char>(status[i])); ++i)
    validity += status[i];
  // With both INBOXes on the same value, UIDVALIDITY can no longer show that the mailbox has
  // changed.
  dovecot_->doveadm_run({"mailbox", "update", "-u", luca, "--uid-validity", validity, "INBOX"});
  add_imap_account("box-1", giulia, "s3cret");

  const auto cycle = [] { (void)vokmar::testing::run_coroutine(poll_all_accounts(core::now_utc() - std::chrono::hours(1))); };
  cycle();
  const core::mail::ReplyCheckMark before = read_reply_marks(reply_marks_path())["box-1"];
  EXPECT_EQ(before.last_uid, 4);
  EXPECT_EQ(std::to_string(before.uid_validity.value_or(0)), validity);
  // The account keeps its id and changes only its login, so the next cycle finds the old mark
  // under the same key and has to reject it by itself.
  in_unit([&](db::Session& s) {
    auto a = s.get<models::SenderAccount>("box-1");
    a->smtp_username = luca;
    a->smtp_password_encrypted = security::encrypt_secret("hunter2");
    s.update(*a);
  });
  cycle();
  const core::mail::ReplyCheckMark after = read_reply_marks(reply_marks_path())["box-1"];
  // The validity is equal and only the mailbox part of the mark differs, so that part must have
  // made the check start afresh.
  EXPECT_EQ(after.uid_validity, before.uid_validity);
  EXPECT_NE(after.mailbox, before.mailbox);
  std::map<std::string, std::string> name_of;
  for (const auto& [who, id] : tracking) name_of[id] = who;
  std::vector<std::string> answered;
  for (const auto& [id, type, meta] : events()) answered.push_back(name_of[id] + " " + type);
  std::sort(answered.begin(), answered.end());
  // Anna's answer is there from the first cycle, and Bruno's and Carla's come from the second. The
  // three filler messages match no send and leave nothing.
  EXPECT_EQ(answered, (std::vector<std::string>{"anna replied", "bruno replied", "carla replied"}));
}

// Campaign mail sent by the send loop through an SMTP server with AUTH over STARTTLS; the answers,
// stored in the sending mailbox on Dovecot, refer to the Message-IDs the loop wrote.
TEST_F(ReplyPollerPeersTest, AnswersToMailSentByARunAreTiedToItsRecords) {
  vokmar::testing::SmtpPeers smtp("poller-smtp");
  // The relay accepts one login and offers STARTTLS with a certificate from its own CA, which is
  // not the one the Dovecot server uses.
  smtp.start("relay", {"--auth", "giulia@studio.example:s3cret", "--starttls", smtp.ca().good().chain.string(),
                       smtp.ca().good().key.string()});
  // Removes what would tie the run to the clock: no interval or jitter between mails, and a
  // sending window open on every day from 00:00 to 23:59.
  const std::map<std::string, std::string> env = {{"SEND_MIN_INTERVAL_SECONDS", "0"}, {"SEND_JITTER_SECONDS", "0"},
                                                  {"SEND_DAYS", "0,1,2,3,4,5,6"},   {"SEND_WINDOW_START", "00:00"},
                                                  {"SEND_WINDOW_END", "23:59"},     {"TRACKING_BASE_URL", "https://t.example/"}};
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  // The cached settings have to be dropped, or the send loop would go on with the values read
  // before.
  clear_settings_cache();
  vokmar::testing::TempDataRoot root("poller-run");

  add_imap_account("box-1", "giulia@studio.example", "s3cret");
  in_unit([&](db::Session& s) {
    auto a = *s.get<models::SenderAccount>("box-1");
    // The account was added without an SMTP port; from here on it can send through the relay as
    // well as be polled on Dovecot. TLS on with SSL off selects STARTTLS on a plain connection.
    a.smtp_port = smtp.port("relay");
    a.smtp_use_tls = true;
    a.smtp_use_ssl = false;
    s.update(a);
    add_campaign(s, "c1", kFooter);
    int serial = 0;
    for (const std::string who : {"anna", "bruno", "carla"}) {
      add_prospect(s, "p-" + who, who + "@cliente.example", "c1", "approved");
      models::Draft d;
      d.id = "d-" + who;
      d.prospect_id = "p-" + who;
      d.campaign_id = "c1";
      d.subject = "Proposta per " + who;
      d.body = "Buongiorno,\nuna proposta.";
      d.review_status = "approved";
      d.reviewed_at = core::utc_datetime(core::now_utc());
      // The creation times lie one second apart, so the three drafts have a definite order.
      d.created_at = core::utc_datetime(core::now_utc() + std::chrono::seconds(++serial));
      s.insert(d);
    }
  });

  sending::SendOptions options;
  // Sending goes through this hook with the relay's trust, while the later polling uses the
  // fixture's factory with Dovecot's; the two sides do not share a transport.
  options.hooks.make_transport = [trust = smtp.trust()](const models::SenderAccount& a, bool mock) {
    return std::unique_ptr<core::mail::BaseSender>(std::make_unique<sending::SmtpSender>(
        a, mock, mail::SmtpSenderOptions{std::chrono::seconds(10), std::chrono::seconds(10), trust}));
  };
  const sending::SendStats stats = vokmar::testing::run_coroutine(sending::send_approved_drafts("c1", "op-1", options));
  // The run must have sent all three mails before anything else makes sense; the number of
  // failures is printed if not.
  ASSERT_EQ(stats.sent, 3) << stats.failed;
  // Waits for the relay to have written the three mails, as they are read from its store below.
  ASSERT_TRUE(smtp.wait_stored("relay", 3));
  std::map<std::string, std::string> message_id, tracking_id;
  // The ids are taken from the records the loop stored, since the answers must refer to these and
  // cannot be written beforehand.
  for (const auto& r : db::read_scope([](db::Session& s) { return s.select<models::SendRecord>(); })) {
    ASSERT_FALSE(r.message_id.empty());
    message_id[*r.prospect_id] = r.message_id;
    tracking_id[*r.prospect_id] = r.tracking_id;
  }
  ASSERT_EQ(message_id.size(), 3u);
  const std::vector<std::string> delivered = smtp.stored("relay");
  // Each stored id has to stand in exactly one delivered mail; otherwise an answer to the mail as
  // received could not be tied back to its record.
  for (const auto& [prospect, mid] : message_id)
    EXPECT_EQ(std::count_if(delivered.begin(), delivered.end(),
                            [&](const std::string& eml) { return eml.find("Message-ID: " + mid + "\r\n") != std::string::npos; }),
              1)
        << prospect;

  // An ordinary answer with a quoted footer: it must count as replied although the quote contains
  // OPT-OUT.
  dovecot_->save("giulia@studio.example",
                 message("From: Anna <anna@cliente.example>\r\nSubject: Re: Proposta per anna\r\n"
                         "In-Reply-To: " + message_id["p-anna"] + "\r\nMessage-ID: <r1@cliente.example>\r\n",
                         "Volentieri, sentiamoci.\r\n\r\nOn Wed, 5 Mar 2025 at 10:20, Giulia wrote:\r\n> " + kFooter + "\r\n"));
  // One word in the body is the whole request, under a subject that looks like any other answer.
  dovecot_->save("giulia@studio.example",
                 message("From: Bruno <bruno@cliente.example>\r\nSubject: Re: Proposta per bruno\r\n"
                         "In-Reply-To: " + message_id["p-bruno"] + "\r\nMessage-ID: <r2@cliente.example>\r\n",
                         "Stop.\r\n"));
  // A delivery report as mail servers write it: no In-Reply-To, no mail-system address, the
  // returned message's headers naming the sent mail.
  dovecot_->save("giulia@studio.example",
                 "From: Mail Delivery System <>\r\nTo: giulia@studio.example\r\nSubject: Undelivered Mail\r\n"
                 "Message-ID: <r3@mx.cliente.example>\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/report; report-type=delivery-status; boundary=\"R\"\r\n\r\n"
                 "--R\r\nContent-Type: text/plain\r\n\r\nYour message could not be delivered.\r\n"
                 "--R\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.cliente.example\r\n\r\n"
                 "Final-Recipient: rfc822; carla@cliente.example\r\nAction: failed\r\nStatus: 5.1.1\r\n"
                 "--R\r\nContent-Type: text/rfc822-headers\r\n\r\nMessage-ID: " + message_id["p-carla"] +
                 "\r\nSubject: Proposta per carla\r\n--R--\r\n");

  const auto cycle = [] {
    // The sends are only moments old here, so the first check starts at the oldest of them and not
    // at the ten minutes given as a fallback.
    const CycleCounts counts = vokmar::testing::run_coroutine(poll_all_accounts(core::now_utc() - std::chrono::minutes(10)));
    return std::map<std::string, std::int64_t>(counts.begin(), counts.end());
  };
  EXPECT_EQ(cycle(), (std::map<std::string, std::int64_t>{{"box-1", 3}}));
  std::vector<std::pair<std::string, std::string>> recorded;
  for (const auto& [id, type, metadata] : events()) recorded.emplace_back(id, type);
  // Compared without sorting: with a single mailbox the answers are processed one after another,
  // in the order they were saved.
  EXPECT_EQ(recorded, (std::vector<std::pair<std::string, std::string>>{{tracking_id["p-anna"], "replied"},
                                                                        {tracking_id["p-bruno"], "opt_out"},
                                                                        {tracking_id["p-carla"], "bounced"}}));
  // Carla's report was found by its returned Message-ID, and the status follows from its delivery
  // part; neither needed a known bounce sender.
  EXPECT_EQ(link_status("c1", "p-carla"), "bounced");
  EXPECT_EQ(link_status("c1", "p-bruno"), "opted_out");
  EXPECT_EQ(link_status("c1", "p-anna"), "sent");
  const auto audit_rows = audits();
  ASSERT_EQ(audit_rows.size(), 2u);
  // The audit rows follow the order of processing, so Bruno's opt-out precedes Carla's bounce.
  EXPECT_EQ(std::get<0>(audit_rows[0]), "opted_out");
  EXPECT_EQ(std::get<1>(audit_rows[0]), "p-bruno");

  // A repeated cycle still lists the mailbox, with 0, and adds neither events nor audit rows.
  EXPECT_EQ(cycle(), (std::map<std::string, std::int64_t>{{"box-1", 0}}));
  EXPECT_EQ(events().size(), 3u);
  EXPECT_EQ(audits().size(), 2u);
  // Environment variables belong to the whole process, so they are removed and the cache cleared
  // before another test reads its settings.
  for (const auto& [name, value] : env) ::unsetenv(name.c_str());
  clear_settings_cache();
}

}  // namespace
}  // namespace vokmar::tracking
