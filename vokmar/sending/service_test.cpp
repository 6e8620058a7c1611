// The campaign send loop against a real SMTP peer (aiosmtpd, AUTH over STARTTLS under a test CA),
// with pacing 0 and the clock fixed on a Wednesday morning inside the sending window.

#include "vokmar/sending/service.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_wait.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/attachments/store.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/clock.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"
#include "vokmar/net/mail_connection.h"
#include "vokmar/review/service.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"
#include "vokmar/sending/outcome_records.h"
#include "vokmar/sending/gmail_adapter.h"
#include "vokmar/sending/smtp_adapter.h"
#include "vokmar/signatures/service.h"

namespace vokmar::sending {
namespace {

using models::AuditLog;
using models::CampaignProspect;
using models::Draft;
using models::SendRecord;
using testing::ChildProcess;

// The server process gets this user and password as its --auth pair and add_mailbox stores the
// same two in the mailbox row, so a change here reaches both sides. kActor owns the mailbox,
// creates the campaigns and is the actor of each run, which is why the audit rows are checked
// against it.
constexpr const char* kUser = "box-user";
constexpr const char* kPassword = "Password-Giusta-7";
constexpr const char* kActor = "op-1";

// One SMTP server shared by every test; each test writes to recipients of its own.
class Peer {
 public:
  // The certificate files must exist before the process starts, because their paths are on its
  // command line; the order of the members guarantees that dir_ and ca_ are ready by then. The
  // server presents the chain of ca_.good(), while trust_ is built from the root of the same CA
  // for the client side.
  Peer() : dir_("send-loop-peer"), ca_(dir_.path() / "ca") {
    port_ = testing::free_port();
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{testing::python3(), (testing::support_dir() / "smtp_server.py").string(),
                                 std::to_string(port_), maildir().string(), "--auth",
                                 std::string(kUser) + ":" + kPassword, "--starttls", ca_.good().chain.string(),
                                 ca_.good().key.string()},
        dir_.path() / "smtp.log", "listening");
    trust_ = net::mail_trust_for(ca_.root());
  }
  std::uint16_t port() const { return port_; }
  std::filesystem::path maildir() const { return dir_.path() / "mail"; }
  std::shared_ptr<const net::MailTrust> trust() const { return trust_; }
  // Counts the files 1.eml, 2.eml and so on up to the first number that is missing: with 1, 2 and
  // 4 present the answer is 2. A directory without messages gives 0.
  std::size_t stored() const {
    std::size_t n = 0;
    while (std::filesystem::exists(maildir() / (std::to_string(n + 1) + ".eml"))) ++n;
    return n;
  }
  // Numbers start at 1, so the first message a test causes is file(before + 1), with `before`
  // taken from stored() ahead of the run.
  std::filesystem::path file(std::size_t n) const { return maildir() / (std::to_string(n) + ".eml"); }
  // Waits (inotify, 10 s at most) until `count` messages are stored.
  bool wait_stored(std::size_t count) const {
    // The count is the absolute number of messages since the server started, not the number of new
    // ones, so callers pass before + 1. False means that many had not arrived when the wait ended.
    return testing::wait_for_change(maildir(), [&] { return stored() >= count; });
  }

 private:
  // Members are destroyed from the last to the first, so the process object goes before the
  // certificates and the directory whose files the server was given. Keep process_ below dir_ and
  // ca_.
  testing::TempDir dir_;
  testing::TestCa ca_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
  std::shared_ptr<const net::MailTrust> trust_;
};

// Created before the first test of the suite and deleted after the last one. Its store keeps
// growing across the tests, which is why they compare stored() with an earlier reading and not
// with a fixed number.
Peer* g_peer = nullptr;
// Not reset between tests: it makes each recipient address unique on the shared server and also
// spaces the creation times of the drafts.
int g_serial = 0;

// A stored message as Python's email package reads it.
boost::json::object parse_mail(const std::filesystem::path& file) {
  // The helper script prints the message as one JSON object; output that is not JSON makes the
  // parse throw, and the test fails at that point.
  const std::string cmd =
      testing::python3() + " '" + (testing::support_dir() / "mail_parts.py").string() + "' '" + file.string() + "'";
  return boost::json::parse(testing::run_command(cmd).output).as_object();
}

// A value that is not a string reads as empty text. Looking up a missing key on a non-const object
// yields null, so a missing part fails a check that some text is present but passes a check that
// some text is absent.
std::string text(const boost::json::value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

// Keeps the order of the array and its length: an element that is not a string becomes an empty
// entry instead of being dropped. The attachment checks depend on that order.
std::vector<std::string> texts(const boost::json::value& v) {
  std::vector<std::string> out;
  for (const auto& e : v.as_array()) out.push_back(text(e));
  return out;
}

core::Instant wednesday_morning() {
  // Wednesday is one of the days in the SEND_DAYS value "0,1,2,3,4" and not in "5,6", so EdgeCases
  // can open and close the sending window through the setting alone, without moving the clock.
  return core::Instant{date::sys_days{date::year{2026} / 12 / 16} + std::chrono::hours{9}};
}

// A transport that answers what the test scripts and keeps every request it was given.
class ScriptedSender : public core::mail::BaseSender {
 public:
  using Answer = std::function<core::mail::SendResult(const core::mail::SendRequest&)>;
  // `seen` is not owned: it points at the fixture's seen_, which has to outlive the transport. The
  // requests therefore remain readable after the run has destroyed its transport.
  ScriptedSender(const models::SenderAccount& account, bool mock, Answer answer,
                 std::vector<core::mail::SendRequest>* seen)
      : BaseSender(mail::account_view(account), mock), answer_(std::move(answer)), seen_(seen) {}
  boost::asio::awaitable<core::mail::TestConnectionResult> test_connection() override {
    co_return core::mail::TestConnectionResult{};
  }
  boost::asio::awaitable<core::mail::SendResult> send(core::mail::SendRequest request) override {
    // Recorded before the answer is worked out, so the request is kept even when the scripted
    // answer throws.
    seen_->push_back(request);
    co_return answer_(request);
  }
  boost::asio::awaitable<core::mail::ReplyCheck> check_replies(core::mail::ReplyCheckStart) override {
    co_return core::mail::ReplyCheck{};
  }

 private:
  Answer answer_;
  std::vector<core::mail::SendRequest>* seen_;
};

// Pass nullopt to play a server that accepts the mail without naming an id; the loop must then
// keep the Message-ID it generated for the attempt.
core::mail::SendResult accepted(std::optional<std::string> message_id) {
  core::mail::SendResult r;
  r.success = true;
  r.message_id = std::move(message_id);
  r.sent_at = core::now_utc();
  return r;
}

// Leaves `success` at its default, which the loop takes as a failure. Both texts may be empty: an
// empty code ends up as "UNKNOWN" in the send record, and an empty message is replaced by a
// fallback text in the report.
core::mail::SendResult refused(std::string code, std::string message) {
  core::mail::SendResult r;
  r.error_code = std::move(code);
  r.error_message = std::move(message);
  r.sent_at = core::now_utc();
  return r;
}

// Holds the database's write lock from a connection of its own while it lives.
class WriteLock {
 public:
  // BEGIN IMMEDIATE takes SQLite's write lock at once, whereas a plain BEGIN would wait for the
  // first write statement. From the end of the constructor on, a unit of work on another
  // connection cannot write to this database.
  explicit WriteLock(const std::filesystem::path& file) : db_(file.string(), SQLite::OPEN_READWRITE) {
    db_.exec("BEGIN IMMEDIATE");
  }
  // Nothing was written, so the rollback just gives the lock back. Tests control the moment by
  // holding the object in a unique_ptr and resetting it.
  ~WriteLock() { db_.exec("ROLLBACK"); }

 private:
  SQLite::Database db_;
};

// One call of the progress callback, with its three arguments in the callback's order.
struct Report {
  std::string prospect_id, status, message;
};

// Each test gets a fixture of its own, with a new database, data directory, clock, mailbox and
// campaign; the SMTP server alone is shared. The helpers act on campaign_id_, so a test changes
// campaign by assigning that field, and add_draft and run() follow it.
class SendLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_peer = new Peer(); }
  static void TearDownTestSuite() {
    delete g_peer;
    g_peer = nullptr;
  }

  // The members are constructed before this body runs, so the clock is already fixed and the
  // database is open when the rows are written. The steps build on each other: settings, then the
  // key, then the mailbox, then the campaign that refers to the mailbox.
  SendLoopTest() {
    // With both pacing values at 0 a draft still passes through the wait and is reported as
    // "queued", but the test loses no time on it.
    for (const auto& [name, value] : std::map<std::string, std::string>{{"SEND_MIN_INTERVAL_SECONDS", "0"},
                                                                        {"SEND_JITTER_SECONDS", "0"},
                                                                        {"TRACKING_BASE_URL", "https://t.example/"},
                                                                        {"BRAND_FOOTER_ENABLED", "true"}})
      ::setenv(name.c_str(), value.c_str(), 1);
    // Settings are cached, so changed environment variables take effect after the cache is
    // cleared.
    clear_settings_cache();
    // Must come before add_mailbox, which encrypts the SMTP password.
    security::get_key_provider().install(std::string(32, 'K'), "dek-send", 1);
    account_id_ = add_mailbox(g_peer->port());
    campaign_id_ = add_campaign();
  }
  // The environment belongs to the whole process and would carry over into the next test.
  // SEND_DAYS is on the list although the constructor does not set it, because EdgeCases does.
  ~SendLoopTest() override {
    for (const char* name : {"SEND_MIN_INTERVAL_SECONDS", "SEND_JITTER_SECONDS", "TRACKING_BASE_URL",
                             "BRAND_FOOTER_ENABLED", "SEND_DAYS"})
      ::unsetenv(name);
    clear_settings_cache();
  }

  Peer& peer() { return *g_peer; }

  template <typename T>
  static void put(const T& row) {
    // Each row is written in a unit of work of its own, finished before the call returns, so the
    // loop's own sessions find it.
    db::session_scope([&](db::Session& s) { s.insert(row); });
  }

  // put() takes the row as const, so the id returned here is the one the object got when it was
  // constructed. The same holds for the campaigns, prospects and drafts made below.
  std::string add_mailbox(std::uint16_t port) {
    models::SenderAccount a;
    a.owner_user_id = kActor;
    a.mailbox_email = "mario@vendite.example";
    a.display_name = "Mario Rossi";
    a.smtp_host = "127.0.0.1";
    a.smtp_port = port;
    // TLS on with SSL off means the connection starts in clear text and is upgraded by STARTTLS,
    // matching the server's --starttls option.
    a.smtp_use_tls = true;
    a.smtp_use_ssl = false;
    a.smtp_username = kUser;
    a.smtp_password_encrypted = security::encrypt_secret(kPassword);
    put(a);
    return a.id;
  }
  // Lets a fault case point the mailbox at a port where nobody listens and put it back afterwards.
  // The loop reads the mailbox at the start of a run, so the change has to be made between runs.
  void set_mailbox_port(std::uint16_t port) {
    db::session_scope([&](db::Session& s) {
      auto a = *s.get<models::SenderAccount>(account_id_);
      a.smtp_port = port;
      s.update(a);
    });
  }

  // The new campaign has an empty queue and shares the mailbox in account_id_. campaign_id_ is
  // left alone: the caller assigns the returned id when later drafts and runs should use it.
  std::string add_campaign() {
    models::Campaign c;
    c.name = "Fiera";
    c.event_reference = "Fiera 2030";
    c.signature_block = "Mario Rossi";
    c.opt_out_text = "Rispondi STOP per non ricevere altro.";
    c.sender_account_id = account_id_;
    c.created_by_user_id = kActor;
    put(c);
    return c.id;
  }

  // An approved draft of a new prospect (linked "approved") at the fixed clock.
  struct Seeded {
    std::string prospect_id, draft_id, email;
  };
  // Writes the three rows a sendable draft needs: the prospect, its link to the campaign and the
  // approved draft. `local` does two jobs: it shows up in the subject and body so that mails can
  // be told apart, and values starting with "flaky-" make the server misbehave for that recipient.
  Seeded add_draft(const std::string& local, const std::string& body_html = "", const std::string& source_url = "") {
    Seeded out;
    out.email = local + "-" + std::to_string(++g_serial) + "@cliente.example";
    models::Prospect p;
    p.campaign_id = campaign_id_;
    p.full_name = "Anna Bianchi";
    p.email = out.email;
    p.category = "";
    p.source_url = source_url;
    put(p);
    models::CampaignProspect l;
    l.campaign_id = campaign_id_;
    l.prospect_id = p.id;
    l.status = "approved";
    put(l);
    Draft d;
    d.prospect_id = p.id;
    d.campaign_id = campaign_id_;
    d.subject = "Proposta per " + local;
    d.body = "Buongiorno Anna,\nuna proposta per " + local + ".";
    d.body_html = body_html;
    d.review_status = "approved";
    // The review time is the current fixed time. Whether an earlier attempt in doubt holds the
    // draft back depends on how its time compares with this one.
    d.reviewed_at = core::utc_datetime(core::now_utc());
    // The queue lists drafts by creation.
    d.created_at = core::utc_datetime(core::now_utc() + std::chrono::seconds(g_serial));
    put(d);
    out.prospect_id = p.id;
    out.draft_id = d.id;
    return out;
  }

  // The transport is the real SMTP sender, with the test CA trusted and the same limit used for
  // both of its time-outs. Callers adjust the returned options before passing them to run().
  SendOptions options(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    SendOptions o;
    o.on_progress = [this](const std::string& p, const std::string& s, const std::string& m) {
      // The report is stored before the test's own hook runs, so it is kept even if the hook
      // throws. on_report_ is looked up at each call, so a test may set it after options() has
      // been called.
      reports_.push_back({p, s, m});
      if (on_report_) on_report_(p, s, m);
    };
    const auto trust = peer().trust();
    o.hooks.make_transport = [trust, timeout](const models::SenderAccount& a, bool mock) {
      return std::unique_ptr<core::mail::BaseSender>(
          std::make_unique<SmtpSender>(a, mock, mail::SmtpSenderOptions{timeout, timeout, trust}));
    };
    return o;
  }

  // The run's transport answers as scripted instead of the SMTP peer.
  void scripted(SendOptions& o, ScriptedSender::Answer answer) {
    // Call this after options(): it replaces the transport factory and leaves the rest, the
    // progress callback included. Each request the loop builds can then be read from seen_.
    o.hooks.make_transport = [this, answer](const models::SenderAccount& a, bool mock) {
      return std::unique_ptr<core::mail::BaseSender>(std::make_unique<ScriptedSender>(a, mock, answer, &seen_));
    };
  }
  void set_env(const char* name, const char* value) {
    ::setenv(name, value, 1);
    // Without this the run would go on with the values read earlier.
    clear_settings_cache();
  }
  void set_link(const std::string& prospect_id, const std::string& status) {
    db::session_scope([&](db::Session& s) {
      auto l = s.one<CampaignProspect>("WHERE prospect_id = ?", prospect_id);
      l.status = status;
      s.update(l);
    });
  }
  // The audit entry of a send is filed under the draft's id, not under the send record's.
  std::vector<AuditLog> sent_audits(const std::string& draft_id) {
    return db::read_scope(
        [&](db::Session& s) { return s.select<AuditLog>("WHERE entity_id = ? AND action = 'sent'", draft_id); });
  }

  // Reports of an earlier run are dropped first, so reports_of() speaks for the latest run alone.
  // When the run throws, the exception passes to the caller and the reports made until then stay
  // readable.
  SendStats run(SendOptions o) {
    reports_.clear();
    return testing::run_coroutine(send_approved_drafts(campaign_id_, kActor, std::move(o)));
  }
  SendStats run() { return run(options()); }

  // Selects by draft, so rows another draft left for the same prospect are not included. The query
  // sets no order; tests that expect several rows count them instead of relying on positions.
  std::vector<SendRecord> rows(const std::string& draft_id) {
    return db::read_scope([&](db::Session& s) { return s.select<SendRecord>("WHERE draft_id = ?", draft_id); });
  }
  Draft draft(const std::string& id) {
    return db::read_scope([&](db::Session& s) { return *s.get<Draft>(id); });
  }
  std::string link_status(const std::string& prospect_id) {
    return db::read_scope([&](db::Session& s) {
      return s.one<CampaignProspect>("WHERE prospect_id = ?", prospect_id).status;
    });
  }
  // An exact match on both the prospect and the status word, with the messages in the order they
  // were reported. Comparing the result with a one-element vector therefore also proves that the
  // report was not repeated.
  std::vector<std::string> reports_of(const std::string& prospect_id, const std::string& status) const {
    std::vector<std::string> out;
    for (const auto& r : reports_)
      if (r.prospect_id == prospect_id && r.status == status) out.push_back(r.message);
    return out;
  }
  // The operator takes the draft out of the queue and approves it again, later.
  void dequeue_and_reapprove(const std::string& draft_id) {
    // The new approval has to be later than the attempt in doubt. Under a fixed clock both would
    // carry the same time, and a row as old as the review still holds the draft. From 09:00 the
    // approval moves to 09:05, and the clock stays there for the rest of the test.
    clock_.advance(std::chrono::minutes(5));
    db::session_scope([&](db::Session& s) {
      auto d = *s.get<Draft>(draft_id);
      // Saved as pending first, so that the approval below works on a draft waiting for review, as
      // it would for an operator.
      d.review_status = "pending";
      s.update(d);
    });
    review::approve_draft(draft_id, kActor);
  }

  // Declared first so that the time is already fixed while the other members are built, and is
  // released after they are gone.
  core::FixedClock clock_{wednesday_morning()};
  testing::TempDatabase db_{true, std::chrono::milliseconds(400)};
  testing::TempDataRoot root_{"send-loop"};
  std::string account_id_;
  std::string campaign_id_;
  std::vector<Report> reports_;
  // Requests given to the scripted transport. run() does not clear them, unlike the reports, so a
  // test with several runs clears them itself.
  std::vector<core::mail::SendRequest> seen_;
  std::function<void(const std::string&, const std::string&, const std::string&)> on_report_;
};

TEST_F(SendLoopTest, SendsEachDraftOnceWithSignatureAttachmentsAndTrackingIds) {
  // The signature HTML below refers to the image by its API address; in the mail it has to arrive
  // as an inline part, which is checked through the image's cid.
  const auto image = signatures::create_image(kActor, "\x89PNG-logo", "image/png");
  db::session_scope([&](db::Session& s) {
    auto c = *s.get<models::Campaign>(campaign_id_);
    c.signature_html = "<p>Mario <img src=\"/api/signature/images/" + image.id + "/raw\"></p>";
    s.update(c);
  });
  attachments::store_campaign_attachment(campaign_id_, "listino", "listino.pdf", std::string("application/pdf"));
  attachments::store_campaign_attachment(campaign_id_, "catalogo", "catalogo.pdf", std::string("application/pdf"));
  const Seeded plain = add_draft("plain", "", "https://www.fonte.example/chi-siamo");
  const Seeded rich = add_draft("rich", "<p>Buongiorno <b>Anna</b>, proposta ricca.</p>");
  attachments::store_attachment(rich.draft_id, "scheda", "scheda.txt", std::string("text/plain"));
  const std::size_t before = peer().stored();

  SendOptions o = options();
  // The window is open anyway; the override is set so that the audit entry has to read "forced":
  // true.
  o.override_throttle = true;
  // The values follow the field order of SendStats: sent, skipped_throttle, skipped_opted_out,
  // failed, total.
  EXPECT_EQ(run(std::move(o)), (SendStats{2, 0, 0, 0, 2}));
  ASSERT_EQ(peer().stored(), before + 2);

  std::map<std::string, boost::json::object> mails;  // by recipient
  // The two new files are keyed by recipient, so the checks below do not depend on which draft
  // went first.
  for (std::size_t n = before + 1; n <= before + 2; ++n) {
    auto m = parse_mail(peer().file(n));
    mails[text(m["to"])] = m;
  }
  for (const Seeded* s : {&plain, &rich}) {
    SCOPED_TRACE(s->email);
    const auto stored = rows(s->draft_id);
    ASSERT_EQ(stored.size(), 1u);
    const SendRecord& row = stored[0];
    EXPECT_EQ(row.status, "sent");
    EXPECT_FALSE(row.error_code);
    EXPECT_FALSE(row.error_message);
    // rfind with position 0 tests for a prefix; the server may add more text after "OK stored".
    EXPECT_EQ(row.provider_response.value_or("").rfind("OK stored", 0), 0u) << row.provider_response.value_or("");
    EXPECT_EQ(draft(s->draft_id).review_status, "sent");
    EXPECT_EQ(link_status(s->prospect_id), "sent");
    auto& m = mails.at(s->email);
    const Draft d = draft(s->draft_id);
    // The id in the delivered mail must equal the one in the send record, since that is what ties
    // a stored mail to its attempt.
    EXPECT_EQ(text(m["message_id"]), row.message_id);
    EXPECT_NE(row.message_id.find("@vendite.example>"), std::string::npos);
    EXPECT_EQ(text(m["subject"]), *d.subject);
    EXPECT_NE(text(m["plain"]).find(*d.body), std::string::npos);
    EXPECT_NE(text(m["html"]).find("https://t.example/track/open/" + row.tracking_id + ".gif"), std::string::npos);
    // Both mails carry the image exactly once, because it belongs to the campaign's signature and
    // not to the body of one draft.
    EXPECT_EQ(texts(m["inline"]), std::vector<std::string>{"<" + *image.cid + ">"});
    EXPECT_EQ(reports_of(s->prospect_id, "sending"), std::vector<std::string>{"Invio a " + s->email + "\xe2\x80\xa6"});
    EXPECT_EQ(reports_of(s->prospect_id, "sent"), std::vector<std::string>{"Inviato a " + s->email});
    const auto audit = db::read_scope(
        [&](db::Session& s2) { return s2.select<AuditLog>("WHERE entity_id = ? AND action = 'sent'", s->draft_id); });
    ASSERT_EQ(audit.size(), 1u);
    // Compared as a whole string, so the order of the keys and the spaces after colons and commas
    // are part of what is fixed here.
    EXPECT_EQ(audit[0].diff.value_or(""), "{\"to\": \"" + s->email + "\", \"provider\": \"smtp\", \"forced\": true}");
    EXPECT_EQ(*audit[0].actor_user_id, kActor);
  }
  // The rich body is sent as HTML, the plain one rendered from its text; only the plain one's
  // contact came from a public page.
  EXPECT_NE(text(mails.at(rich.email)["html"]).find("<b>Anna</b>, proposta ricca."), std::string::npos);
  EXPECT_NE(text(mails.at(plain.email)["html"]).find("una proposta per plain."), std::string::npos);
  EXPECT_NE(text(mails.at(plain.email)["plain"]).find("fonte.example"), std::string::npos);
  EXPECT_EQ(text(mails.at(rich.email)["plain"]).find("fonte.example"), std::string::npos);
  // The campaign's attachments come first, in the order they were stored, followed by the draft's
  // own.
  EXPECT_EQ(texts(mails.at(rich.email)["attachments"]),
            (std::vector<std::string>{"listino.pdf", "catalogo.pdf", "scheda.txt"}));
  EXPECT_EQ(texts(mails.at(plain.email)["attachments"]), (std::vector<std::string>{"listino.pdf", "catalogo.pdf"}));

  // Nothing is left to send: a second run finds an empty queue.
  EXPECT_EQ(run(), (SendStats{0, 0, 0, 0, 0}));
  EXPECT_EQ(peer().stored(), before + 2);
}

// What the faults leave behind, then a second run against the same server.
enum class Fault { success_unit_fails, never_answers, cancelled_in_call, abandoned_between_units,
                   connection_refused, recipient_refused, data_refused };

// One row of the fault table. The first run must end as described by in_doubt, code and raises;
// the runs after it are the same for each row of a kind.
struct FaultCase {
  const char* name;
  Fault fault;
  const char* local;  // the recipient's local part, before its serial
  bool in_doubt;      // else a definite failure with this code
  // Read for definite failures alone. An empty text there means that some code must be present,
  // without saying which.
  const char* code;
  bool raises;        // the first run ends with an error
};

// The rows run one after the other in the same campaign, so each must leave the queue empty: the
// totals of 1 expected below would otherwise include the draft of an earlier row.
const FaultCase FAULTS[] = {
    {"success unit fails after acceptance", Fault::success_unit_fails, "anna", true, "", true},
    {"server stores and never answers", Fault::never_answers, "flaky-silent", true, "", false},
    {"cancellation during the call", Fault::cancelled_in_call, "flaky-silent", true, "", true},
    {"loop abandoned between the two units", Fault::abandoned_between_units, "anna", true, "", true},
    {"connection refused", Fault::connection_refused, "anna", false, "CONNECT_FAILED", false},
    {"recipient refused", Fault::recipient_refused, "flaky-rcpt", false, "RECIPIENT_REJECTED", false},
    {"554 to the data", Fault::data_refused, "flaky-data", false, "", false},
};

// Does not derive from std::exception, so a handler for that type would not stop it; it passes
// through the loop the way an abrupt end would.
struct Abandoned {};

TEST_F(SendLoopTest, FaultsLeaveOneRowAndTheNextRunSendsAtMostOnce) {
  for (const FaultCase& c : FAULTS) {
    SCOPED_TRACE(c.name);
    const Seeded s = add_draft(c.local);
    const std::size_t before = peer().stored();
    // Only the silent server needs its time-out short.
    SendOptions o = options(c.fault == Fault::never_answers ? std::chrono::seconds(2) : std::chrono::seconds(10));
    // Throws on every call, unlike the busy error in DatabaseTroubleNeverSendsTwice, which goes
    // away at the second try. The row written ahead of the send is then all that is left of the
    // attempt.
    if (c.fault == Fault::success_unit_fails)
      o.hooks.in_success_unit = [](db::Session&) { throw db::OperationalError("disk I/O error", SQLITE_IOERR); };
    if (c.fault == Fault::abandoned_between_units) o.hooks.after_call = [] { throw Abandoned{}; };
    if (c.fault == Fault::connection_refused) {
      testing::TempDir nothing("closed");
      // With no listener on the port the connection fails before any mail data is sent.
      set_mailbox_port(testing::free_port());
    }

    bool raised = false;
    // This case needs an event loop of its own, because the cancellation must reach the coroutine
    // while it waits for the server's answer, and run() offers no access to its loop.
    if (c.fault == Fault::cancelled_in_call) {
      boost::asio::io_context loop;
      boost::asio::cancellation_signal cancel;
      auto done = boost::asio::co_spawn(loop, send_approved_drafts(campaign_id_, kActor, std::move(o)),
                                        boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
      // The watcher waits until the server has stored the mail, so the cancellation falls after
      // the point where the mail has left. It uses `loop` and `cancel` by reference and must be
      // joined before they go out of scope.
      std::thread watcher([&] {
        peer().wait_stored(before + 1);
        // A cancellation signal is not thread-safe, so the emit is posted to the thread that runs
        // the loop. Coroutines started with co_spawn react to the terminal type by default.
        boost::asio::post(loop, [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
      });
      loop.run();
      watcher.join();
      try {
        // get() rethrows what ended the coroutine, so a cancellation shows up here as an exception
        // like the errors of the other cases.
        done.get();
      } catch (...) {
        raised = true;
      }
    } else {
      try {
        run(std::move(o));
      } catch (...) {
        raised = true;
      }
    }
    EXPECT_EQ(raised, c.raises);
    // Done for every case, though one alone changed the port; the runs below must reach the real
    // server again.
    set_mailbox_port(peer().port());

    const bool left = c.fault != Fault::connection_refused && c.fault != Fault::recipient_refused &&
                      c.fault != Fault::data_refused;
    // The client may have given up before the server finished storing, so the file is waited for
    // before the count is compared.
    ASSERT_TRUE(!left || peer().wait_stored(before + 1));
    EXPECT_EQ(peer().stored(), before + (left ? 1 : 0));
    auto stored = rows(s.draft_id);
    // One row whatever the fault was: the outcome rewrites the row written before the send instead
    // of adding a second. The draft stays approved, so the next run finds it in its queue again.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, "failed");
    EXPECT_EQ(draft(s.draft_id).review_status, "approved");
    if (left) {
      const auto mail = parse_mail(peer().file(before + 1));
      EXPECT_EQ(text(mail.at("message_id")), stored[0].message_id);
      EXPECT_NE(text(mail.at("html")).find(stored[0].tracking_id), std::string::npos);
    }
    if (c.in_doubt) {
      EXPECT_TRUE(is_in_doubt(stored[0])) << stored[0].error_code.value_or("");
      EXPECT_EQ(stored[0].error_message.value_or("").rfind(IN_DOUBT_TEXT, 0), 0u);
      // The next run holds the prospect back and contacts no server for it.
      EXPECT_EQ(run(), (SendStats{0, 0, 0, 1, 1}));
      // The hold counts as a failure, hence the expected 0, 0, 0, 1, 1, but it writes no row and
      // sends nothing, as the next two checks confirm.
      EXPECT_EQ(reports_of(s.prospect_id, "failed"), std::vector<std::string>{std::string(HELD_IN_DOUBT_TEXT)});
      EXPECT_EQ(rows(s.draft_id).size(), 1u);
      EXPECT_EQ(peer().stored(), before + 1);
      // Taken out of the queue and approved again, it goes once.
      dequeue_and_reapprove(s.draft_id);
    } else {
      ASSERT_TRUE(stored[0].error_code);
      EXPECT_FALSE(stored[0].error_code->empty());
      if (*c.code) {
        EXPECT_EQ(*stored[0].error_code, c.code);
      }
    }
    // Taken after both branches: before + 1 when the first mail did arrive, `before` when it was
    // refused. Either way exactly one more mail may follow.
    const std::size_t settled = peer().stored();
    EXPECT_EQ(run(), (SendStats{1, 0, 0, 0, 1}));
    EXPECT_EQ(peer().stored(), settled + 1);
    stored = rows(s.draft_id);
    // The failed row of the first attempt is kept as history beside the new one, so there are two
    // rows, of which exactly one reads "sent".
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const SendRecord& r) { return r.status == "sent"; }), 1);
    EXPECT_EQ(draft(s.draft_id).review_status, "sent");
    // And never again.
    EXPECT_EQ(run(), (SendStats{0, 0, 0, 0, 0}));
    EXPECT_EQ(peer().stored(), settled + 1);
  }
}

// A rejected draft is reported "not_approved" and counted nowhere; an edited one goes out with the
// reviewer's text in both parts, its earlier rich body gone.
TEST_F(SendLoopTest, ReviewDuringThePacingWaitDecides) {
  const Seeded first = add_draft("primo");
  const Seeded rejected = add_draft("rifiutato");
  const Seeded edited = add_draft("modificato", "<p>Vecchio testo <b>ricco</b></p>");
  const Seeded opted = add_draft("disiscritto");
  // The callback is called inline, so the change to the database is complete before the loop goes
  // on with that draft. The "queued" report comes before the wait, which makes it the moment for
  // an operator to step in.
  on_report_ = [&](const std::string& prospect, const std::string& status, const std::string&) {
    if (status != "queued") return;
    if (prospect == rejected.prospect_id) review::reject_draft(rejected.draft_id, kActor);
    if (prospect == edited.prospect_id)
      review::edit_and_approve_draft(edited.draft_id, kActor, "Oggetto nuovo",
                                     "Testo corretto dal revisore: prezzo 100 euro.");
    if (prospect == opted.prospect_id)
      db::session_scope([&](db::Session& s) {
        auto l = s.one<CampaignProspect>("WHERE prospect_id = ?", opted.prospect_id);
        l.status = "opted_out";
        s.update(l);
      });
  };
  const std::size_t before = peer().stored();
  // Of the 4 drafts, the first and the edited one are sent and the opted-out one is counted as
  // skipped. That adds up to 3, because the rejected draft moves no counter.
  EXPECT_EQ(run(), (SendStats{2, 0, 1, 0, 4}));
  ASSERT_EQ(reports_.front().prospect_id, first.prospect_id) << "the queue comes in insertion order";
  EXPECT_EQ(peer().stored(), before + 2);

  EXPECT_TRUE(rows(rejected.draft_id).empty());
  EXPECT_EQ(draft(rejected.draft_id).review_status, "rejected");
  EXPECT_EQ(reports_of(rejected.prospect_id, std::string(REPORT_NOT_APPROVED)),
            std::vector<std::string>{std::string(NOT_APPROVED_TEXT)});
  EXPECT_TRUE(rows(opted.draft_id).empty());
  EXPECT_EQ(reports_of(opted.prospect_id, "suppressed"), std::vector<std::string>{std::string(SUPPRESSED_TEXT)});

  const auto row = rows(edited.draft_id);
  ASSERT_EQ(row.size(), 1u);
  // The edited draft is the second mail to arrive, although it is third in the queue, since the
  // rejected one before it sent nothing.
  auto mail = parse_mail(peer().file(before + 2));
  EXPECT_EQ(text(mail["subject"]), "Oggetto nuovo");
  for (const char* part : {"plain", "html"}) {
    EXPECT_NE(text(mail[part]).find("Testo corretto dal revisore: prezzo 100 euro."), std::string::npos) << part;
    EXPECT_EQ(text(mail[part]).find("Vecchio testo"), std::string::npos) << part;
  }
  EXPECT_EQ(text(mail["message_id"]), row[0].message_id);
  EXPECT_NE(text(mail["html"]).find(row[0].tracking_id), std::string::npos);
}

// Earlier rows of the campaign for the same prospect decide whether a draft may go.
TEST_F(SendLoopTest, EarlierRowsOfTheCampaignHoldTheProspect) {
  // `code` tells apart an absent code, an empty one and a real one. `minutes_after_review` is an
  // offset from the fixed clock, which is also the review time of the draft, so 0 means the same
  // moment.
  struct Case {
    const char* name;
    const char* status;
    std::optional<std::string> code;
    int minutes_after_review;  // when the earlier row was written
    bool held;
    std::string_view report;
  };
  // A mail that was sent holds the prospect however old it is. A failure without a code holds it
  // when it is as late as the review or later: 0 and 1 hold, -1 does not. A failure with a real
  // code does not hold even when it is later than the review.
  const Case cases[] = {
      {"sent long before", "sent", std::nullopt, -60, true, HELD_SENT_TEXT},
      {"in doubt after review", "failed", std::nullopt, 0, true, HELD_IN_DOUBT_TEXT},
      {"in doubt, empty code, of an older version", "failed", std::string(), 1, true, HELD_IN_DOUBT_TEXT},
      {"in doubt before review", "failed", std::nullopt, -1, false, ""},
      {"definite failure", "failed", std::string("CONNECT_FAILED"), 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seeded s = add_draft("anna");
    // The row belongs to another draft of the campaign for the same prospect.
    Draft other;
    other.prospect_id = s.prospect_id;
    other.campaign_id = campaign_id_;
    other.subject = "Prima";
    other.body = "Prima";
    // Rejected, so that this draft stays out of the queue and contributes nothing but the earlier
    // row.
    other.review_status = "rejected";
    put(other);
    SendRecord earlier;
    earlier.prospect_id = s.prospect_id;
    earlier.draft_id = other.id;
    earlier.sender_account_id = account_id_;
    earlier.status = c.status;
    earlier.error_code = c.code;
    earlier.sent_at = core::utc_datetime(core::now_utc() + std::chrono::minutes(c.minutes_after_review));
    put(earlier);
    const std::size_t before = peer().stored();
    const SendStats stats = run();
    // A held draft gives 0, 0, 0, 1, 1 and a sent one 1, 0, 0, 0, 1.
    EXPECT_EQ(stats, (SendStats{c.held ? 0 : 1, 0, 0, c.held ? 1 : 0, 1}));
    EXPECT_EQ(peer().stored(), before + (c.held ? 0 : 1));
    // The earlier row belongs to the other draft, so a held draft has no row of its own.
    EXPECT_EQ(rows(s.draft_id).size(), c.held ? 0u : 1u);
    if (c.held) {
      EXPECT_EQ(reports_of(s.prospect_id, "failed"), std::vector<std::string>{std::string(c.report)});
      EXPECT_TRUE(reports_of(s.prospect_id, "sending").empty());
      // Cleared from the queue so that the next case starts alone.
      db::session_scope([&](db::Session& s2) {
        auto d = *s2.get<Draft>(s.draft_id);
        d.review_status = "rejected";
        s2.update(d);
      });
    }
  }
}

// The loop's own cases, one campaign each: the queue, the gate, pacing, the cap, stop, contacts
// that change during the run, dry runs and the bodies.
TEST_F(SendLoopTest, EdgeCases) {
  // `arrange` runs once the drafts exist and may change the options, the settings or the rows;
  // `check` runs after the counters have been compared.
  struct Edge {
    const char* name;
    int drafts;
    std::function<void(std::vector<Seeded>&, SendOptions&)> arrange;
    SendStats expected;
    std::function<void(const std::vector<Seeded>&)> check;
    // An index into the drafts. By default the second one is refused, so a case with several
    // drafts that must all go sets -1; a case with a single draft has no index 1 and is not
    // affected.
    int refused = 1;  // the draft whose recipient is refused once
  };
  // Captured by reference in the checks below and set just before each run, so they see the value
  // of their own case.
  std::size_t before = 0;
  auto count = [](const std::vector<std::string>& v) { return v.size(); };
  const Edge edges[] = {
      {"empty queue: the mailbox is still looked up", 0, [](auto&, auto&) {}, {0, 0, 0, 0, 0}, [](auto&) {}},
      {"no such campaign", 1, [this](auto&, auto&) { campaign_id_ = "nessuna"; }, {0, 0, 0, 0, 0}, [](auto&) {}},
      {"no such mailbox", 1,
       [this](auto&, auto&) {
         // The campaign exists and its queue is read before the mailbox is found missing, so the
         // total is 1 although no other counter moves. For a missing campaign the total stays 0.
         db::session_scope([&](db::Session& s) {
           auto c = *s.get<models::Campaign>(campaign_id_);
           c.sender_account_id = "nessuna";
           s.update(c);
         });
       },
       {0, 0, 0, 0, 1}, [](auto&) {}},
      {"window closed: every draft skipped, no wait", 3, [this](auto&, auto&) { set_env("SEND_DAYS", "5,6"); },
       {0, 3, 0, 0, 3},
       [&, this](const std::vector<Seeded>& d) {
         // The skipped drafts stay approved and get no row, so a run inside the window can still
         // send them.
         for (const auto& x : d) {
           EXPECT_EQ(count(reports_of(x.prospect_id, "skipped")), 1u);
           EXPECT_TRUE(reports_of(x.prospect_id, "queued").empty());
           EXPECT_EQ(draft(x.draft_id).review_status, "approved");
           EXPECT_TRUE(rows(x.draft_id).empty());
         }
         EXPECT_EQ(peer().stored(), before);
       }},
      {"window closed with the override: all sent, paced, forced", 3,
       [this](auto&, SendOptions& o) {
         set_env("SEND_DAYS", "5,6");
         o.override_throttle = true;
       },
       {3, 0, 0, 0, 3},
       [&, this](const std::vector<Seeded>& d) {
         EXPECT_EQ(peer().stored(), before + 3);
         // The first draft goes without a wait; from the second on each is announced. The text
         // says ~0s because interval and jitter are both 0.
         EXPECT_TRUE(reports_of(d[0].prospect_id, "queued").empty());
         EXPECT_EQ(reports_of(d[1].prospect_id, "queued"),
                   std::vector<std::string>{"Pacing anti-spam: prossimo invio tra ~0s"});
         for (const auto& x : d) {
           const auto audit = sent_audits(x.draft_id);
           ASSERT_EQ(audit.size(), 1u);
           EXPECT_TRUE(audit[0].diff->ends_with(", \"forced\": true}")) << *audit[0].diff;
         }
       },
       -1},
      {"cap 2 of 5, a failure in between does not count", 5,
       [](std::vector<Seeded>& d, SendOptions& o) {
         // Of the five, number 0 is sent, 1 is refused and 2 is sent, which reaches the cap.
         // Numbers 3 and 4 are not attempted, yet the total still says 5.
         o.max_sends = 2;
         (void)d;
       },
       {2, 0, 0, 1, 5},
       [&, this](const std::vector<Seeded>& d) {
         EXPECT_EQ(peer().stored(), before + 2);
         EXPECT_EQ(draft(d[1].draft_id).review_status, "approved");
         EXPECT_TRUE(rows(d[3].draft_id).empty());
         EXPECT_TRUE(rows(d[4].draft_id).empty());
       }},
      {"stop during the pacing wait: the waiting draft has no row", 2,
       [this](std::vector<Seeded>& d, SendOptions& o) {
         o.stop_event = std::make_shared<StopEvent>();
         // The event and the prospect id are captured by value, because the callback outlives this
         // function. The second draft is counted in the total and in no other counter.
         on_report_ = [stop = o.stop_event, p = d[1].prospect_id](auto& prospect, auto& status, auto&) {
           if (prospect == p && status == "queued") stop->set();
         };
       },
       {1, 0, 0, 0, 2}, [this](const std::vector<Seeded>& d) { EXPECT_TRUE(rows(d[1].draft_id).empty()); }},
      {"two held drafts cost no wait; after a failed send the next waits", 4,
       [this](std::vector<Seeded>& d, SendOptions&) {
         // Drafts 0 and 1 already have a sent row, so they are held and count as failed. Draft 2
         // is refused by the server, which makes 3 failures, and draft 3 is sent.
         for (int i : {0, 1}) {
           SendRecord earlier = write_ahead_row(d[i].draft_id, d[i].prospect_id, account_id_, "t", "<m@x>");
           earlier.status = "sent";
           put(earlier);
         }
       },
       {1, 0, 0, 3, 4},
       [this](const std::vector<Seeded>& d) {
         // Third in the queue but the first real attempt, so it has nothing to wait for. Draft 3
         // does wait, because a failed attempt counts for the pacing too.
         EXPECT_TRUE(reports_of(d[2].prospect_id, "queued").empty());
         EXPECT_EQ(reports_of(d[2].prospect_id, "failed").size(), 1u);
         EXPECT_EQ(reports_of(d[3].prospect_id, "queued").size(), 1u);
       },
       2},
      {"contact deleted after the start", 2,
       [this](std::vector<Seeded>& d, SendOptions&) {
         // The second draft is already in the queue read at the start when its prospect is
         // deleted, so the loop has to notice the loss when its turn comes.
         on_report_ = [p0 = d[0].prospect_id, p1 = d[1].prospect_id](auto& prospect, auto& status, auto&) {
           if (prospect == p0 && status == "sent")
             db::session_scope([&](db::Session& s) { s.execute("DELETE FROM prospect WHERE id = ?", p1); });
         };
       },
       {1, 0, 0, 1, 2},
       [this](const std::vector<Seeded>& d) {
         const auto r = rows(d[1].draft_id);
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].error_code.value_or(""), "UNKNOWN");
         EXPECT_EQ(r[0].error_message.value_or(""), PROSPECT_GONE_TEXT);
         // No message was built, so the Message-ID is empty, whereas the tracking id is still
         // filled in.
         EXPECT_EQ(r[0].message_id, "");
         EXPECT_EQ(r[0].tracking_id.size(), 36u);
         EXPECT_EQ(reports_of(d[1].prospect_id, "failed"), std::vector<std::string>{std::string(PROSPECT_GONE_TEXT)});
       }},
      {"accepted without a message id: the attempt's is stored", 1,
       [this](auto&, SendOptions& o) { scripted(o, [](auto&) { return accepted(std::nullopt); }); }, {1, 0, 0, 0, 1},
       [this](const std::vector<Seeded>& d) {
         const auto r = rows(d[0].draft_id);
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].message_id, *seen_.back().message_id_header);
         EXPECT_TRUE(r[0].message_id.ends_with("@vendite.example>"));
       }},
      {"failed result with an empty message", 1,
       [this](auto&, SendOptions& o) { scripted(o, [](auto&) { return refused("AUTH_FAILED", ""); }); },
       {0, 0, 0, 1, 1},
       [this](const std::vector<Seeded>& d) {
         // The report falls back to a general text after the code, while the send record keeps no
         // message at all.
         EXPECT_EQ(reports_of(d[0].prospect_id, "failed"), std::vector<std::string>{"[AUTH_FAILED] errore invio"});
         const auto r = rows(d[0].draft_id);
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].error_code.value_or(""), "AUTH_FAILED");
         EXPECT_FALSE(r[0].error_message);
       }},
      {"failed result with a long message and no code", 1,
       [this](auto&, SendOptions& o) {
         scripted(o, [](auto&) {
           // The record keeps the first 500 of the 800 characters. The report is cut to 120
           // including its prefix: "[UNKNOWN] " takes 10, which leaves 110.
           auto r = refused("", std::string(800, 'x'));
           r.raw_provider_response = boost::json::object{{"response", std::string(700, 'y')}};
           return r;
         });
       },
       {0, 0, 0, 1, 1},
       [this](const std::vector<Seeded>& d) {
         const auto r = rows(d[0].draft_id);
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].error_code.value_or(""), "UNKNOWN");
         EXPECT_EQ(r[0].error_message, std::string(500, 'x'));
         EXPECT_EQ(r[0].provider_response, std::string(500, 'y'));
         EXPECT_EQ(reports_of(d[0].prospect_id, "failed"), std::vector<std::string>{"[UNKNOWN] " + std::string(110, 'x')});
       }},
      {"dry run: recorded as sent, no pixel, a tracking id", 1,
       [this](auto&, SendOptions& o) {
         // The loop is told it is a dry run while the scripted transport answers as if it had
         // delivered, so the test sees what the loop itself does differently: the tracking pixel
         // is left out, but the records are written in full.
         o.mock = true;
         scripted(o, [](auto&) { return accepted(std::string("<mock@vokmar>")); });
       },
       {1, 0, 0, 0, 1},
       [this](const std::vector<Seeded>& d) {
         ASSERT_EQ(seen_.size(), 1u);
         EXPECT_EQ(seen_[0].body_html.find("/track/open/"), std::string::npos);
         const auto r = rows(d[0].draft_id);
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].status, "sent");
         EXPECT_EQ(r[0].tracking_id.size(), 36u);
         EXPECT_EQ(sent_audits(d[0].draft_id).size(), 1u);
         EXPECT_EQ(draft(d[0].draft_id).review_status, "sent");
       }},
      {"mailbox without an at sign: Message-IDs in vokmar", 1,
       [this](auto&, SendOptions& o) {
         db::session_scope([&](db::Session& s) {
           auto a = *s.get<models::SenderAccount>(account_id_);
           // The Message-ID normally takes the domain of the mailbox address; without an at sign
           // there is none to take. The end of the loop below puts the address back.
           a.mailbox_email = "vendite";
           s.update(a);
         });
         scripted(o, [](auto&) { return accepted(std::nullopt); });
       },
       {1, 0, 0, 0, 1},
       [this](const std::vector<Seeded>&) {
         ASSERT_EQ(seen_.size(), 1u);
         EXPECT_TRUE(seen_[0].message_id_header->ends_with("@vokmar>")) << *seen_[0].message_id_header;
       }},
      {"attribution footer off", 1, [this](auto&, auto&) { set_env("BRAND_FOOTER_ENABLED", "false"); },
       {1, 0, 0, 0, 1},
       [&, this](const std::vector<Seeded>&) {
         ASSERT_EQ(peer().stored(), before + 1);
         std::ifstream in(peer().file(before + 1), std::ios::binary);
         std::stringstream raw;
         raw << in.rdbuf();
         EXPECT_EQ(raw.str().find("waitlist"), std::string::npos);
         auto mail = parse_mail(peer().file(before + 1));
         EXPECT_EQ(text(mail["plain"]).find("vokmar"), std::string::npos);
       }},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    // A campaign of its own keeps out drafts that earlier cases left approved, such as those
    // behind the cap or the closed window.
    campaign_id_ = add_campaign();
    on_report_ = nullptr;
    seen_.clear();
    std::vector<Seeded> drafts;
    for (int i = 0; i < e.drafts; ++i) drafts.push_back(add_draft(i == e.refused ? "flaky-rcpt" : "anna"));
    SendOptions o = options();
    // Must come after the drafts are seeded, whose ids it uses, and before the run. It may replace
    // campaign_id_, which the next round sets anew.
    e.arrange(drafts, o);
    before = peer().stored();
    EXPECT_EQ(run(std::move(o)), e.expected);
    e.check(drafts);
    // The settings and the mailbox outlive a case and are restored here for the next one. A failed
    // ASSERT inside `check` leaves that lambda alone, so these steps still run.
    set_env("SEND_DAYS", "0,1,2,3,4");
    set_env("BRAND_FOOTER_ENABLED", "true");
    db::session_scope([&](db::Session& s) {
      auto a = *s.get<models::SenderAccount>(account_id_);
      a.mailbox_email = "mario@vendite.example";
      s.update(a);
    });
  }
}

// The message builder refuses before any connection: a definite failure, tried again later.
TEST_F(SendLoopTest, RefusedMessageBuildIsADefiniteFailure) {
  const Seeded s = add_draft("anna");
  db::session_scope([&](db::Session& db) {
    auto d = *db.get<Draft>(s.draft_id);
    // The line break in the subject is what makes the builder refuse the message.
    d.subject = "Riga uno\r\nBcc: altri@example.org";
    db.update(d);
  });
  const std::size_t before = peer().stored();
  // The refusal counts as a failed send and does not end the run.
  EXPECT_EQ(run(), (SendStats{0, 0, 0, 1, 1}));
  EXPECT_EQ(peer().stored(), before);
  auto r = rows(s.draft_id);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].error_code.value_or(""), "UNKNOWN");
  EXPECT_EQ(r[0].error_message.value_or("").rfind("MessageBuildError: ", 0), 0u) << r[0].error_message.value_or("");
  // The row carries the time of the attempt although no connection was made.
  EXPECT_EQ(r[0].sent_at->instant(), core::now_utc());
  EXPECT_EQ(draft(s.draft_id).review_status, "approved");
  // Tried again by the next run, without a hold.
  EXPECT_EQ(run(), (SendStats{0, 0, 0, 1, 1}));
  // The code "UNKNOWN" marks the first failure as definite, so the second run tries again and adds
  // a row of its own.
  EXPECT_EQ(rows(s.draft_id).size(), 2u);
}

// A busy success unit is tried once more; a write-ahead unit that cannot commit ends the run
// before anything leaves; a failure row that cannot be rewritten stays in doubt and the run goes on.
TEST_F(SendLoopTest, DatabaseTroubleNeverSendsTwice) {
  {
    SCOPED_TRACE("busy success unit");
    const Seeded s = add_draft("anna");
    SendOptions o = options();
    int calls = 0;
    // Throws on the first call alone. The hook runs inside the unit before it commits, so the
    // first try is rolled back as a whole and the second writes everything.
    o.hooks.in_success_unit = [&calls](db::Session&) {
      if (++calls == 1) throw db::OperationalError("database is locked", SQLITE_BUSY);
    };
    EXPECT_EQ(run(std::move(o)), (SendStats{1, 0, 0, 0, 1}));
    EXPECT_EQ(calls, 2);
    const auto r = rows(s.draft_id);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, "sent");
    // A single audit entry shows that nothing from the first try survived, and one stored row
    // shows that the mail was not sent again.
    EXPECT_EQ(sent_audits(s.draft_id).size(), 1u);
    EXPECT_EQ(draft(s.draft_id).review_status, "sent");
  }
  {
    SCOPED_TRACE("write-ahead unit cannot commit");
    campaign_id_ = add_campaign();
    const Seeded first = add_draft("anna");
    const Seeded second = add_draft("anna");
    std::unique_ptr<WriteLock> lock;
    // By the time the second draft is queued, the first one is fully recorded, so the lock hits
    // the write-ahead unit of the second. The callback refers to locals of this block; the next
    // block replaces it before it runs the loop.
    on_report_ = [&](const std::string& prospect, const std::string& status, const std::string&) {
      if (prospect == second.prospect_id && status == "queued") lock = std::make_unique<WriteLock>(db_.file());
    };
    const std::size_t before = peer().stored();
    EXPECT_THROW(run(), db::DatabaseError);
    // Released before the next block, which has to write its own campaign and drafts.
    lock.reset();
    // The one new mail is that of the first draft. The second has neither a mail nor a row and is
    // still approved, so a later run can take it up.
    EXPECT_EQ(peer().stored(), before + 1);
    EXPECT_TRUE(rows(second.draft_id).empty());
    EXPECT_EQ(draft(second.draft_id).review_status, "approved");
    EXPECT_EQ(rows(first.draft_id).size(), 1u);
  }
  {
    SCOPED_TRACE("failure row cannot be rewritten");
    campaign_id_ = add_campaign();
    const Seeded refused_one = add_draft("flaky-rcpt");
    const Seeded next = add_draft("anna");
    SendOptions o = options();
    // Locked after the first call returns, free again once its failure is reported.
    std::unique_ptr<WriteLock> lock;
    bool locked_once = false;
    // Runs after the call for each draft, hence the flag: the lock must block the failure record
    // of the first draft and leave the second alone.
    o.hooks.after_call = [&] {
      if (locked_once) return;
      locked_once = true;
      lock = std::make_unique<WriteLock>(db_.file());
    };
    // The report comes after the attempt to rewrite the row, so releasing the lock here lets that
    // attempt fail and frees the database for the next draft.
    on_report_ = [&](const std::string&, const std::string& status, const std::string&) {
      if (status == "failed") lock.reset();
    };
    testing::LogCapture logs;
    EXPECT_EQ(run(std::move(o)), (SendStats{1, 0, 0, 1, 2}));
    const auto names = logs.names();
    EXPECT_NE(std::find(names.begin(), names.end(), "send_service.outcome_record_failed"), names.end());
    const auto r = rows(refused_one.draft_id);
    ASSERT_EQ(r.size(), 1u);
    // The server refused this recipient, but the row still says what was written before the send,
    // so the attempt counts as in doubt. The error goes to the log, and the second draft is sent
    // as usual.
    EXPECT_TRUE(is_in_doubt(r[0]));
    EXPECT_EQ(rows(next.draft_id).size(), 1u);
  }
}

}  // namespace
}  // namespace vokmar::sending
