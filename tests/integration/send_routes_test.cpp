// The send API of the real executable (a developer build) against an SMTP server with AUTH over
// STARTTLS under a test CA: each route's answers and texts, two stream clients following a run
// to "done", stop and pause mid-run, fifty concurrent starts, a start racing a due schedule, and
// a kill that leaves an interrupted run which a resume that sends closes.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/json.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "tests/integration/send_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/process_wait.h"
#include "tests/support/sse_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

// One peer, one server and one mailbox serve all the tests of this suite, so mails and runs pile
// up from test to test. Each test therefore seeds campaigns under ids of its own and checks only
// its own recipients, or compares the peer's count with one taken beforehand.
class SendRoutesTest : public ::testing::Test {
 protected:
  // The order is fixed: the server's environment needs the running peer, and the mailbox is
  // registered through the signed-in server with the peer's port.
  static void SetUpTestSuite() {
    peer_ = new SmtpPeer();
    inst_ = new Installation(app_env(*peer_), "vokmar-packaged-dev");
    ASSERT_TRUE(inst_->ready()) << inst_->app().out();
    inst_->sign_in("acct-owner", "owner");
    mailbox_ = create_mailbox(*inst_, "vendite@firm.it", peer_->port());
  }
  // The server goes before the peer it sends to. Deleting a null pointer does nothing, so this
  // also holds when the setup stopped early.
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
    delete peer_;
    peer_ = nullptr;
  }
  // The tail is whatever follows /send/, so "queue/dq-d0" with DELETE on campaign "dq" becomes
  // /api/campaigns/dq/send/queue/dq-d0.
  static HttpResult call(const std::string& method, const std::string& campaign, const std::string& tail,
                         const std::string& body = {}) {
    return inst_->call(method, "/api/campaigns/" + campaign + "/send/" + tail, body);
  }
  // Tests open the stream before they post the start, so that the first events of a short run are
  // not missed.
  static SseClient stream(const std::string& campaign) {
    return SseClient(inst_->port(), "/api/campaigns/" + campaign + "/send/stream");
  }
  // Waits for the run's end through a stream opened before the start.
  static std::string start_and_follow(const std::string& campaign, const std::string& body = {}) {
    SseClient s = stream(campaign);
    const HttpResult r = call("POST", campaign, "start", body);
    EXPECT_EQ(r.status, 200u) << r.body;
    return s.read_until();
  }

  static SmtpPeer* peer_;
  static Installation* inst_;
  static std::string mailbox_;
};
SmtpPeer* SendRoutesTest::peer_ = nullptr;
Installation* SendRoutesTest::inst_ = nullptr;
std::string SendRoutesTest::mailbox_;

TEST_F(SendRoutesTest, RefusalsAndTheirTexts) {
  // Each campaign fails for one reason: r-none has only pending drafts, r-opted has approved
  // drafts whose contacts all opted out, and r-nobox names a mailbox id that no row has.
  seed_campaign("r-none", mailbox_, 2, "drafted", "pending");
  seed_campaign("r-opted", mailbox_, 2, "opted_out");
  seed_campaign("r-nobox", "no-such-box", 1);
  // Both mailboxes are written straight to the database. half-box has a host and port but no user
  // name or password, exactly the two fields its refusal must list. gmail-box meets a server whose
  // test environment sets neither of the Gmail client keys.
  db::session_scope([](db::Session& s) {
    models::SenderAccount half;
    half.id = "half-box";
    half.owner_user_id = "op-1";
    half.mailbox_email = "half@firm.it";
    half.display_name = "Half";
    half.smtp_host = "127.0.0.1";
    half.smtp_port = 25;
    s.insert(half);
    models::SenderAccount gmail;
    gmail.id = "gmail-box";
    gmail.owner_user_id = "op-1";
    gmail.provider = "gmail";
    gmail.mailbox_email = "posta@firm.it";
    gmail.display_name = "Posta";
    s.insert(gmail);
  });
  seed_campaign("r-half", "half-box", 1);
  seed_campaign("r-gmail", "gmail-box", 1);
  // An empty detail means that only the status is compared, as for the 422 case.
  struct Case {
    const char* name;
    std::string method, campaign, tail, body;
    unsigned status;
    std::string detail;
  };
  // The dequeue rows also fix the order of the checks. r-none-d0 is both pending and foreign to
  // r-half: asked through r-half it answers 403, and only through its own campaign does it reach
  // the 400 about its status. Every row is a refusal or a failed lookup, so no row changes the
  // data the next one relies on.
  const Case cases[] = {
      {"missing campaign", "POST", "nope", "start", "", 404, "Campagna non trovata"},
      {"no approved draft", "POST", "r-none", "start", "", 400, "Nessun draft approvato da inviare"},
      {"resume of nothing", "POST", "r-none", "resume", R"({"dry_run": true})", 400,
       "Nessun draft approvato da inviare"},
      {"all opted out", "POST", "r-opted", "start", "", 400,
       "Le bozze approvate sono tutte verso contatti disiscritti: non c'è nulla da inviare."},
      {"no mailbox", "POST", "r-nobox", "start", "", 400,
       "La campagna non ha un sender account associato. Aggiungi un mittente da Impostazioni → 'Mailbox di invio' "
       "o ri-crea la campagna."},
      {"incomplete mailbox", "POST", "r-half", "start", "", 400,
       "La mailbox 'half@firm.it' (SMTP) è incompleta: mancano username SMTP, password SMTP. Vai in Impostazioni → "
       "'Mailbox di invio', completa la configurazione e clicca 'Salva e testa'. In alternativa, attiva il toggle "
       "dry-run (icona boccetta) per testare il flusso senza spedire mail reali."},
      // The address to register is the one the consent flow asks for on this server.
      {"Gmail without its client", "POST", "r-gmail", "start", "", 400,
       "Configurazione Gmail incompleta: mancano GMAIL_CLIENT_ID, GMAIL_CLIENT_SECRET. Configura OAuth Client su "
       "Google Cloud Console (Desktop application, redirect http://127.0.0.1:" +
           std::to_string(inst_->port()) +
           "/api/settings/gmail/oauth/callback) e aggiungi le chiavi in .env. In alternativa, attiva il toggle "
           "dry-run (icona boccetta) per testare il flusso senza spedire mail reali."},
      {"a body that does not fit", "POST", "r-half", "start", R"({"dry_run": "yes"})", 422, ""},
      {"stop without a run", "POST", "r-half", "stop", "", 404, "Nessun send in esecuzione per questa campagna"},
      {"pause without a run", "POST", "r-half", "pause", "", 404, "Nessun send in esecuzione per questa campagna"},
      {"dequeue of a missing draft", "DELETE", "r-half", "queue/nope", "", 404, "Draft non trovato"},
      {"dequeue of another campaign's draft", "DELETE", "r-half", "queue/r-none-d0", "", 403,
       "Draft non appartiene a questa campagna"},
      {"dequeue of a pending draft", "DELETE", "r-none", "queue/r-none-d0", "", 400,
       "Il draft non è in coda (status: 'pending'). Solo i draft 'approved' possono essere rimossi dalla coda."},
      {"queue of a missing campaign", "GET", "nope", "queue", "", 404, "Campagna non trovata"},
      {"config of a missing campaign", "GET", "nope", "config", "", 404, "Campagna non trovata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = call(c.method, c.campaign, c.tail, c.body);
    // A wrong status ends the whole test here, because the text check below would parse a body of
    // another shape. The trace names the case.
    ASSERT_EQ(r.status, c.status) << r.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(detail(r), c.detail);
    }
  }
  // No refused start left a run record.
  for (const char* c : {"r-none", "r-opted", "r-nobox", "r-half", "r-gmail"}) EXPECT_TRUE(runs_of(c).empty()) << c;

  // The idle status of a campaign that never ran.
  const HttpResult status = call("GET", "r-half", "status");
  // The body is compared as text, so the order of the keys and the explicit nulls are part of what
  // is checked. r-half fits because its start was refused above and left no run.
  ASSERT_EQ(status.status, 200u);
  EXPECT_EQ(status.body, R"({"run_id":null,"running":false,"started_at":null,"total":0,"sent":0,)"
                         R"("skipped_throttle":0,"failed":0,"last_event":null})");
  // The days arrive as an array of numbers although the environment gives them as comma-separated
  // text, and the interval of 1 is the one set in app_env. A campaign whose mailbox does not exist
  // still gets a config, with a null sender.
  const json::object config = body_of(call("GET", "r-half", "config"));
  EXPECT_EQ(config.at("send_days"), json::parse("[0,1,2,3,4,5,6]"));
  EXPECT_EQ(config.at("sender_email"), "half@firm.it");
  EXPECT_EQ(config.at("min_interval_seconds"), 1);
  EXPECT_TRUE(body_of(call("GET", "r-nobox", "config")).at("sender_email").is_null());
}

TEST_F(SendRoutesTest, DequeuePutsTheDraftBackAndTheLinkToDrafted) {
  seed_campaign("dq", mailbox_, 2);
  const HttpResult r = call("DELETE", "dq", "queue/dq-d0");
  ASSERT_EQ(r.status, 204u) << r.body;
  EXPECT_TRUE(r.body.empty());
  // Reads the rows themselves, since the 204 answer carries no body. Draft and link are taken in
  // one read scope and copied out, so they can be checked after the session has ended.
  const auto [draft, link] = db::read_scope([](db::Session& s) {
    return std::make_pair(*s.get<models::Draft>("dq-d0"),
                          *s.first<models::CampaignProspect>("WHERE prospect_id = ?", std::string("dq-p0")));
  });
  EXPECT_EQ(draft.review_status, "pending");
  EXPECT_FALSE(draft.reviewed_at);
  EXPECT_EQ(link.status, "drafted");
  // Of the two seeded drafts only dq-d1 is left. It waits as "queued" with an open window but no
  // next send time, because no run has been started.
  const json::object q = body_of(call("GET", "dq", "queue"));
  EXPECT_EQ(q.at("approved_pending"), 1);
  ASSERT_EQ(q.at("items").as_array().size(), 1u);
  EXPECT_EQ(q.at("items").as_array()[0].at("draft_id"), "dq-d1");
  EXPECT_EQ(q.at("items").as_array()[0].at("status"), "queued");
  EXPECT_EQ(q.at("window_open"), true);
  EXPECT_TRUE(q.at("next_send_at").is_null());
  EXPECT_TRUE(q.at("interrupted_run").is_null());
}

// A long queue lists its first 200 items; a mailbox that sent more today than its cap has none left.
TEST_F(SendRoutesTest, QueueListsTwoHundredItemsAndTheCapLeftNeverGoesBelowZero) {
  // A cap of 1 for this mailbox alone; the two records added below exceed it. The shared mailbox
  // is left out of it, so its other tests keep their allowance.
  db::session_scope([](db::Session& s) {
    models::SenderAccount capped;
    capped.id = "capped-box";
    capped.owner_user_id = "op-1";
    capped.mailbox_email = "capped@firm.it";
    capped.display_name = "Capped";
    capped.daily_cap_override = 1;
    s.insert(capped);
  });
  seed_campaign("q-long", "capped-box", 205);
  // Makes two drafts look sent without a run. The records keep the model's default status and
  // time, which must count as sent today for sent_today to read 2. The drafts are updated as well,
  // because the queue lists those still approved.
  db::session_scope([](db::Session& s) {
    for (const std::string n : {"0", "1"}) {
      const std::string draft = "q-long-d" + n;
      models::SendRecord r;
      r.prospect_id = "q-long-p" + n;
      r.draft_id = draft;
      r.sender_account_id = "capped-box";
      s.insert(r);
      auto d = *s.get<models::Draft>(draft);
      d.review_status = "sent";
      s.update(d);
    }
  });
  const HttpResult r = call("GET", "q-long", "queue");
  ASSERT_EQ(r.status, 200u) << r.body;
  const json::object q = body_of(r);
  // 205 seeded less 2 sent leaves 203 pending, while the list stops at 200 and starts with d2, as
  // d0 and d1 are gone. The cap left would be 1 - 2 = -1 and is reported as 0.
  EXPECT_EQ(q.at("approved_pending"), 203);
  const json::array& items = q.at("items").as_array();
  ASSERT_EQ(items.size(), 200u);
  EXPECT_EQ(items.front().at("draft_id"), "q-long-d2");
  EXPECT_EQ(q.at("sent_today"), 2);
  EXPECT_EQ(q.at("remaining_daily_cap"), 0);
  EXPECT_EQ(q.at("sending"), false);
}

TEST_F(SendRoutesTest, TwoStreamsFollowARunToDone) {
  // Three mails at one second apart keep the run alive for about two seconds, which the second
  // start and the dequeue below need in order to be refused.
  seed_campaign("two", mailbox_, 3);
  SseClient first = stream("two");
  SseClient second = stream("two");
  const HttpResult r = call("POST", "two", "start");
  ASSERT_EQ(r.status, 200u) << r.body;
  const json::object started = body_of(r);
  EXPECT_EQ(started.at("total"), 3);
  EXPECT_EQ(started.at("dry_run"), false);
  const std::string run_id(started.at("run_id").as_string());
  EXPECT_EQ(run_id.size(), 32u);
  // While it runs a second start is refused, and the dequeue too.
  EXPECT_EQ(call("POST", "two", "start").status, 409u);
  EXPECT_EQ(detail(call("DELETE", "two", "queue/two-d2")),
            "Impossibile rimuovere un draft dalla coda mentre l'invio è in corso. Premi Pausa, poi rimuovi il draft.");

  // The streams are read one after the other; the second was connected before the start too, so it
  // must show the whole run although it is read later.
  for (SseClient* s : {&first, &second}) {
    const std::string text = s->read_until();
    std::vector<std::string> names;
    // Pings come every 0.3 seconds at unpredictable places, so they are dropped before the order
    // and number of the events are checked.
    for (const auto& n : sse_event_names(text))
      if (n != "ping") names.push_back(n);
    // ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(names.empty()) << text;
    EXPECT_EQ(names.back(), "done") << text << inst_->app().err();
    EXPECT_EQ(std::count(names.begin(), names.end(), "sent"), 3) << text;
    // The spaces inside the JSON count: the same text, byte for byte, is expected in the run
    // record's stats_json further down.
    EXPECT_NE(text.find(std::string("event: done\r\ndata: ") + R"({"sent": 3, "skipped_throttle": 0, "skipped_opted_out": 0, "failed": 0, "total": 3})"),
              std::string::npos)
        << text;
  }
  // The status still describes the last run after it has ended, with the run id the start returned
  // and "running" now false.
  const json::object status = body_of(call("GET", "two", "status"));
  EXPECT_EQ(status.at("run_id"), run_id.c_str());
  EXPECT_EQ(status.at("running"), false);
  EXPECT_EQ(status.at("sent"), 3);
  const auto runs = runs_of("two");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "completed");
  EXPECT_EQ(runs[0].stats_json, R"({"sent": 3, "skipped_throttle": 0, "skipped_opted_out": 0, "failed": 0, "total": 3})");
  const auto stored = peer_->per_recipient();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stored.at("two-p" + std::to_string(i) + "@cliente.example"), 1);
  const json::object q = body_of(call("GET", "two", "queue"));
  EXPECT_EQ(q.at("sending"), false);
  EXPECT_EQ(q.at("run_id"), run_id.c_str());
  EXPECT_EQ(q.at("approved_pending"), 0);
}

// Stop and pause during the paced gap: the run ends "stopped" and "done" follows.
TEST_F(SendRoutesTest, StopAndPauseMidRun) {
  for (const char* verb : {"stop", "pause"}) {
    SCOPED_TRACE(verb);
    const std::string campaign = std::string("mid-") + verb;
    // Four drafts leave three paced gaps, so work remains when the first "sent" event arrives.
    seed_campaign(campaign, mailbox_, 4);
    SseClient s = stream(campaign);
    ASSERT_EQ(call("POST", campaign, "start").status, 200u);
    // Returns at the first mail. The next is due about a second later, so the stop or pause lands
    // in the gap and not during a delivery.
    s.read_until("event: sent");
    const HttpResult stop = call("POST", campaign, verb);
    ASSERT_EQ(stop.status, 200u) << stop.body;
    const json::object answer = body_of(stop);
    EXPECT_EQ(answer.at("stopped"), true);
    // Only the sum is fixed. On a slow machine a second mail may have left before the stop, so 1 +
    // 3 and 2 + 2 both pass.
    EXPECT_EQ(answer.at("sent").as_int64() + answer.at("remaining").as_int64(), 4);
    // Goes on reading the same stream to its end, so the run has finished before its record is
    // checked.
    const std::string text = s.read_until();
    EXPECT_EQ(sse_event_names(text).back(), "done") << text;
    const auto runs = runs_of(campaign);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, "stopped");
    // The same request again finds no live run and answers 404, and the queue below still holds
    // the drafts that were not sent.
    EXPECT_EQ(call("POST", campaign, verb).status, 404u);
    EXPECT_GT(body_of(call("GET", campaign, "queue")).at("approved_pending").as_int64(), 0);
  }
}

// Deletes that take send records with them wait for the run: a mail in flight would otherwise be
// delivered with no record of it.
TEST_F(SendRoutesTest, DeletesAreRefusedWhileARunSends) {
  const std::string campaign = "del-mid";
  seed_campaign(campaign, mailbox_, 4);
  // The peer is shared with the other tests, so only the difference from this count belongs to
  // this campaign.
  const std::size_t stored_before = peer_->stored_count();
  SseClient s = stream(campaign);
  ASSERT_EQ(call("POST", campaign, "start").status, 200u);
  s.read_until("event: sent");
  const HttpResult whole = inst_->call("DELETE", "/api/campaigns/" + campaign + "?delete_prospects=true");
  EXPECT_EQ(whole.status, 409u) << whole.body;
  EXPECT_EQ(detail(whole), "Send già in esecuzione per questa campagna");
  // p3 belongs to the last draft, whose mail is still waiting at this point; the contact is
  // protected all the same while the run lives.
  const HttpResult contact = inst_->call("DELETE", "/api/prospects/" + campaign + "-p3");
  EXPECT_EQ(contact.status, 409u) << contact.body;
  EXPECT_EQ(detail(contact), "Send già in esecuzione per questa campagna");
  const std::string text = s.read_until();
  EXPECT_EQ(sse_event_names(text).back(), "done") << text;

  // Every mail that left has its record.
  const auto sent = db::read_scope([&](db::Session& db) {
    // Four "sent" records and four newly stored mails must agree. A delete let through during the
    // run would show here as a mail without its record.
    return db.count<models::SendRecord>("WHERE prospect_id LIKE ? AND status = 'sent'", campaign + "-p%");
  });
  EXPECT_EQ(sent, 4);
  EXPECT_EQ(peer_->stored_count() - stored_before, 4u);
  // Once the run is over, the deletes go through.
  EXPECT_EQ(inst_->call("DELETE", "/api/prospects/" + campaign + "-p3").status, 204u);
  // The contact is deleted first: delete_prospects=true takes the campaign's contacts along, and
  // p3 would then no longer be there for its own delete.
  EXPECT_EQ(inst_->call("DELETE", "/api/campaigns/" + campaign + "?delete_prospects=true").status, 204u);
}

TEST_F(SendRoutesTest, FiftyConcurrentStartsGiveOneRun) {
  seed_campaign("fifty", mailbox_, 2);
  SseClient s = stream("fifty");
  std::vector<std::future<unsigned>> answers;
  // std::launch::async gives each request a thread of its own. Under the default policy the calls
  // could be deferred and run one by one inside get(), and nothing would race.
  for (int i = 0; i < 50; ++i)
    answers.push_back(std::async(std::launch::async, [] { return call("POST", "fifty", "start").status; }));
  std::map<unsigned, int> by_status;
  // get() waits for each answer, so all fifty are in before the counts are compared. A status that
  // never came reads 0 from the map and fails the check without throwing.
  for (auto& a : answers) ++by_status[a.get()];
  EXPECT_EQ(by_status[200], 1);
  // The pacing gap between the two mails keeps the winning run alive for about a second, time for
  // the 49 others to meet it and get 409. Were it over sooner, a late start would be refused with
  // 400 for want of approved drafts.
  EXPECT_EQ(by_status[409], 49);
  s.read_until();
  EXPECT_EQ(runs_of("fifty").size(), 1u);
  const auto stored = peer_->per_recipient();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(stored.at("fifty-p" + std::to_string(i) + "@cliente.example"), 1);
}

// A schedule due now and a manual start at the same moment: one run, one mail per prospect, and
// the schedule consumed.
TEST_F(SendRoutesTest, AStartRacingADueScheduleGivesOneRun) {
  seed_campaign("race", mailbox_, 2);
  SseClient s = stream("race");
  db::session_scope([](db::Session& s) {
    auto c = *s.get<models::Campaign>("race");
    // The zero local time is midnight on 1 January 1970, so the schedule is overdue as soon as the
    // row is stored and the scheduler picks it up at its next check, at most about 0.3 seconds
    // away.
    c.scheduled_send_at = core::DateTime{date::local_time<core::Micros>{} , std::nullopt};
    s.update(c);
  });
  // Either side may win. The manual start gets 200 if it comes first and 409 if the scheduler's
  // run is already live; the stream opened beforehand follows whichever run it is.
  const HttpResult r = call("POST", "race", "start");
  EXPECT_TRUE(r.status == 200u || r.status == 409u) << r.body;
  s.read_until();
  // The scheduler's check comes within its interval; wait until the schedule is consumed.
  ASSERT_TRUE(inst_->app().wait_for_out([](const std::string& out) {
    return out.find("scheduler.send.fire") != std::string::npos;
  }));
  // Which line appears depends on the winner: a schedule that loses finds a live run, or no
  // approved draft once that run has finished, while one that wins does the sending itself.
  ASSERT_TRUE(inst_->app().wait_for_out([](const std::string& out) {
    return out.find("scheduler.send.already_running") != std::string::npos ||
           out.find("scheduler.send.no_approved_drafts") != std::string::npos ||
           out.find("send.runner.done") != std::string::npos;
  }));
  const auto runs = runs_of("race");
  // One run record whichever side won, so the loser must not leave a second one behind.
  ASSERT_EQ(runs.size(), 1u);
  const auto stored = peer_->per_recipient();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(stored.at("race-p" + std::to_string(i) + "@cliente.example"), 1);
  EXPECT_FALSE(db::read_scope([](db::Session& s) { return s.get<models::Campaign>("race"); })->scheduled_send_at);
}

// A kill mid-run leaves the run "running"; the next start marks it "interrupted", the queue
// offers it, a resume outside the window that sends nothing leaves it, and a resume that sends
// closes it as "resumed".
TEST(SendRoutesKill, InterruptedRunIsOfferedAndClosedByAResumeThatSends) {
  // Uses a peer and a data directory of its own, because killing the suite's shared server would
  // break the other tests. Both outlive the three servers started below, which take turns on the
  // same data; each block ends its server before the next one starts.
  SmtpPeer peer;
  TempDir home("send-kill-home");
  auto env = app_env(peer);
  env["XDG_DATA_HOME"] = home.path().string();
  {
    Installation first(env, "vokmar-packaged-dev");
    ASSERT_TRUE(first.ready()) << first.app().out();
    first.sign_in("acct-owner", "owner");
    const std::string mailbox = create_mailbox(first, "kill@firm.it", peer.port());
    // Four drafts, killed after the first "sent" event, leave some for both later resumes: one
    // that may not send and one that must.
    seed_campaign("killed", mailbox, 4);
    SseClient s(first.port(), "/api/campaigns/killed/send/stream");
    ASSERT_EQ(first.call("POST", "/api/campaigns/killed/send/start").status, 200u);
    s.read_until("event: sent");
    // SIGKILL cannot be caught, so the server gets no chance to close its run record.
    ASSERT_TRUE(first.app().stop(SIGKILL));
  }
  // Outside the window (it never opens): a resume that sends nothing.
  auto closed_env = env;
  // Changed on a copy, so the third server can start with the open window again.
  closed_env["SEND_WINDOW_START"] = "23:59";
  closed_env["SEND_WINDOW_END"] = "00:00";
  std::string interrupted_id;
  {
    Installation second(closed_env, "vokmar-packaged-dev");
    ASSERT_TRUE(second.ready()) << second.app().out();
    second.sign_in("acct-owner", "owner");
    // Read before any send request reaches this server, so the change to "interrupted" comes from
    // its start and not from the resume.
    auto runs = runs_of("killed");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, "interrupted");
    interrupted_id = runs[0].id;
    const json::object q = body_of(second.call("GET", "/api/campaigns/killed/send/queue"));
    ASSERT_TRUE(q.at("interrupted_run").is_object()) << json::serialize(q);
    EXPECT_EQ(q.at("interrupted_run").at("run_id"), interrupted_id.c_str());
    EXPECT_EQ(q.at("interrupted_run").at("origin"), "manual");
    EXPECT_EQ(q.at("sending"), false);
    // The killed run is offered only under interrupted_run; run_id stays null because this server
    // has run nothing yet for the campaign.
    EXPECT_TRUE(q.at("run_id").is_null());
    EXPECT_EQ(q.at("window_open"), false);
    SseClient s(second.port(), "/api/campaigns/killed/send/stream");
    // Lifting the throttle does not open the window: the stream must show "paused", and the run
    // still ends with "done".
    ASSERT_EQ(second.call("POST", "/api/campaigns/killed/send/resume", R"({"override_throttle": true})").status, 200u);
    const std::string text = s.read_until();
    EXPECT_EQ(sse_event_names(text).back(), "done") << text;
    EXPECT_NE(text.find("event: paused"), std::string::npos) << text;
    runs = runs_of("killed");
    // In order of start, runs[0] is the killed run and runs[1] this resume. The resume completes
    // without sending, so the killed run stays "interrupted" and can still be offered.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].status, "interrupted");
    EXPECT_EQ(runs[1].status, "completed");
  }
  {
    Installation third(env, "vokmar-packaged-dev");
    ASSERT_TRUE(third.ready()) << third.app().out();
    third.sign_in("acct-owner", "owner");
    SseClient s(third.port(), "/api/campaigns/killed/send/stream");
    ASSERT_EQ(third.call("POST", "/api/campaigns/killed/send/resume").status, 200u);
    const std::string text = s.read_until();
    EXPECT_EQ(sse_event_names(text).back(), "done") << text;
    const auto runs = runs_of("killed");
    // Now the killed run, the resume that sent nothing and the one that sends. Only the last turns
    // runs[0] into "resumed", after which the queue offers no interrupted run.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].status, "resumed");
    EXPECT_EQ(runs[2].status, "completed");
    EXPECT_TRUE(body_of(third.call("GET", "/api/campaigns/killed/send/queue")).at("interrupted_run").is_null());
  }
  // Never two mails to one prospect.
  for (const auto& [rcpt, n] : peer.per_recipient()) EXPECT_LE(n, 1) << rcpt;
}

// A draft held by a send in doubt reads "failed" with the hold text while its run lives, and
// still after a restart, when nothing of the run is left in memory.
TEST(SendRoutesRestart, AHeldDraftShowsItsHoldAfterARestart) {
  SmtpPeer peer;
  TempDir home("send-held-home");
  auto env = app_env(peer);
  env["XDG_DATA_HOME"] = home.path().string();
  const std::string held_text =
      "Invio precedente dall'esito incerto: verifica la posta inviata, poi togli la bozza dalla coda e riapprovala.";
  // Expects exactly one item left in the queue. An empty list yields an empty object, because
  // front() on an empty array is undefined; the caller's at() then throws.
  auto held_item = [&](Installation& inst) {
    const json::object q = body_of(inst.call("GET", "/api/campaigns/held/send/queue"));
    const json::array& items = q.at("items").as_array();
    EXPECT_EQ(items.size(), 1u) << json::serialize(q);
    return items.empty() ? json::object{} : items.front().as_object();
  };
  {
    Installation first(env, "vokmar-packaged-dev");
    ASSERT_TRUE(first.ready()) << first.app().out();
    first.sign_in("acct-owner", "owner");
    const std::string mailbox = create_mailbox(first, "held@firm.it", peer.port());
    // held-d0 gets the doubtful record below, while held-d1 is free to leave. One sent and one
    // held draft show that the hold stops only its own draft.
    seed_campaign("held", mailbox, 2);
    // An earlier attempt of the first draft whose outcome is unknown.
    db::session_scope([&](db::Session& s) {
      // The status "failed" with no error_code is what marks an outcome in doubt here. The record
      // has to be stored before the start, or the run would simply send held-d0.
      models::SendRecord r;
      r.draft_id = "held-d0";
      r.prospect_id = "held-p0";
      r.sender_account_id = mailbox;
      r.status = "failed";
      r.error_message = "Esito dell'invio non noto: il server potrebbe averlo accettato.";
      // A hold counts only if the attempt is not older than the approval. With a review at
      // 10:00:00 the record reads about 10:00:05 and holds; dated before the review, it would look
      // like an attempt the approval had already settled.
      r.sent_at = core::utc_datetime(core::now_utc() + std::chrono::seconds(5));
      s.insert(r);
    });
    SseClient s(first.port(), "/api/campaigns/held/send/stream");
    ASSERT_EQ(first.call("POST", "/api/campaigns/held/send/start").status, 200u);
    const std::string text = s.read_until();
    EXPECT_EQ(sse_event_names(text).back(), "done") << text;
    const json::object item = held_item(first);
    EXPECT_EQ(item.at("draft_id"), "held-d0");
    EXPECT_EQ(item.at("status"), "failed");
    EXPECT_EQ(item.at("error"), held_text.c_str());
  }
  // Starts on the same data after the first server is gone. Nothing is sent or resumed here, so
  // the item's status and text must come from the stored rows alone.
  Installation second(env, "vokmar-packaged-dev");
  ASSERT_TRUE(second.ready()) << second.app().out();
  second.sign_in("acct-owner", "owner");
  const json::object item = held_item(second);
  EXPECT_EQ(item.at("draft_id"), "held-d0");
  EXPECT_EQ(item.at("status"), "failed");
  EXPECT_EQ(item.at("error"), held_text.c_str());
  // Comparing the whole map also proves that held-p0 got nothing, which works because no other
  // test uses this peer.
  EXPECT_EQ(peer.per_recipient(), (std::map<std::string, int>{{"held-p1@cliente.example", 1}}));
}

}  // namespace
}  // namespace vokmar::testing
