// One reply-poller cycle of 100 answers (80 replies by In-Reply-To, 10 delivery reports matched by
// their failed recipient, 10 unsubscribe mails matched by their sender) over 100,000 send records,
// on a fresh copy of the database each round, with a 1 ms ticker on the cycle's loop and one on
// an idle loop beside it. Beside it, in the same run, python3's sqlite3 runs the same look-ups,
// de-duplication reads, inserts, status updates and audit rows, one transaction per step as the
// poller has them, on its own copy of the same file. Prints the best of five rounds of each, the
// ratio (goal: within 1.5x of python3's) and the loops' longest stalls (goal: the cycle's loop
// within 2x of the idle loop's). The cycle's time is its database time plus the classification
// of the 100 texts (a few microseconds each). The Python side runs /usr/bin/python3, or the
// interpreter named by VOKMAR_TEST_PYTHON; it is skipped when none can be started.
//
// Then a whole cycle against a real mailbox: a Dovecot INBOX over TLS of 10,000 messages, 8,000
// of them 40 days old and 2,000 of the last day (50 of those answer a send), the mailbox without
// a mark, so that its check starts from its oldest send (three days back): the 2,000 in the span
// examined, the 50 answers recorded. Beside it, in the same run, python3's imaplib sends the same
// search and fetches the same messages' headers (and the answers' bodies) one by one. Best of
// three rounds of each, on a fresh copy of the database and without the marks file each round,
// and the ratio (goal: ours no slower). Needs Dovecot (dovecot-imapd).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/support/python_figures.h"
#include "tests/support/dovecot.h"
#include "tests/support/test_ca.h"
#include "vokmar/config/paths.h"
#include "vokmar/mail/gmail_credentials.h"
#include "vokmar/mail/imap_reply_check.h"
#include "vokmar/mail/smtp_sender.h"
#include "vokmar/tracking/reply_marks.h"
#include "bench/support/research_fakes.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/db/schema.h"
#include "vokmar/models/all.h"
#include "vokmar/tracking/reply_poller.h"
#include "vokmar/tracking/reply_seed_for_tests.h"

namespace {

using namespace vokmar;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using core::mail::ReplyDetected;

// Seeding makes one prospect, one draft and one send per index below this count, and `answers`
// draws its indexes modulo the same number, so a drawn index has a send record to match.
constexpr int SENDS = 100000;
// The Python script gets this count as its last argument, so both sides take their best from the
// same number of rounds.
constexpr int ROUNDS = 5;

std::string pid(int i) { return "p" + std::to_string(i); }
std::string email(int i) { return "p" + std::to_string(i) + "@cliente.example"; }
std::string mid(int i) { return "<s" + std::to_string(i) + "@studio.example>"; }

// Writes the base file that the rounds copy. `session_scope` takes no engine, so this one is
// installed process-wide first and taken out again at the end. The connection that creates the
// tables is closed by its own block before the session starts inserting.
void seed(const std::filesystem::path& file) {
  auto engine = std::make_shared<db::Engine>(file);
  db::set_engine_for_testing(engine);
  {
    db::Connection c(engine->file(), std::chrono::seconds(30));
    db::create_missing_tables(c.db);
  }
  db::session_scope([](db::Session& s) {
    tracking::reply_seed::add_campaign(s, "c1", "Se non desidera altre email risponda opt-out a questo messaggio.");
    models::SenderAccount a;
    a.id = "box-1";
    a.owner_user_id = "op-1";
    a.mailbox_email = "giulia@studio.example";
    a.display_name = "Giulia";
    a.imap_host = "imap.studio.example";
    s.insert(a);
    for (int i = 0; i < SENDS; ++i) {
      tracking::reply_seed::add_prospect(s, pid(i), email(i), "c1");
      tracking::reply_seed::add_draft(s, "d" + std::to_string(i), pid(i), "c1");
      tracking::reply_seed::add_send(s, {.prospect = pid(i), .draft = "d" + std::to_string(i), .message_id = mid(i),
                                         .sent_at = "2030-03-01 08:00:00"});
    }
  });
  db::set_engine_for_testing(nullptr);
}

// The generator has a fixed seed and `mt19937` is specified exactly by the standard, so every run
// gets the same 100 answers. The indexes are drawn with repetition: two answers may point at the
// same send, and then a second event of the same kind is not a new one. The event count can
// therefore be lower than 100.
std::vector<ReplyDetected> answers() {
  std::vector<ReplyDetected> out;
  std::mt19937 random(11);
  for (int n = 0; n < 100; ++n) {
    // Drawn before the kind is chosen, so each answer uses exactly one draw and changing the split
    // between the kinds leaves the chosen indexes as they are.
    const int i = static_cast<int>(random() % SENDS);
    ReplyDetected r;
    r.message_id = "<a" + std::to_string(n) + "@x>";
    r.received_at = core::now_utc();
    if (n < 80) {
      r.in_reply_to = mid(i);
      r.from_email = email(i);
      r.subject = "Re: Proposta";
      r.body_preview = "Volentieri, ne parliamo.\n\nIl giorno 5 mar 2030, Giulia <giulia@studio.example> ha scritto:\n> x";
    } else if (n < 90) {
      // The sender of a report is the mail system, so the prospect can only be found through the
      // address in the body. `run_python_side` cuts that address out by position, so the text
      // before it must keep its length of 25 characters.
      r.from_email = "MAILER-DAEMON@mx.studio.example";
      r.subject = "Undelivered Mail Returned to Sender";
      r.body_preview = "Final-Recipient: rfc822; " + email(i) + "\nAction: failed\n";
    } else {
      r.from_email = "P" + std::to_string(i) + "@Cliente.Example";
      r.subject = "Unsubscribe";
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Stands in for the mailbox in the database benchmark: `check_replies` finishes at once with the
// prepared answers, so no network time enters the cycle's figure. It hands out a copy and keeps
// its own list, so a repeated check would give the same answers again.
class Scripted : public core::mail::BaseSender {
 public:
  explicit Scripted(const std::vector<ReplyDetected>& r) : BaseSender(core::mail::AccountView{}), replies_(r) {}
  asio::awaitable<core::mail::TestConnectionResult> test_connection() override {
    co_return core::mail::TestConnectionResult{};
  }
  asio::awaitable<core::mail::SendResult> send(core::mail::SendRequest) override {
    co_return core::mail::SendResult{};
  }
  asio::awaitable<core::mail::ReplyCheck> check_replies(core::mail::ReplyCheckStart) override {
    co_return core::mail::ReplyCheck{.completed = true, .replies = replies_, .mark = {}};
  }

 private:
  std::vector<ReplyDetected> replies_;
};

// Runs a ticker on a loop of its own until `stop` is set. The flag is atomic because another
// thread sets it. `run` returns once the ticker's coroutine has ended, as nothing else is queued,
// so the references captured by the coroutine stay valid throughout and `worst` is final when
// returned.
Clock::duration idle_loop_stall(const std::atomic<bool>& stop) {
  asio::io_context loop;
  Clock::duration worst{};
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        std::function<bool()> going = [&stop] { return !stop.load(); };
        co_await bench::tick_stalls(worst, going);
      },
      asio::detached);
  loop.run();
  return worst;
}

// The figures of one round, with durations in milliseconds. `events` is the sum over the accounts
// of the cycle's counts.
struct Round {
  double cycle_ms;
  double loop_stall_ms;
  double idle_stall_ms;
  std::int64_t events;
};

// Runs one timed cycle on a fresh copy. The engine and the transport factory are process-wide, so
// both are set before the cycle and cleared after it; the copy is made before the engine is opened
// on it. The factory holds `replies` by reference, which is why it must be gone before the
// caller's list is.
Round run_cycle(const std::filesystem::path& base, const std::filesystem::path& copy,
                const std::vector<ReplyDetected>& replies) {
  std::filesystem::copy_file(base, copy, std::filesystem::copy_options::overwrite_existing);
  auto engine = std::make_shared<db::Engine>(copy);
  db::set_engine_for_testing(engine);
  tracking::set_reply_transport_factory(
      [&replies](const models::SenderAccount&) { return std::make_unique<Scripted>(replies); });
  std::atomic<bool> done{false};
  // `launch::async` forces a separate thread. A deferred task would start only at `get`, after the
  // cycle, and would measure nothing beside it.
  auto idle = std::async(std::launch::async, [&] { return idle_loop_stall(done); });
  asio::io_context loop;
  Clock::duration worst{};
  // A plain bool is enough here, unlike `done`: the ticker and the cycle are coroutines on the
  // same loop, run by this one thread.
  bool going = true;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        std::function<bool()> g = [&going] { return going; };
        co_await bench::tick_stalls(worst, g);
      },
      asio::detached);
  Clock::duration took{};
  std::int64_t events = 0;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        const auto start = Clock::now();
        // An Asio awaitable is lazy: this call only creates the coroutine, and its body begins at
        // the `co_await`, after the clock was read.
        auto cycle = tracking::poll_all_accounts(core::now_utc());
        const tracking::CycleCounts counts = co_await std::move(cycle);
        took = Clock::now() - start;
        for (const auto& [id, n] : counts) events += n;
        // Ends the ticker, which would otherwise keep the loop busy; `loop.run` returns only when
        // both coroutines are finished.
        going = false;
      },
      asio::detached);
  loop.run();
  // Must come before `get`, which waits for the idle thread, and that thread ends only after it
  // has seen this flag.
  done = true;
  const Clock::duration idle_stall = idle.get();
  tracking::set_reply_transport_factory({});
  db::set_engine_for_testing(nullptr);
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  return {ms(took), ms(worst), ms(idle_stall), events};
}

// The same statements, step by step in their own transactions, as the poller runs them.
constexpr const char* PYTHON_SIDE = R"PY(
import json, shutil, sqlite3, sys, time, uuid, datetime
base, copy, answers_file, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
answers = json.load(open(answers_file))
NEVER = ("AUTH_FAILED", "TOKEN_EXPIRED", "RECIPIENT_REJECTED")
best = None
for _ in range(rounds):
    shutil.copyfile(base, copy)
    db = sqlite3.connect(copy, isolation_level=None)
    db.execute("PRAGMA busy_timeout = 30000")
    start = time.perf_counter()
    for a in answers:
        rec = None
        if a["in_reply_to"]:
            db.execute("BEGIN")
            rec = db.execute("SELECT prospect_id, draft_id, tracking_id FROM send_record WHERE message_id = ? ORDER BY rowid LIMIT 1", (a["in_reply_to"],)).fetchone()
            db.execute("COMMIT")
        if rec is None and a["lookup"]:
            db.execute("BEGIN")
            p = db.execute("SELECT id FROM prospect WHERE email = ? LIMIT 1", (a["lookup"],)).fetchone()
            if p:
                rec = db.execute("SELECT prospect_id, draft_id, tracking_id FROM send_record WHERE prospect_id = ? AND (error_code IS NULL OR error_code NOT IN (?, ?, ?)) ORDER BY sent_at IS NULL, sent_at DESC, rowid LIMIT 1", (p[0],) + NEVER).fetchone()
            db.execute("COMMIT")
        if rec is None:
            continue
        prospect, draft, tracking = rec
        db.execute("BEGIN IMMEDIATE")
        d = db.execute("SELECT campaign_id FROM draft WHERE id = ?", (draft,)).fetchone()
        c = db.execute("SELECT opt_out_text FROM campaign WHERE id = ?", (d[0],)).fetchone()
        kind = a["kind"]
        event = "opt_out" if kind == "opted_out" else kind
        if db.execute("SELECT 1 FROM tracking_event WHERE tracking_id = ? AND event_type = ? LIMIT 1", (tracking, event)).fetchone() is None:
            now = datetime.datetime.utcnow().isoformat(" ")
            db.execute("INSERT INTO tracking_event (id, prospect_id, tracking_id, event_type, timestamp, event_metadata) VALUES (?, ?, ?, ?, ?, ?)",
                       (str(uuid.uuid4()), prospect, tracking, event, now, json.dumps(a["metadata"], ensure_ascii=False)))
            if kind in ("bounced", "opted_out"):
                link = db.execute("SELECT id, status FROM campaign_prospect WHERE campaign_id = ? AND prospect_id = ? LIMIT 1", (d[0], prospect)).fetchone()
                if link:
                    db.execute("UPDATE campaign_prospect SET status = ? WHERE id = ?", (kind, link[0]))
                    db.execute("INSERT INTO audit_log (id, timestamp, actor_user_id, action, entity_type, entity_id, diff) VALUES (?, ?, 'system', ?, 'prospect', ?, ?)",
                               (str(uuid.uuid4()), now, kind, prospect, "subject=" + a["metadata"]["reply_subject"][:80]))
        db.execute("COMMIT")
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
    db.close()
print("python_cycle_ms %.3f" % (best * 1000))
)PY";

// Hands the answers to the script already classified, with the kind and the address to look up, so
// that its time is database work alone. Returns -1 when the command yields no figure, for instance
// because no interpreter could be started.
double run_python_side(const std::filesystem::path& dir, const std::filesystem::path& base,
                       const std::vector<ReplyDetected>& replies) {
  boost::json::array list;
  for (const ReplyDetected& r : replies) {
    boost::json::object a;
    a["in_reply_to"] = r.in_reply_to.value_or("");
    // `rfind` with position 0 can match only at the very start, so this is a prefix test that does
    // not scan the rest of the address.
    const bool report = r.from_email.rfind("MAILER", 0) == 0;
    std::string lookup;
    if (report) lookup = r.body_preview.substr(25, r.body_preview.find('\n') - 25);
    if (r.subject == "Unsubscribe") lookup = core::text::lower(r.from_email);
    a["lookup"] = lookup;
    a["kind"] = report ? "bounced" : r.subject == "Unsubscribe" ? "opted_out" : "replied";
    a["metadata"] = boost::json::object{{"reply_subject", r.subject}, {"body_preview", r.body_preview},
                                        {"from_email", r.from_email}, {"received_at", "2030-03-05T10:00:00+00:00"}};
    list.push_back(std::move(a));
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file, so it is complete before the command reads it. The same holds for the script on the next
  // line.
  std::ofstream(dir / "answers.json") << boost::json::serialize(list);
  std::ofstream(dir / "side.py") << PYTHON_SIDE;
  // The order of the arguments is the order in which the script unpacks `sys.argv`: base, copy,
  // answers, rounds. The script works on `python.db`, apart from the copy the C++ rounds used.
  const std::string command = "'" + vokmar::testing::python3() + "' '" + (dir / "side.py").string() + "' '" +
                              base.string() + "' '" + (dir / "python.db").string() + "' '" +
                              (dir / "answers.json").string() + "' " + std::to_string(ROUNDS);
  const std::map<std::string, double> figures = bench_support::command_figures(command);
  const auto found = figures.find("python_cycle_ms");
  return found == figures.end() ? -1 : found->second;
}

// --- a cycle against Dovecot ---
constexpr int MAILBOX = 10000;
// The messages numbered from `MAILBOX - SPAN`, that is 8,000 to 9,999, are the recent ones.
constexpr int SPAN = 2000;
// Should divide `SPAN` evenly. With 2,000 / 50 every 40th message of the span is an answer: k = 0,
// 40, ... 1,960, which gives exactly 50.
constexpr int ANSWERS = 50;
constexpr int DOVE_ROUNDS = 3;
constexpr const char* DOVE_USER = "giulia@studio.example";
constexpr const char* DOVE_PASSWORD = "s3cret";

std::string dove_message(int n) {
  const bool in_span = n >= MAILBOX - SPAN;
  const int k = n - (MAILBOX - SPAN);
  std::string m = "Message-ID: <d" + std::to_string(n) + "@cliente.example>\r\nFrom: p" + std::to_string(k) +
                  "@cliente.example\r\nDate: Wed, 05 Mar 2025 10:20:30 +0200\r\n";
  // `in_span` has to be tested as well as the remainder: below the span k is negative, and message
  // 0 with k = -8,000 also leaves remainder 0.
  if (!in_span || k % (SPAN / ANSWERS) != 0) return m + "Subject: newsletter " + std::to_string(n) + "\r\n\r\nhello\r\n";
  return m + "In-Reply-To: " + mid(k) + "\r\nSubject: Re: Proposta\r\n\r\nVolentieri, ne parliamo.\r\n";
}

// Needs the port of a running server, so it is called after Dovecot has started. It seeds only the
// sends that get an answer; the newsletters' senders have no prospect row.
void seed_dove_database(const std::filesystem::path& file, std::uint16_t port) {
  auto engine = std::make_shared<db::Engine>(file);
  db::set_engine_for_testing(engine);
  {
    db::Connection c(engine->file(), std::chrono::seconds(30));
    db::create_missing_tables(c.db);
  }
  // Three days back, so the one-day-old answers are later than their sends while the 40-day-old
  // messages lie well before them.
  const std::string sent_at = core::format_stored_instant(core::now_utc() - std::chrono::hours(72));
  db::session_scope([&](db::Session& s) {
    tracking::reply_seed::add_campaign(s, "c1", "Se non desidera altre email risponda opt-out a questo messaggio.");
    models::SenderAccount a;
    a.id = "box-dove";
    a.owner_user_id = "op-1";
    a.mailbox_email = DOVE_USER;
    a.display_name = "Giulia";
    a.provider = "smtp";
    a.imap_host = "127.0.0.1";
    a.imap_port = port;
    a.smtp_username = DOVE_USER;
    // A placeholder: the function given to `SmtpSender` ignores its argument and returns the test
    // password.
    a.smtp_password_encrypted = "enc";
    s.insert(a);
    // The same step as in `dove_message`, so each `mid(k)` stored here is named by exactly one
    // message's `In-Reply-To`.
    for (int k = 0; k < SPAN; k += SPAN / ANSWERS) {
      tracking::reply_seed::add_prospect(s, pid(k), email(k), "c1");
      tracking::reply_seed::add_draft(s, "d" + std::to_string(k), pid(k), "c1");
      tracking::reply_seed::add_send(s, {.prospect = pid(k), .draft = "d" + std::to_string(k), .message_id = mid(k),
                                         .sent_at = sent_at, .account = "box-dove"});
    }
  });
  db::set_engine_for_testing(nullptr);
}

constexpr const char* IMAPLIB_SIDE = R"PY(
import imaplib, ssl, sys, time
port, root, user, password, criteria, rounds = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])
ctx = ssl.create_default_context(cafile=root)
best = None
for _ in range(rounds):
    start = time.perf_counter()
    m = imaplib.IMAP4_SSL('localhost', port, ssl_context=ctx, timeout=30)
    m.login(user, password)
    m.select('INBOX', readonly=True)
    typ, data = m.search(None, criteria)
    nums = data[0].split()
    bodies = 0
    for n in nums:
        typ, d = m.fetch(n, '(UID RFC822.HEADER)')
        if b'In-Reply-To' in d[0][1]:
            typ, d = m.fetch(n, '(BODY.PEEK[]<0.65536>)')
            bodies += 1
    m.close(); m.logout()
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print("imaplib_ms %.3f" % (best * 1000))
print("imaplib_headers %d" % len(nums))
print("imaplib_bodies %d" % bodies)
)PY";

// A time of -1 means not measured. `ours_ms` is the best of the rounds, while `events` and
// `last_uid` are those of the last round.
struct DoveFigures {
  double ours_ms = -1;
  std::int64_t events = 0;
  std::int64_t last_uid = 0;
  double imaplib_ms = -1;
  double imaplib_headers = 0;
};

// The server is a local object and lives until the return, so it serves both our rounds and the
// Python side, which runs after them on the same mailbox.
DoveFigures dovecot_cycle_beside_imaplib(const std::filesystem::path& dir) {
  DoveFigures out;
  vokmar::testing::TestCa ca(dir / "ca");
  vokmar::testing::Dovecot server(ca.good(), {{DOVE_USER, DOVE_PASSWORD}});
  std::vector<std::string> messages;
  std::vector<std::chrono::seconds> ages;
  for (int n = 0; n < MAILBOX; ++n) {
    messages.push_back(dove_message(n));
    // Within the span each message is one second younger than the one before: 78,400 s for number
    // 8,000 down to 76,401 s for 9,999, all under a day.
    ages.emplace_back(n < MAILBOX - SPAN ? 40 * 86400 : 86400 - n);
  }
  server.seed_maildir(DOVE_USER, messages, ages);
  (void)server.flags(DOVE_USER);  // indexed once, before either side is timed
  const auto base = dir / "dove-base.db";
  seed_dove_database(base, server.port());
  const auto trust = net::mail_trust_for(ca.root());
  // Captures `trust` by reference, so the factory has to be reset before this function returns.
  tracking::set_reply_transport_factory([&trust](const models::SenderAccount& a) {
    mail::SmtpSenderOptions options;
    options.trust = trust;
    return std::make_unique<mail::SmtpSender>(mail::account_view(a), false,
                                              [](const std::string&) { return std::string(DOVE_PASSWORD); }, options);
  });
  for (int round = 0; round < DOVE_ROUNDS; ++round) {
    const auto copy = dir / "dove-cycle.db";
    std::filesystem::copy_file(base, copy, std::filesystem::copy_options::overwrite_existing);
    // A cycle leaves a mark behind, which is read back below. If it stayed, the next round would
    // start from that mark instead of the oldest send and examine far less than the first.
    std::filesystem::remove(tracking::reply_marks_path());
    auto engine = std::make_shared<db::Engine>(copy);
    db::set_engine_for_testing(engine);
    asio::io_context loop;
    Clock::duration took{};
    std::int64_t events = 0;
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          const auto start = Clock::now();
          auto cycle = tracking::poll_all_accounts(core::now_utc());
          const tracking::CycleCounts counts = co_await std::move(cycle);
          took = Clock::now() - start;
          for (const auto& [id, n] : counts) events += n;
        },
        asio::detached);
    loop.run();
    db::set_engine_for_testing(nullptr);
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    // The negative start value marks the first round, whose time is taken whatever it is.
    if (out.ours_ms < 0 || ms < out.ours_ms) out.ours_ms = ms;
    out.events = events;
    const tracking::ReplyMarks marks = tracking::read_reply_marks(tracking::reply_marks_path());
    // `at` throws for a missing key, hence the `count` first; an account without a mark is
    // reported as UID 0.
    out.last_uid = marks.count("box-dove") ? marks.at("box-dove").last_uid : 0;
  }
  tracking::set_reply_transport_factory({});
  std::ofstream(dir / "imaplib_side.py") << IMAPLIB_SIDE;
  // The check's own search without a mark: SINCE the day before its oldest send's.
  const std::string criteria = mail::imap_since_criterion(core::now_utc() - std::chrono::hours(72 + 24));
  const std::string command = "'" + vokmar::testing::python3() + "' '" + (dir / "imaplib_side.py").string() + "' " +
                              std::to_string(server.port()) + " '" + ca.root().string() + "' '" + DOVE_USER + "' '" +
                              DOVE_PASSWORD + "' '" + criteria + "' " + std::to_string(DOVE_ROUNDS);
  const std::map<std::string, double> figures = bench_support::command_figures(command);
  if (auto f = figures.find("imaplib_ms"); f != figures.end()) out.imaplib_ms = f->second;
  if (auto f = figures.find("imaplib_headers"); f != figures.end()) out.imaplib_headers = f->second;
  return out;
}

// Drops every log line, so that neither writing nor printing logs counts in the timed cycles.
struct Quiet : core::log::Sink {
  void write(std::string_view, core::log::Event) override {}
};

}  // namespace

int main() {
  core::log::set_sink(std::make_shared<Quiet>());
  std::random_device rd;
  // The random suffix keeps runs started side by side out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("vokmar-reply-bench-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  // Has to come before the Dovecot rounds: they delete the marks file, and without this override
  // that would be the one under the normal data root.
  paths::override_data_root_for_testing(dir);  // the marks file of the cycles
  const auto base = dir / "base.db";
  seed(base);
  const std::vector<ReplyDetected> replies = answers();

  // The huge start value lets the first round replace it, so the event count printed later belongs
  // to a real round.
  Round best{1e18, 0, 0, 0};
  double worst_stall = 0, worst_idle = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const Round r = run_cycle(base, dir / "cycle.db", replies);
    if (r.cycle_ms < best.cycle_ms) best = r;
    // The stalls are the worst of all rounds, not those of the fastest one, so a single long stall
    // is not hidden by the choice of the best time. The idle figure is gathered the same way to
    // keep the two comparable.
    worst_stall = std::max(worst_stall, r.loop_stall_ms);
    worst_idle = std::max(worst_idle, r.idle_stall_ms);
  }
  const double python_ms = run_python_side(dir, base, replies);
  std::printf("one cycle of 100 answers over %d send records: %.3f ms (%lld events)\n", SENDS, best.cycle_ms,
              static_cast<long long>(best.events));
  // Also keeps the -1 of a skipped side out of the ratio.
  if (python_ms > 0)
    std::printf("python3 sqlite3, same statements: %.3f ms; ratio %.2f (goal within 1.5x: %s)\n", python_ms,
                best.cycle_ms / python_ms, best.cycle_ms <= 1.5 * python_ms ? "goal met" : "GOAL MISSED");
  else
    std::printf("python3 side skipped (no interpreter)\n");
  // The limit moves with the machine: with an idle stall of 1.2 ms the cycle's loop may stall up
  // to 2.4 ms.
  std::printf("loop's longest stall %.3f ms, idle loop beside it %.3f ms (%s)\n", worst_stall, worst_idle,
              worst_stall <= 2 * worst_idle ? "goal met" : "GOAL MISSED");

  const DoveFigures dove = dovecot_cycle_beside_imaplib(dir);
  std::printf("one cycle over a Dovecot INBOX of %d messages, %d in the span: %.3f ms (%lld events, mark at UID %lld)\n",
              MAILBOX, SPAN, dove.ours_ms, static_cast<long long>(dove.events), static_cast<long long>(dove.last_uid));
  if (dove.imaplib_ms > 0)
    std::printf("python3 imaplib, same search, %.0f headers fetched: %.3f ms; ratio %.2f (goal no slower: %s)\n",
                dove.imaplib_headers, dove.imaplib_ms, dove.ours_ms / dove.imaplib_ms,
                dove.ours_ms <= dove.imaplib_ms ? "goal met" : "GOAL MISSED");
  else
    std::printf("python3 imaplib side skipped (no interpreter)\n");
  // With an error code `remove_all` reports a failure instead of throwing, so leftover files do
  // not turn a finished run into a failed one. The exit status is 0 for missed goals too; they
  // show only in the printed text.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
