// The reply poller over a real database, with scripted transports: matching, de-duplication,
// statuses and audit rows, the event's metadata, the failures of a mailbox or an answer, and the
// loop's schedule.

#include "vokmar/tracking/reply_poller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/temp_database.h"
#include "vokmar/core/clock.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/core/mail/reply_preview.h"
#include "vokmar/core/text/text.h"
#include "vokmar/tracking/reply_marks.h"
#include "vokmar/tracking/reply_seed_for_tests.h"

namespace vokmar::tracking {
namespace {

namespace asio = boost::asio;
using core::mail::AccountView;
using core::mail::BaseSender;
using vokmar::testing::run_coroutine;
using namespace reply_seed;

// Holds the words "opt-out", so a quoted footer would read as a request to stop unless it is
// removed first. It is stored as the footer of campaign c1, and two tests below send the same text
// with and without that campaign.
const std::string kFooter = "Se non desidera altre email risponda opt-out a questo messaggio.";

// Dereferences the parsed value without a check, so pass well-formed literals. The text is read as
// UTC: "09:20:30" with an offset of 60 minutes comes out as 10:20:30+01:00 in the metadata test.
core::Instant instant(const std::string& stored) { return core::parse_stored_instant(stored)->instant(); }

// Builds an ordinary answer with a fixed time of receipt. The message id is made from the subject,
// so two answers with the same subject also share their id. The delivery-report fields keep their
// defaults; tests that need them set them afterwards.
ReplyDetected answer(std::optional<std::string> in_reply_to, std::string from, std::string subject, std::string body) {
  ReplyDetected r;
  r.message_id = "<in-" + subject + "@x>";
  r.in_reply_to = std::move(in_reply_to);
  r.from_email = std::move(from);
  r.subject = std::move(subject);
  r.body_preview = std::move(body);
  r.received_at = instant("2030-03-05 09:20:30");
  r.received_offset_minutes = 60;
  return r;
}

// What one mailbox's check gives: answers, or an error; and the instants it was asked for.
struct Script {
  std::vector<ReplyDetected> replies;
  // Null means the check succeeds. When set, it is thrown in place of the result, so replies,
  // completed and mark are not used.
  std::exception_ptr error;
  // One entry per check, in order, so its size also tells how often the mailbox was asked.
  std::vector<core::Instant> asked;
  bool completed = true;
  core::mail::ReplyCheckMark mark;  // where the check says it ended
  std::vector<core::mail::ReplyCheckMark> marks_asked;
};

// Stands in for a real mailbox. A sender is made for each request to the factory, but its Script
// lives in the fixture's map, so what was asked adds up over several cycles and a test can change
// the script between them.
class ScriptedSender : public BaseSender {
 public:
  ScriptedSender(AccountView view, Script& script) : BaseSender(std::move(view)), script_(script) {}
  asio::awaitable<core::mail::TestConnectionResult> test_connection() override { co_return core::mail::TestConnectionResult{}; }
  asio::awaitable<core::mail::SendResult> send(core::mail::SendRequest) override { co_return core::mail::SendResult{}; }
  asio::awaitable<core::mail::ReplyCheck> check_replies(core::mail::ReplyCheckStart start) override {
    // Both starts are recorded before the error is thrown, so a test can also see what a failing
    // check was asked for.
    script_.asked.push_back(start.since);
    script_.marks_asked.push_back(start.mark);
    if (script_.error) std::rethrow_exception(script_.error);
    // The replies are copied, not moved out, so each later check gives the same answers again. The
    // tests on repeated cycles depend on this to show that an answer read twice is recorded once.
    co_return core::mail::ReplyCheck{.completed = script_.completed, .replies = script_.replies, .mark = script_.mark};
  }

 private:
  // A reference into scripts_. Elements of a std::map keep their address when others are inserted,
  // so scripts created later for other mailboxes do not disturb it.
  Script& script_;
};

class ReplyPollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_reply_transport_factory([this](const models::SenderAccount& a) -> std::unique_ptr<BaseSender> {
      // Gives the poller a factory that fails, as opposed to a mailbox that fails while being
      // read; MailboxFailuresCountZero tells the two apart by their log lines.
      if (a.provider == "bogus") throw core::ValueError("Provider sconosciuto: 'bogus'. Supportati: smtp, gmail.");
      AccountView view;
      view.mailbox_email = *a.mailbox_email;
      // operator[] creates an empty script for a mailbox the test did not mention: no answers, a
      // completed check and a default mark. Such a mailbox therefore counts 0 and does not fail.
      return std::make_unique<ScriptedSender>(view, scripts_[a.id]);
    });
    in_unit([](db::Session& s) {
      add_campaign(s, "c1", kFooter);
      add_prospect(s, "p1", "anna@cliente.it", "c1");
      add_draft(s, "d1", "p1", "c1");
      add_draft(s, "d1b", "p1", "c1");
      add_prospect(s, "p2", "bruno@cliente.it", std::nullopt);
      add_draft(s, "d2", "p2", std::nullopt);
    });
    // The tracking id of the first send is kept so that a test can attach an event to that mail by
    // hand.
    t1_ = in_unit([](db::Session& s) {
      return add_send(s, {.prospect = "p1", .draft = "d1", .message_id = "<m1@studio.it>",
                          .sent_at = "2030-03-05 08:00:00"});
    });
  }
  // The factory's lambda captures this fixture, so it must be taken out before the fixture is
  // destroyed; otherwise a later call would reach a dead object.
  void TearDown() override { set_reply_transport_factory({}); }

  // Builds the account in memory; store() is what puts it in the database, where a whole cycle
  // finds it. The defaults suit an smtp mailbox: it has an IMAP host and no refresh token.
  static models::SenderAccount account(const std::string& id, const std::string& provider,
                                       std::optional<std::string> imap_host = "imap.studio.it",
                                       std::optional<std::string> refresh = std::nullopt) {
    models::SenderAccount a;
    a.id = id;
    a.owner_user_id = "op-1";
    a.mailbox_email = id + "@studio.it";
    a.display_name = "Giulia";
    a.provider = provider;
    a.imap_host = std::move(imap_host);
    a.gmail_refresh_token_encrypted = std::move(refresh);
    return a;
  }
  static void store(const models::SenderAccount& a) { in_unit([&](db::Session& s) { s.insert(a); }); }

  std::int64_t process(const ReplyDetected& r) {
    return run_coroutine(_process_reply(r, account("box-1", "smtp")));
  }

  vokmar::testing::TempDatabase database_;
  vokmar::testing::TempDataRoot data_root_{"reply-poller"};
  // Time stands still at 10:00 unless a test advances it, so expected instants can be worked out
  // by hand: 24 hours back is 4 March 10:00, 30 days back is 3 February 10:00.
  core::FixedClock clock_{instant("2030-03-05 10:00:00")};
  std::map<std::string, Script> scripts_;
  std::string t1_;
};

// Needs no fixture, as the rule reads just the account's fields. Each provider looks at its own
// credential: smtp needs a non-empty IMAP host and gmail a non-empty refresh token, and having the
// other one's does not help. An unknown provider is refused even with both.
TEST(ReplyPollerRules, AccountCanPoll) {
  struct Case {
    std::string provider;
    std::optional<std::string> imap_host;
    std::optional<std::string> refresh;
    bool want;
  };
  const Case cases[] = {
      {"smtp", "imap.x.it", std::nullopt, true},  {"smtp", "", std::nullopt, false},
      {"smtp", std::nullopt, "tok", false},       {"SMTP", "imap.x.it", std::nullopt, true},
      {"gmail", std::nullopt, "tok", true},       {"Gmail", std::nullopt, "tok", true},
      {"gmail", "imap.x.it", "", false},          {"gmail", "imap.x.it", std::nullopt, false},
      {" smtp", "imap.x.it", std::nullopt, false},  // lower-cased, not trimmed
      {"outlook", "imap.x.it", "tok", false},
  };
  for (const Case& c : cases) {
    models::SenderAccount a;
    a.provider = c.provider;
    a.imap_host = c.imap_host;
    a.gmail_refresh_token_encrypted = c.refresh;
    // The quotes in the failure message make a leading space in the provider visible.
    EXPECT_EQ(_account_can_poll(a), c.want) << "'" << c.provider << "'";
  }
}

// Checks which failed sends may still be answered by a bounce. A newer send with
// RECIPIENT_REJECTED or AUTH_FAILED is passed over for an older one, while a failed send with
// CONNECT_FAILED or with no code at all still counts.
TEST_F(ReplyPollerTest, LastSendToAnAddressThatMayHaveLeft) {
  in_unit([](db::Session& s) {
    add_prospect(s, "p3", "carla@cliente.it", "c1");
    add_send(s, {.prospect = "p3", .draft = "d1", .message_id = "<old@x>", .sent_at = "2030-03-01 08:00:00"});
    // Newer than <old@x> by three days, yet the search must go past it and return the older mail.
    add_send(s, {.prospect = "p3", .draft = "d1", .message_id = "<rej@x>", .sent_at = "2030-03-04 08:00:00",
                 .status = "failed", .error_code = "RECIPIENT_REJECTED"});
    add_prospect(s, "p4", "dario@cliente.it", "c1");
    add_send(s, {.prospect = "p4", .draft = "d1", .message_id = "<ok@x>", .sent_at = "2030-03-01 08:00:00"});
    add_send(s, {.prospect = "p4", .draft = "d1", .message_id = "<cf@x>", .sent_at = "2030-03-04 08:00:00",
                 .status = "failed", .error_code = "CONNECT_FAILED"});
    add_prospect(s, "p5", "elena@cliente.it", "c1");
    add_send(s, {.prospect = "p5", .draft = "d1", .message_id = "<doubt@x>", .sent_at = "2030-03-04 08:00:00",
                 .status = "failed"});  // left in doubt: no code
    add_send(s, {.prospect = "p5", .draft = "d1", .message_id = "<auth@x>", .sent_at = "2030-03-04 09:00:00",
                 .status = "failed", .error_code = "AUTH_FAILED"});
  });
  auto message_of = [](const std::string& email) {
    auto r = _find_last_send_record_to(email);
    // Turns an empty result into a visible word, so that "no send found" can be compared like a
    // message id.
    return r ? r->message_id : std::string("<none>");
  };
  EXPECT_EQ(message_of("carla@cliente.it"), "<old@x>");
  EXPECT_EQ(message_of("dario@cliente.it"), "<cf@x>");
  // The address is trimmed and lower-cased before the lookup, and the AUTH_FAILED send one hour
  // later is skipped.
  EXPECT_EQ(message_of("  Elena@Cliente.IT "), "<doubt@x>");
  EXPECT_EQ(message_of("nobody@cliente.it"), "<none>");
  EXPECT_EQ(message_of("   "), "<none>");
}

// The first two answers come from the right address but must not match: one id differs in the case
// of a single letter, the other answer has no reference. An ordinary reply is not matched by its
// sender alone.
TEST_F(ReplyPollerTest, MatchByReferenceIsExactAfterTrimming) {
  EXPECT_EQ(process(answer("<M1@studio.it>", "anna@cliente.it", "Re: x", "Volentieri")), 0);
  EXPECT_EQ(process(answer(std::nullopt, "anna@cliente.it", "Re: x", "Volentieri")), 0);
  EXPECT_TRUE(events().empty());
  // Starts after the two misses, so the single line expected below belongs to the answer that
  // matched.
  vokmar::testing::LogCapture log;
  EXPECT_EQ(process(answer(" \t<m1@studio.it>  ", "anna@cliente.it", "Re: x", "Volentieri")), 1);
  ASSERT_EQ(events().size(), 1u);
  // Element 1 of an event tuple is its type; element 2, used further down, is its metadata as JSON
  // text.
  EXPECT_EQ(std::get<1>(events()[0]), "replied");
  EXPECT_EQ(link_status("c1", "p1"), "sent");  // a reply only adds its event
  EXPECT_TRUE(audits().empty());
  const auto logged = log.events();
  ASSERT_EQ(logged.size(), 1u);
  const auto& e = logged[0];
  EXPECT_EQ(e.name(), "reply_poller.event_created");
  EXPECT_EQ(e.text("classification"), "replied");
  EXPECT_EQ(e.text("prospect_id"), "p1");
  EXPECT_EQ(e.text("provider"), "smtp");
}

TEST_F(ReplyPollerTest, OneEventPerTypeAndMessage) {
  EXPECT_EQ(process(answer("<m1@studio.it>", "anna@cliente.it", "Risposta automatica: x", "Sono fuori")), 1);
  EXPECT_EQ(process(answer("<m1@studio.it>", "anna@cliente.it", "Re: x", "Volentieri")), 1);
  EXPECT_EQ(process(answer("<m1@studio.it>", "anna@cliente.it", "Re: x", "Ancora io")), 0);
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(std::get<1>(events()[0]), "auto_replied");
  EXPECT_EQ(std::get<1>(events()[1]), "replied");
}

TEST_F(ReplyPollerTest, StatusesAndAuditRows) {
  // A bounce of a sent mail: "bounced" with its audit row.
  const std::string report_subject = "Undeliverable: " + std::string(100, 'x');
  EXPECT_EQ(process(answer("<m1@studio.it>", "postmaster@cliente.it", report_subject, "")), 1);
  EXPECT_EQ(link_status("c1", "p1"), "bounced");
  ASSERT_EQ(audits().size(), 1u);
  EXPECT_EQ(std::get<0>(audits()[0]), "bounced");
  EXPECT_EQ(std::get<1>(audits()[0]), "p1");
  // The audit row holds the first 80 characters of the subject: "Undeliverable: " takes 15 and 65
  // of the 100 x's follow.
  EXPECT_EQ(std::get<2>(audits()[0]), "subject=Undeliverable: " + std::string(65, 'x'));
  // An opt-out replaces "bounced".
  EXPECT_EQ(process(answer("<m1@studio.it>", "anna@cliente.it", "Re: x", "Cancellatemi")), 1);
  EXPECT_EQ(link_status("c1", "p1"), "opted_out");
  // The row just written is the last one, so back() reads the opt-out and not the earlier bounce.
  EXPECT_EQ(std::get<0>(audits().back()), "opted_out");
  // An opt-out to a second mail of the campaign: its own event, the status set again, another audit row.
  in_unit([](db::Session& s) {
    add_send(s, {.prospect = "p1", .draft = "d1b", .message_id = "<m1b@studio.it>", .sent_at = "2030-03-05 08:30:00"});
  });
  EXPECT_EQ(process(answer("<m1b@studio.it>", "anna@cliente.it", "Re: y", "stop")), 1);
  // One row for the bounce and one for each of the two opt-outs, although the second opt-out found
  // the status already set.
  EXPECT_EQ(audits().size(), 3u);
  // A bounce of that second mail never replaces "opted_out": the event, no audit row.
  EXPECT_EQ(process(answer("<m1b@studio.it>", "mailer-daemon@cliente.it", "failure", "")), 1);
  EXPECT_EQ(link_status("c1", "p1"), "opted_out");
  EXPECT_EQ(audits().size(), 3u);
  // Two events for each of the two mails: a bounce and an opt-out. The type counts once per mail,
  // not once per prospect.
  EXPECT_EQ(events().size(), 4u);
}

// The event from the link has the same type, "opt_out", and the same tracking id as the one the
// mail would create, so the mail counts as a duplicate. It returns 0, and the audit log gets no
// second record of one decision.
TEST_F(ReplyPollerTest, OptOutAfterTheOptOutLinkChangesNothing) {
  in_unit([&](db::Session& s) {
    models::TrackingEvent e;
    e.tracking_id = t1_;
    e.prospect_id = "p1";
    e.event_type = "opt_out";
    s.insert(e);
    s.execute("UPDATE campaign_prospect SET status = 'opted_out'");
  });
  EXPECT_EQ(process(answer("<m1@studio.it>", "anna@cliente.it", "Re: x", "unsubscribe me")), 0);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_TRUE(audits().empty());
}

// p2 belongs to no campaign, so there is no campaign link whose status could change and no audit
// row to go with it. The event is still stored.
TEST_F(ReplyPollerTest, MailOutsideACampaignOnlyRecordsItsEvent) {
  in_unit([](db::Session& s) {
    add_send(s, {.prospect = "p2", .draft = "d2", .message_id = "<m2@studio.it>", .sent_at = "2030-03-05 08:00:00"});
  });
  // Without a campaign there is no footer to subtract: the footer words count as the writer's.
  EXPECT_EQ(process(answer("<m2@studio.it>", "bruno@cliente.it", "Re: x", "ok\n" + kFooter)), 1);
  EXPECT_EQ(std::get<1>(events()[0]), "opt_out");
  EXPECT_TRUE(audits().empty());
}

// The same shape of answer as in the test above, but p1 is in c1: once that campaign's footer is
// taken out, "Grazie!" is left and the answer is a plain reply.
TEST_F(ReplyPollerTest, FooterOfTheCampaignIsSubtracted) {
  EXPECT_EQ(process(answer("<m1@studio.it>", "anna@cliente.it", "Re: x", "Grazie!\n" + kFooter)), 1);
  EXPECT_EQ(std::get<1>(events()[0]), "replied");
}

// Covers the fallbacks for mail whose reference is missing or leads nowhere: a report is matched
// by an address in its text, an unsubscribe mail by its sender. In both cases the event goes to
// the last mail sent to that address.
TEST_F(ReplyPollerTest, ReportsAndUnsubscribeMailsWithoutReference) {
  vokmar::testing::LogCapture log;
  in_unit([](db::Session& s) {
    add_prospect(s, "p3", "carla@cliente.it", "c1");
    add_draft(s, "d3", "p3", "c1");
    add_send(s, {.prospect = "p3", .draft = "d3", .message_id = "<m3@studio.it>", .sent_at = "2030-03-05 08:00:00",
                 .status = "failed"});  // in doubt
  });
  // The report copies the original headers: Delivered-To names the polled mailbox.
  EXPECT_EQ(process(answer("<unknown@x>", "MAILER-DAEMON@mx.studio.it", "failure notice",
                           "Delivered-To: box-1@studio.it\nI could not deliver to:\nTo: carla@cliente.it\n")),
            1);
  EXPECT_EQ(link_status("c1", "p3"), "bounced");
  // From a mail system, but with neither a reference nor an address there is nothing to match, so
  // no event is made and nothing is logged.
  EXPECT_EQ(process(answer(std::nullopt, "postmaster@x.it", "Undeliverable", "no address here")), 0);
  // An unsubscribe mail from the address written with capitals.
  EXPECT_EQ(process(answer(std::nullopt, "Anna@Cliente.IT", " Unsubscribe ", "")), 1);
  EXPECT_EQ(link_status("c1", "p1"), "opted_out");
  std::vector<std::string> names;
  for (const auto& e : log.events()) names.push_back(e.name() + ":" + e.text("prospect_id"));
  // A match by fallback writes two lines, first how it was found and then the event, both with the
  // prospect's id.
  EXPECT_EQ(names, (std::vector<std::string>{"reply_poller.bounce_matched_by_recipient:p3",
                                             "reply_poller.event_created:p3",
                                             "reply_poller.unsubscribe_matched_by_sender:p1",
                                             "reply_poller.event_created:p1"}));
}

TEST_F(ReplyPollerTest, EventMetadataAndTimestamp) {
  // Accented letters stand across both cut points, and each takes two bytes in UTF-8. A cut by
  // bytes would keep fewer of them or split one, so the expected text shows that characters are
  // counted.
  ReplyDetected r = answer("<m1@studio.it>", "Anna@Cliente.it", std::string(290, 's') + "èèèèèèèèèèèè",
                           std::string(1195, 'b') + "àààààààà");
  // Five microseconds check that the fraction of a second is written with all six digits.
  r.received_at += std::chrono::microseconds(5);
  EXPECT_EQ(process(r), 1);
  // The subject is cut at 300 characters (290 + 10) and the preview at 1200 (1195 + 5). The
  // sender's capitals are kept. The whole JSON text is compared, so the order of the keys and the
  // spaces after colons and commas are part of what is checked.
  const std::string want = "{\"reply_subject\": \"" + std::string(290, 's') + "èèèèèèèèèè\", \"body_preview\": \"" +
                           std::string(1195, 'b') + "ààààà\", \"from_email\": \"Anna@Cliente.it\", " +
                           "\"received_at\": \"2030-03-05T10:20:30.000005+01:00\"}";
  EXPECT_EQ(std::get<2>(events()[0]), want);
  const auto stamp = db::read_scope([](db::Session& s) {
    return s.scalar<core::DateTime>("SELECT timestamp FROM tracking_event");
  });
  EXPECT_EQ(stamp->instant(), instant("2030-03-05 10:00:00"));  // when processed, not when received
}

// Neither failure escapes poll_account: each gives 0 and one error line. A factory that throws is
// logged as invalid_provider, a check that throws as fetch_error.
TEST_F(ReplyPollerTest, MailboxFailuresCountZero) {
  vokmar::testing::LogCapture log;
  store(account("box-bogus", "bogus"));
  // The reference stays valid although the map grows later, and it is read again after the poll.
  Script& failing = scripts_["box-f"];
  failing.error = std::make_exception_ptr(core::Error("server said no"));
  store(account("box-f", "smtp"));
  EXPECT_EQ(run_coroutine(poll_account(account("box-bogus", "bogus"))), 0);
  EXPECT_EQ(run_coroutine(poll_account(account("box-f", "smtp"))), 0);
  ASSERT_EQ(failing.asked.size(), 1u);
  EXPECT_EQ(failing.asked[0], instant("2030-03-04 10:00:00"));  // no instant: the last 24 hours
  const auto events_logged = log.events();
  ASSERT_EQ(events_logged.size(), 2u);
  EXPECT_EQ(events_logged[0].name(), "reply_poller.invalid_provider");
  EXPECT_EQ(events_logged[0].level, "error");
  EXPECT_EQ(events_logged[0].text("account"), "box-bogus");
  EXPECT_EQ(events_logged[0].text("provider"), "bogus");
  EXPECT_EQ(events_logged[0].text("error"), "Provider sconosciuto: 'bogus'. Supportati: smtp, gmail.");
  EXPECT_EQ(events_logged[1].name(), "reply_poller.fetch_error");
  EXPECT_EQ(events_logged[1].text("account"), "box-f");
  EXPECT_EQ(events_logged[1].text("error"), "Error: server said no");
}

// An answer that cannot be stored is rolled back and logged; the answers and mailboxes after it go on.
TEST_F(ReplyPollerTest, AFailingAnswerDoesNotStopTheCycle) {
  in_unit([](db::Session& s) {
    add_prospect(s, "p9", "zeta@cliente.it", "c1");
    add_send(s, {.prospect = "p9", .draft = "d1", .message_id = "<m9@studio.it>", .sent_at = "2030-03-05 08:00:00"});
    // Makes the database reject events for p9, so that the failure comes in the middle of handling
    // the answer. The answer is a "stop", which would also change the campaign status, and that
    // lets the rollback be seen.
    refuse_events_of(s, "p9");
    add_send(s, {.prospect = "p2", .draft = "d2", .message_id = "<m2@studio.it>", .sent_at = "2030-03-05 08:00:00"});
  });
  store(account("box-a", "smtp"));
  store(account("box-b", "smtp"));
  // A gmail account without a token cannot be polled, so it must be missing from the counts
  // altogether, not present with 0.
  store(account("box-skip", "gmail", std::nullopt, std::nullopt));
  scripts_["box-a"].replies = {answer("<m9@studio.it>", "zeta@cliente.it", "Re: z", "stop"),
                               answer("<m1@studio.it>", "anna@cliente.it", "Re: x", "ok")};
  scripts_["box-b"].replies = {answer("<m2@studio.it>", "bruno@cliente.it", "Re: y", "ok")};
  vokmar::testing::LogCapture log;
  const CycleCounts counts = run_coroutine(poll_all_accounts(instant("2030-03-05 09:50:00")));
  // Copied into a map because the mailboxes are read concurrently and the order of the counts is
  // not part of the check.
  std::map<std::string, std::int64_t> by_id(counts.begin(), counts.end());
  EXPECT_EQ(by_id, (std::map<std::string, std::int64_t>{{"box-a", 1}, {"box-b", 1}}));
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(link_status("c1", "p9"), "sent");  // the failed answer's status change rolled back with it
  // The mailboxes are read side by side: their lines interleave.
  const auto logged = log.events();
  const auto failed = std::find_if(logged.begin(), logged.end(),
                                   [](const auto& e) { return e.name() == "reply_poller.process_error"; });
  ASSERT_NE(failed, logged.end());
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const auto& e) { return e.name() == "reply_poller.process_error"; }),
            1);
  EXPECT_EQ(failed->text("account"), "box-a");
  // The line gives the kind of error and not the database's message, and the next check makes sure
  // the prospect's address is not in it.
  EXPECT_EQ(failed->text("error"), "IntegrityError");
  EXPECT_EQ(failed->all_text().find("zeta"), std::string::npos);
}

// Each mailbox's check goes on from where its last completed one ended; without a mark, from the
// mailbox's oldest send of the last 30 days, else the cycle's instant.
TEST_F(ReplyPollerTest, ChecksGoOnFromTheStoredMarkOrTheOldestRecentSend) {
  in_unit([](db::Session& s) {
    // Box-a has three sends. The clock says 5 March 10:00, so the 30 days begin on 3 February
    // 10:00: the January send lies outside, and of the other two the older, 20 February, is the
    // start expected below.
    add_send(s, {.prospect = "p2", .draft = "d2", .message_id = "<a1@studio.it>", .sent_at = "2030-02-20 07:00:00",
                 .account = "box-a"});
    add_send(s, {.prospect = "p2", .draft = "d2", .message_id = "<a2@studio.it>", .sent_at = "2030-03-01 07:00:00",
                 .account = "box-a"});
    add_send(s, {.prospect = "p2", .draft = "d2", .message_id = "<a0@studio.it>", .sent_at = "2030-01-20 07:00:00",
                 .account = "box-a"});  // more than 30 days back
    // 10 February is within the 30 days, but a send with AUTH_FAILED cannot have been answered.
    // Box-b thus has no send to start from and gets the cycle's instant.
    add_send(s, {.prospect = "p2", .draft = "d2", .message_id = "<a3@studio.it>", .sent_at = "2030-02-10 07:00:00",
                 .error_code = "AUTH_FAILED", .account = "box-b"});  // never left
  });
  store(account("box-a", "smtp"));
  store(account("box-b", "smtp"));
  const core::mail::ReplyCheckMark a_mark{7, 41, {}};
  scripts_["box-a"].mark = a_mark;
  scripts_["box-b"].completed = false;
  scripts_["box-b"].mark = {9, 99, {}};  // a check that did not complete says nothing
  const core::Instant fallback = instant("2030-03-05 09:50:00");
  run_coroutine(poll_all_accounts(fallback));
  EXPECT_EQ(scripts_["box-a"].asked, std::vector<core::Instant>{instant("2030-02-20 07:00:00")});
  EXPECT_EQ(scripts_["box-a"].marks_asked, std::vector<core::mail::ReplyCheckMark>{{}});
  EXPECT_EQ(scripts_["box-b"].asked, std::vector<core::Instant>{fallback});
  // Box-b is absent: its check did not complete, so its mark 99 is not stored.
  EXPECT_EQ(read_reply_marks(reply_marks_path()), (ReplyMarks{{"box-a", a_mark}}));

  // The next cycle hands each mailbox its mark; box-b completes now and its mark is kept beside.
  scripts_["box-a"].mark = {7, 60, {}};
  scripts_["box-b"].completed = true;
  run_coroutine(poll_all_accounts(fallback));
  EXPECT_EQ(scripts_["box-a"].marks_asked.back(), a_mark);
  // Still the default mark, since nothing was stored for box-b in the first cycle. Its mark from
  // this cycle first appears in the file checked next.
  EXPECT_EQ(scripts_["box-b"].marks_asked.back(), core::mail::ReplyCheckMark{});
  EXPECT_EQ(read_reply_marks(reply_marks_path()),
            (ReplyMarks{{"box-a", {7, 60, {}}}, {"box-b", {9, 99, {}}}}));

  // A damaged file is read as no mark: the instant rule again, and a new file once checks complete.
  std::ofstream(reply_marks_path(), std::ios::binary | std::ios::trunc) << R"({"mailboxes": {"box-a": {"uid_val)";
  run_coroutine(poll_all_accounts(fallback));
  EXPECT_EQ(scripts_["box-a"].marks_asked.back(), core::mail::ReplyCheckMark{});
  EXPECT_EQ(scripts_["box-a"].asked.back(), instant("2030-02-20 07:00:00"));
  EXPECT_EQ(read_reply_marks(reply_marks_path()),
            (ReplyMarks{{"box-a", {7, 60, {}}}, {"box-b", {9, 99, {}}}}));
}

// A check that fails, or an answer that could not be recorded, leaves the mark where it was: the
// next check reads those answers again, and those recorded are not recorded twice.
TEST_F(ReplyPollerTest, AFailedCheckOrAnswerKeepsTheMark) {
  in_unit([](db::Session& s) {
    refuse_events_of(s, "p2");
    add_send(s, {.prospect = "p2", .draft = "d2", .message_id = "<m2@studio.it>", .sent_at = "2030-03-05 08:00:00"});
  });
  store(account("box-a", "smtp"));
  store(account("box-f", "smtp"));
  // Both mailboxes begin with a stored mark, and their scripts offer a later one. If either were
  // saved in spite of the failure, the comparison after the cycles would show it.
  const ReplyMarks stored{{"box-a", {7, 41, {}}}, {"box-f", {{}, 0, 1000}}};
  write_reply_marks(reply_marks_path(), stored);
  // The good answer comes before the refused one. It is recorded in the first cycle even though
  // the mailbox's mark then has to stay.
  scripts_["box-a"].replies = {answer("<m1@studio.it>", "anna@cliente.it", "Re: x", "ok"),
                               answer("<m2@studio.it>", "bruno@cliente.it", "Re: y", "ok")};
  scripts_["box-a"].mark = {7, 50, {}};
  scripts_["box-f"].error = std::make_exception_ptr(core::Error("server said no"));
  scripts_["box-f"].mark = {{}, 0, 2000};
  vokmar::testing::LogCapture log;
  // Two cycles, because the second shows the effect of the kept mark: box-a is asked from the same
  // place and hands over both answers again.
  for (int cycle = 0; cycle < 2; ++cycle) run_coroutine(poll_all_accounts(instant("2030-03-05 09:50:00")));
  EXPECT_EQ(read_reply_marks(reply_marks_path()), stored);
  EXPECT_EQ(events().size(), 1u);  // the answer read twice is recorded once
  EXPECT_EQ(scripts_["box-a"].marks_asked, (std::vector<core::mail::ReplyCheckMark>(2, {7, 41, {}})));
  // An "@" would mean that an address or a message id had reached the log, so no line may hold
  // one, failures included.
  for (const auto& e : log.events()) EXPECT_EQ(e.all_text().find("@"), std::string::npos) << e.name();
}

// The loop: the first cycle at once looking back two intervals, the wait from a cycle's end, a
// line only for a cycle that created events, failures logged, a cancellation not.
TEST_F(ReplyPollerTest, LoopSchedule) {
  store(account("box-a", "smtp"));
  store(account("box-b", "smtp"));
  store(account("box-skip", "outlook"));
  scripts_["box-a"].replies = {answer("<m1@studio.it>", "anna@cliente.it", "Re: x", "ok")};
  vokmar::testing::LogCapture log;
  std::vector<std::chrono::seconds> waits;
  // Replaces the real wait and moves the fixed clock instead. The cycles run at 10:00, 10:05 and
  // 10:10, and the three calls are used to steer the loop: go on, break the database, cancel.
  CycleWait wait = [&](std::chrono::seconds d) -> asio::awaitable<void> {
    waits.push_back(d);
    clock_.advance(d);
    // With the account table renamed, the third cycle fails before it reaches a mailbox. The loop
    // has to log that and still wait again, which is the third call.
    if (waits.size() == 2) in_unit([](db::Session& s) { s.execute("ALTER TABLE sender_account RENAME TO gone"); });
    if (waits.size() == 3) throw boost::system::system_error(asio::error::operation_aborted);
    co_return;
  };
  EXPECT_THROW(run_coroutine(run_reply_poller(300, wait)), boost::system::system_error);
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>(3, std::chrono::seconds(300))));
  // Three cycles but two checks, as the last cycle could not read the accounts.
  ASSERT_EQ(scripts_["box-a"].asked.size(), 2u);
  EXPECT_EQ(scripts_["box-a"].asked[0], instant("2030-03-05 09:50:00"));
  // 10:05 less two intervals of 300 seconds. Successive cycles overlap by one interval, and the
  // duplicate check takes care of answers seen twice.
  EXPECT_EQ(scripts_["box-a"].asked[1], instant("2030-03-05 09:55:00"));
  std::vector<std::string> names;
  for (const auto& e : log.events()) names.push_back(e.name());
  // There is one cycle_done for two successful cycles: the second read the same answer again,
  // created no event and so wrote no line.
  EXPECT_EQ(names, (std::vector<std::string>{"reply_poller.started", "reply_poller.event_created",
                                             "reply_poller.cycle_done", "reply_poller.cycle_error"}));
  const auto logged = log.events();
  EXPECT_EQ(logged[0].value("interval_seconds")->as<std::int64_t>(), 300);
  EXPECT_EQ(logged[2].value("events")->as<std::int64_t>(), 1);
  std::map<std::string, std::int64_t> accounts;  // every polled account, none skipped; no order promised
  for (const auto& [id, count] : logged[2].value("accounts")->as<core::log::Map>())
    accounts[id] = count.as<std::int64_t>();
  // Box-b is listed with 0 because it was polled; the outlook account is not listed.
  EXPECT_EQ(accounts, (std::map<std::string, std::int64_t>{{"box-a", 1}, {"box-b", 0}}));
  EXPECT_NE(logged[3].text("error").find("no such table"), std::string::npos);
}

// A cancellation raised inside a mailbox's check must pass through as it is, unlike the error in
// MailboxFailuresCountZero, which becomes a fetch_error line and a count of 0.
TEST_F(ReplyPollerTest, CancelledFetchEndsTheLoopQuietly) {
  store(account("box-a", "smtp"));
  scripts_["box-a"].error = std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
  vokmar::testing::LogCapture log;
  // Returns at once. Were the cancellation treated as an ordinary failure, the loop would go on
  // with cycle after cycle and the test would not end.
  CycleWait wait = [](std::chrono::seconds) -> asio::awaitable<void> { co_return; };
  EXPECT_THROW(run_coroutine(run_reply_poller(60, wait)), boost::system::system_error);
  EXPECT_EQ(log.names(), std::vector<std::string>{"reply_poller.started"});
}

// Reports without a reference: the returned message's id first, then the report's recipients, then
// the text; a delay warning records nothing; the match is logged once, with its event.
TEST_F(ReplyPollerTest, DeliveryReportsReadByTheirParts) {
  in_unit([](db::Session& s) {
    add_prospect(s, "p3", "carla@cliente.it", "c1");
    add_draft(s, "d3", "p3", "c1");
    add_send(s, {.prospect = "p3", .draft = "d3", .message_id = "<m3@studio.it>", .sent_at = "2030-03-05 08:00:00"});
  });
  vokmar::testing::LogCapture log;
  // The body is fixed and names no address, so a match can only come from the returned message id
  // or the recipient block.
  auto report = [](std::string from, std::string action, std::string recipient, std::optional<std::string> returned) {
    ReplyDetected r = answer(std::nullopt, std::move(from), "Notification", "Your message could not be delivered");
    r.delivery_status = true;
    r.report_recipients = {{std::move(recipient), std::move(action), ""}};
    r.returned_message_id = std::move(returned);
    return r;
  };
  // A delay warning changes nothing, even from a mail system and with the address in its text.
  EXPECT_EQ(process(report("MAILER-DAEMON@mx.it", "delayed", "carla@cliente.it", "<m3@studio.it>")), 0);
  EXPECT_EQ(link_status("c1", "p3"), "sent");
  // A sender that names no mail system: the returned id wins over the recipient written.
  EXPECT_EQ(process(report("", "failed", "anna@cliente.it", "<m3@studio.it>")), 1);
  EXPECT_EQ(link_status("c1", "p3"), "bounced");
  EXPECT_EQ(link_status("c1", "p1"), "sent");
  // By the recipient block; the same report read again records and logs nothing more.
  const ReplyDetected by_recipient = report("relay@cliente.it", "failed", "anna@cliente.it", std::nullopt);
  EXPECT_EQ(process(by_recipient), 1);
  // The bounce event for that mail exists by now. The line on how the match was made is held back
  // along with the event, so reading a report again adds nothing to the log.
  EXPECT_EQ(process(by_recipient), 0);
  EXPECT_EQ(link_status("c1", "p1"), "bounced");
  std::vector<std::string> names;
  for (const auto& e : log.events()) names.push_back(e.name() + ":" + e.text("prospect_id"));
  // The match by returned id has no line of its own, so p3 shows the event alone.
  EXPECT_EQ(names, (std::vector<std::string>{"reply_poller.event_created:p3",
                                             "reply_poller.bounce_matched_by_recipient:p1",
                                             "reply_poller.event_created:p1"}));
}

// Ids are returned in the order written, without repeats, and text outside the angle brackets is
// ignored. Without a bracketed id, the whole trimmed value serves as one, which is why "<>" comes
// back as it is; a blank value gives none.
TEST_F(ReplyPollerTest, EveryIdOfAnInReplyToIsTried) {
  EXPECT_EQ(_referenced_ids("<a@x> (comment) <m1@studio.it> <a@x>"),
            (std::vector<std::string>{"<a@x>", "<m1@studio.it>"}));
  EXPECT_EQ(_referenced_ids("  bare-id@x "), (std::vector<std::string>{"bare-id@x"}));
  EXPECT_EQ(_referenced_ids("<>"), (std::vector<std::string>{"<>"}));
  EXPECT_TRUE(_referenced_ids("  ").empty());
  // The first id is unknown; the search has to go on to the second and not give up.
  EXPECT_EQ(process(answer("<other@x.it> <m1@studio.it>", "anna@cliente.it", "Re: x", "Volentieri")), 1);
  // The lone apostrophe in the comment must not hide the id behind it. The event is new even
  // though the mail already has one, because an opt-out is another type than a reply.
  EXPECT_EQ(process(answer("(Anna's note) <m1@studio.it>", "anna@cliente.it", "Re: x", "Cancellatemi")), 1);
  EXPECT_EQ(link_status("c1", "p1"), "opted_out");
}

// The real reports of many mail servers that python3-flufl.bounce ships, each pointed at a sent
// mail to the address its table names: every permanent bounce from a mail system or with a
// delivery-status part records "bounced", and its delay warnings record nothing.
TEST_F(ReplyPollerTest, RealReportsOfManyMailServers) {
  const auto table = vokmar::testing::run_command(vokmar::testing::python3() + " " +
                                                  (vokmar::testing::support_dir() / "flufl_bounce_table.py").string());
  // A missing package fails the test with a hint on how to install it, so the reports cannot drop
  // out unnoticed.
  ASSERT_EQ(table.status, 0) << "python3-flufl.bounce is missing (scripts/install-deps.sh installs it)";
  const boost::json::object root = boost::json::parse(table.output).as_object();
  const std::string dir(root.at("dir").as_string());
  // Many rows are skipped along the way, so both kinds are counted and checked at the end; without
  // that, a run that skipped everything would pass.
  int permanent = 0, warnings = 0;
  // Maps the lower-cased address to the prospect's id. Several reports name the same address, and
  // they share one prospect.
  std::map<std::string, std::string> prospects;
  for (const boost::json::value& v : root.at("rows").as_array()) {
    const boost::json::object& row = v.as_object();
    const std::string file(row.at("file").as_string());
    const auto& addresses = row.at("addresses").as_array();
    if (addresses.empty()) continue;
    std::ifstream in(dir + "/" + file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string raw = bytes.str();
    ASSERT_FALSE(raw.empty()) << file;
    // A report that never writes the failed address whole (its local part only) names no mail.
    const std::string address = core::text::lower(std::string(addresses[0].as_string()));
    if (core::text::lower(raw).find(address) == std::string::npos) continue;
    // Read as the reply check reads a message.
    const core::mail::ReplyHeaders headers = core::mail::parse_reply_headers(raw);
    core::mail::DeliveryReport report = core::mail::read_delivery_report(raw);
    // A report that comes from no mail system and has no delivery-status part gives the poller no
    // sign that it is a bounce, so nothing is expected of it.
    if (!core::mail::_is_bounce_sender(headers.from_email) && !report.delivery_status) continue;
    ReplyDetected r;
    r.message_id = headers.message_id;
    r.in_reply_to = headers.in_reply_to;
    r.from_email = headers.from_email;
    r.subject = headers.subject;
    // Some of these messages may have a body that cannot be read. The preview then stays empty and
    // the report is still tried with its headers and parts.
    try {
      r.body_preview = core::mail::_extract_text_body(raw);
    } catch (const std::exception&) {
    }
    r.delivery_status = report.delivery_status;
    r.report_recipients = report.recipients;
    r.returned_message_id = report.returned_message_id;
    r.auto_submitted = headers.auto_submitted;
    // The sent mail: the table's first address, as a prospect of the campaign (one per address,
    // its events and status reset for each report).
    auto [it, fresh] = prospects.emplace(address, "flufl-" + std::to_string(prospects.size() + 1));
    const std::string& id = it->second;
    in_unit([&, fresh = fresh](db::Session& s) {
      if (fresh) {
        add_prospect(s, id, address, "c1");
        add_draft(s, "d-" + id, id, "c1");
        add_send(s, {.prospect = id, .draft = "d-" + id, .message_id = "<" + id + "@studio.it>",
                     .sent_at = "2030-03-05 08:00:00"});
      }
      // Without this, a second bounce for the same address would be a duplicate, and the status
      // left by the previous report would decide the check below.
      s.execute("DELETE FROM tracking_event");
      s.execute("UPDATE campaign_prospect SET status = 'sent'");
    });
    const bool temporary = row.at("temporary").as_bool();
    process(r);
    // The status is checked and not the count returned. A temporary report must leave "sent" as it
    // was; any other must reach the prospect and change it.
    EXPECT_EQ(link_status("c1", id), temporary ? "sent" : "bounced") << file << " " << r.subject;
    ++(temporary ? warnings : permanent);
  }
  // Lower bounds and not exact numbers, so the test does not depend on precisely which reports the
  // installed package contains.
  EXPECT_GT(permanent, 40);
  EXPECT_GT(warnings, 5);
}

}  // namespace
}  // namespace vokmar::tracking
