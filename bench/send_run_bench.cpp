// A campaign send run of 10,000 approved drafts (VOKMAR_BENCH_SEND_DRAFTS) to 10,000 distinct
// recipients through a local aiosmtpd with AUTH over STARTTLS, pacing 0 and the window always
// open, started through the launcher on an event loop of its own (as the send API does), with a
// 1 ms ticker on that loop and one on an idle loop beside it. Before the run, GET
// /api/campaigns/{id}/send/queue on the application's router (session gate, admin session warm,
// one keep-alive connection) with the 10,000 drafts approved.
// The floors, measured in the same run:
//   - python3's smtplib sending the same 10,000 messages (the bytes the server stored, envelope
//     from its X-Envelope line) to the same server, one connection, STARTTLS and login per
//     message, as our transport does;
//   - python3's sqlite3 making two committed single-row writes per message (the attempt's row
//     inserted, then rewritten as sent) on a copy of the database taken before the run;
//   - python3's sqlite3 running the queue route's statements on the same file.
// Goals: our time per message within 1.3x the sum of the two send floors; the loop's longest stall
// within 2x the idle loop's; the queue answer within 2x python's statements (medians). Last, the
// hold check of one draft when every prospect already has a send record (time per check).
// The Python side runs /usr/bin/python3 or VOKMAR_TEST_PYTHON.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "bench/support/python_figures.h"
#include "bench/support/research_fakes.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/access/session_gate.h"
#include "vokmar/account/session_verifier.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/broadcaster.h"
#include "vokmar/http/middlewares.h"
#include "vokmar/models/all.h"
#include "vokmar/net/mail_connection.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"
#include "vokmar/sending/outcome_records.h"
#include "vokmar/sending/routes.h"
#include "vokmar/sending/send_runner.h"
#include "vokmar/sending/smtp_adapter.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace vokmar;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "mario";
constexpr const char* kPassword = "Giusta-Password-1";
constexpr const char* kCampaign = "c-bench";
constexpr int kQueueRounds = 15;

int drafts_wanted() {
  const char* env = std::getenv("VOKMAR_BENCH_SEND_DRAFTS");
  return env && *env ? std::max(1, std::atoi(env)) : 10000;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The run's log lines are formatted as always and then dropped, as a pipe nobody reads would.
struct Discard : core::log::Output {
  void write_line(std::string_view) override {}
};

// Runs a python3 script; its output lines "key value" as figures.
std::map<std::string, double> run_python(const fs::path& script, const std::vector<std::string>& args) {
  std::string command = "'" + testing::python3() + "' '" + script.string() + "'";
  for (const auto& a : args) command += " '" + a + "'";
  return bench_support::command_figures(command);
}

double figure(const std::map<std::string, double>& f, const std::string& key) {
  const auto it = f.find(key);
  return it == f.end() ? 0 : it->second;
}

constexpr const char* SMTPLIB_SIDE = R"PY(
import glob, os, smtplib, ssl, sys, time
port, root, maildir, first, n = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
mails = []
for k in range(first, first + n):
    raw = open(os.path.join(maildir, '%d.eml' % k), 'rb').read()
    head, data = raw.split(b'\r\n', 1)
    fields = dict(x.split('=', 1) for x in head.decode().split(': ', 1)[1].split(' ') if '=' in x)
    mails.append((fields['from'], fields['to'].split(','), data))
ctx = ssl.create_default_context(cafile=root)
w0, c0 = time.perf_counter(), time.process_time()
failed = 0
for sender, rcpts, data in mails:
    try:
        s = smtplib.SMTP('127.0.0.1', port, timeout=30)
        s.starttls(context=ctx); s.login(%USER%, %PASSWORD%)
        s.sendmail(sender, rcpts, data); s.quit()
    except Exception as e:
        failed += 1
        if failed == 1: print('first failure: %r' % e, file=sys.stderr)
print('wall_s %f' % (time.perf_counter() - w0))
print('cpu_s %f' % (time.process_time() - c0))
print('failed %d' % failed)
)PY";

constexpr const char* SQLITE_WRITES_SIDE = R"PY(
import sqlite3, sys, time, uuid, datetime
path, account, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
con = sqlite3.connect(path, isolation_level=None, timeout=30)
con.execute("PRAGMA cache_size = -65536")
drafts = con.execute("SELECT id, prospect_id FROM draft WHERE campaign_id = ? AND review_status = 'approved' LIMIT ?",
                     (sys.argv[4], n)).fetchall()
def now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None).strftime("%Y-%m-%d %H:%M:%S.%f")
w0, c0 = time.perf_counter(), time.process_time()
for draft_id, prospect_id in drafts:
    rid = str(uuid.uuid4())
    con.execute("BEGIN IMMEDIATE")
    con.execute("INSERT INTO send_record (id, prospect_id, draft_id, sent_at, message_id, sender_account_id, "
                "tracking_id, status, error_code, error_message) VALUES (?, ?, ?, ?, ?, ?, ?, 'failed', NULL, ?)",
                (rid, prospect_id, draft_id, now(), '<%s@vendite.example>' % rid, account, str(uuid.uuid4()),
                 "Esito dell'invio non noto: il server potrebbe averlo accettato."))
    con.execute("COMMIT")
    con.execute("BEGIN IMMEDIATE")
    con.execute("UPDATE send_record SET status = 'sent', error_message = NULL, provider_response = ?, sent_at = ? "
                "WHERE id = ?", ('250 OK stored', now(), rid))
    con.execute("COMMIT")
print('wall_s %f' % (time.perf_counter() - w0))
print('cpu_s %f' % (time.process_time() - c0))
print('messages %d' % len(drafts))
)PY";

constexpr const char* QUEUE_SIDE = R"PY(
import sqlite3, sys, time, datetime
path, cid, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
con = sqlite3.connect(path, isolation_level=None, timeout=30)
con.execute("PRAGMA cache_size = -65536")
def once():
    con.execute("BEGIN")
    camp = con.execute("SELECT * FROM campaign WHERE id = ?", (cid,)).fetchone()
    cur = con.execute("SELECT * FROM draft WHERE campaign_id = ? AND review_status = ?", (cid, 'approved'))
    pcol = [d[0] for d in cur.description].index('prospect_id')
    drafts = cur.fetchall()
    links = con.execute("SELECT * FROM campaign_prospect WHERE campaign_id = ?", (cid,)).fetchall()
    ids = sorted(set(d[pcol] for d in drafts))
    prospects = []
    for i in range(0, len(ids), 500):
        chunk = ids[i:i + 500]
        prospects += con.execute("SELECT * FROM prospect WHERE id IN (%s)" % ",".join("?" * len(chunk)), chunk).fetchall()
    con.execute("COMMIT")
    account = camp[[d[0] for d in con.execute("SELECT * FROM campaign LIMIT 0").description].index('sender_account_id')]
    since = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=24)).strftime("%Y-%m-%d %H:%M:%S")
    con.execute("SELECT count(*) FROM send_record WHERE sender_account_id = ? AND status = ? AND sent_at >= ?",
                (account, 'sent', since)).fetchone()
    con.execute("SELECT daily_cap_override FROM sender_account WHERE id = ? LIMIT 1", (account,)).fetchone()
    con.execute("SELECT * FROM send_run WHERE campaign_id = ? AND status = ? ORDER BY started_at DESC, rowid DESC "
                "LIMIT 1", (cid, 'interrupted')).fetchone()
    return len(drafts), len(prospects)
once()
times = []
for _ in range(rounds):
    t0 = time.perf_counter()
    counts = once()
    times.append((time.perf_counter() - t0) * 1000)
times.sort()
print('median_ms %f' % times[len(times) // 2])
print('drafts %d' % counts[0])
print('prospects %d' % counts[1])
)PY";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The mailbox's transport, timed: what the run spends inside the transport's send (connection,
// TLS, login, the message, the relay's answer) against the rest of the loop's work per message.
class TimedSender : public core::mail::BaseSender {
 public:
  TimedSender(std::unique_ptr<core::mail::BaseSender> inner, std::shared_ptr<std::atomic<std::int64_t>> ns)
      : BaseSender(inner->account, inner->mock), inner_(std::move(inner)), ns_(std::move(ns)) {}
  asio::awaitable<core::mail::TestConnectionResult> test_connection() override {
    return inner_->test_connection();
  }
  asio::awaitable<core::mail::SendResult> send(core::mail::SendRequest request) override {
    const auto t0 = Clock::now();
    auto sending = inner_->send(std::move(request));  // named: see send_runner.cpp
    core::mail::SendResult result = co_await std::move(sending);
    *ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    co_return result;
  }
  asio::awaitable<core::mail::ReplyCheck> check_replies(core::mail::ReplyCheckStart start) override {
    return inner_->check_replies(start);
  }

 private:
  std::unique_ptr<core::mail::BaseSender> inner_;
  std::shared_ptr<std::atomic<std::int64_t>> ns_;
};

struct Setup {
  testing::TempDir dir{"send-run-bench"};
  testing::TestCa ca{dir.path() / "ca"};
  std::uint16_t smtp_port = testing::free_port();
  std::unique_ptr<testing::ChildProcess> smtp;
  testing::FakeAccountService service;
  testing::TempDatabase db{true, std::chrono::milliseconds(5000)};
  testing::TempDataRoot root{"send-run-bench"};
  fs::path token = db.dir() / "session_tokens.json";
  http::Application app;
  std::unique_ptr<testing::RunningServer> server;
  std::string account_id;
  int drafts = drafts_wanted();

  Setup() {
    core::log::set_output(std::make_shared<Discard>());
    for (const auto& [name, value] :
         std::map<std::string, std::string>{{"SEND_MIN_INTERVAL_SECONDS", "0"},
                                            {"SEND_JITTER_SECONDS", "0"},
                                            {"SEND_DAYS", "0,1,2,3,4,5,6"},
                                            {"SEND_WINDOW_START", "00:00"},
                                            {"SEND_WINDOW_END", "23:59"},
                                            {"SEND_DAILY_CAP", "1000000"},
                                            {"TRACKING_BASE_URL", "https://t.example/"}})
      ::setenv(name.c_str(), value.c_str(), 1);
    clear_settings_cache();
    security::get_key_provider().install(std::string(32, 'K'), "dek-bench", 1);
    smtp = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{testing::python3(), (testing::support_dir() / "smtp_server.py").string(),
                                 std::to_string(smtp_port), maildir().string(), "--auth",
                                 std::string(kUser) + ":" + kPassword, "--starttls", ca.good().chain.string(),
                                 ca.good().key.string()},
        dir.path() / "smtp.log", "listening");
    seed();
    serve();
  }

  fs::path maildir() const { return dir.path() / "mail"; }
  std::size_t stored() const {
    std::size_t n = 0;
    while (fs::exists(maildir() / (std::to_string(n + 1) + ".eml"))) ++n;
    return n;
  }

  void seed() {
    db::session_scope([&](db::Session& s) {
      models::SenderAccount a;
      a.owner_user_id = "op-1";
      a.mailbox_email = "mario@vendite.example";
      a.display_name = "Mario Rossi";
      a.smtp_host = "127.0.0.1";
      a.smtp_port = smtp_port;
      a.smtp_use_tls = true;
      a.smtp_use_ssl = false;
      a.smtp_username = kUser;
      a.smtp_password_encrypted = security::encrypt_secret(kPassword);
      s.insert(a);
      account_id = a.id;
      s.insert(models::Campaign{.id = kCampaign,
                                .name = "Fiera",
                                .description = "offerta",
                                .event_reference = "Fiera 2030",
                                .signature_block = "Mario Rossi\nVendite S.r.l.",
                                .opt_out_text = "Rispondi STOP per non ricevere altro.",
                                .sender_account_id = account_id,
                                .created_by_user_id = "op-1"});
      std::string body = "Buongiorno,\n\n";
      for (int i = 0; i < 12; ++i)
        body +=
            "Abbiamo letto del vostro ultimo progetto e crediamo di poter aiutare il team a ridurre i "
            "tempi.\n";
      body += "\nCordiali saluti";
      const auto now = core::now_utc();
      for (int i = 0; i < drafts; ++i) {
        const std::string pid = "p" + std::to_string(i);
        s.insert(models::Prospect{.id = pid,
                                  .campaign_id = kCampaign,
                                  .full_name = "Anna Bianchi " + std::to_string(i),
                                  .email = "cliente-" + std::to_string(i) + "@cliente.example",
                                  .company_name = "Ditta " + std::to_string(i),
                                  .category = "cliente"});
        s.insert(
            models::CampaignProspect{.campaign_id = kCampaign, .prospect_id = pid, .status = "approved"});
        models::Draft d;
        d.id = "d" + std::to_string(i);
        d.prospect_id = pid;
        d.campaign_id = kCampaign;
        d.subject = "Una proposta per Ditta " + std::to_string(i);
        d.body = body;
        d.review_status = "approved";
        d.reviewed_at = core::utc_datetime(now - std::chrono::minutes(10));
        d.created_at = core::utc_datetime(now - std::chrono::minutes(20) + std::chrono::milliseconds(i));
        s.insert(d);
      }
    });
  }

  void serve() {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    json::object claims = testing::test_claims(now + 7200, now);
    claims["zarn_account_id"] = "acct-1";
    claims["email"] = "acct-1@example.com";
    claims["role"] = "admin";
    std::ofstream(token) << json::serialize(
        json::object{{"access_token", service.signing_key().token(claims)},
                     {"refresh_token", "rt"},
                     {"organization_name", "A"}});
    account::reset_verifier_for_testing(
        account::VerifierOptions{.token_path = [this] { return token; },
                                 .base_url = [this] { return service.base_url(); },
                                 .jwks_ttl = [] { return std::chrono::seconds(7200); },
                                 .backend = {},
                                 .jwks_client = {}});
    account::get_verifier().verify();
    app.mount(sending::router(), "/api/campaigns", "send");
    app.add_middleware(access::session_gate_middleware());
    app.add_middleware(http::loopback_guard_middleware(app, {}));
    app.add_middleware(http::cors_middleware({}));
    app.add_middleware(http::cache_control_middleware());
    app.freeze();
    server = std::make_unique<testing::RunningServer>(app);
    app.set_port(server->port());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// The longest stall of a 1 ms ticker on a loop of its own that does nothing else, until `stop`.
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

// GET /send/queue with every draft approved, beside python3 running the route's statements.
void BM_SendQueue(benchmark::State& state) {
  Setup& s = setup();
  const unsigned short port = s.server->port();
  const std::string target = std::string("/api/campaigns/") + kCampaign + "/send/queue";
  std::vector<double> ours;
  std::size_t bytes = 0;
  std::int64_t pending = 0;
  for (auto _ : state) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    socket.set_option(tcp::no_delay(true));
    beast::flat_buffer buffer;
    beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
    req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
    req.keep_alive(true);
    for (int round = 0; round <= kQueueRounds; ++round) {
      const auto t0 = Clock::now();
      beast::http::write(socket, req);
      beast::http::response<beast::http::string_body> res;
      beast::http::read(socket, buffer, res);
      const double took = ms(Clock::now() - t0);
      if (res.result_int() != 200) {
        state.SkipWithError(("status " + std::to_string(res.result_int()) + ": " + res.body()).c_str());
        return;
      }
      if (round == 0) {  // warms the page cache, as python's first round does
        pending = json::parse(res.body()).at("approved_pending").as_int64();
        bytes = res.body().size();
        continue;
      }
      ours.push_back(took);
    }
  }
  std::ofstream(s.dir.path() / "queue.py") << QUEUE_SIDE;
  const auto peer =
      run_python(s.dir.path() / "queue.py", {s.db.file().string(), kCampaign, std::to_string(kQueueRounds)});
  const double our_ms = median(ours);
  const double py_ms = figure(peer, "median_ms");
  state.counters["ms"] = our_ms;
  state.counters["py_ms"] = py_ms;
  state.counters["ratio"] = py_ms > 0 ? our_ms / py_ms : 0;
  state.counters["approved_pending"] = static_cast<double>(pending);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  std::printf(
      "\nGET /send/queue, %lld approved drafts: median %.2f ms; python3 sqlite3 running its statements "
      "(%.0f drafts, %.0f prospects read): %.2f ms; ratio %.2f (%s, goal at most 2)\n",
      static_cast<long long>(pending), our_ms, figure(peer, "drafts"), figure(peer, "prospects"), py_ms,
      py_ms > 0 ? our_ms / py_ms : 0, py_ms > 0 && our_ms <= 2 * py_ms ? "goal met" : "GOAL MISSED");
}
BENCHMARK(BM_SendQueue)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The run, then the two floors.
void BM_SendRun(benchmark::State& state) {
  Setup& s = setup();
  const fs::path copy = s.db.dir() / "peer.db";
  fs::copy_file(s.db.file(), copy, fs::copy_options::overwrite_existing);
  const std::size_t first_stored = s.stored() + 1;

  double wall = 0, cpu = 0, loop_stall = 0, idle_stall = 0;
  auto in_transport = std::make_shared<std::atomic<std::int64_t>>(0);
  sending::SendStats stats;
  for (auto _ : state) {
    asio::io_context loop;
    auto work = asio::make_work_guard(loop);
    http::install_broadcaster(std::make_shared<http::EventBroadcaster>(loop.get_executor()));
    std::thread loop_thread([&] { loop.run(); });
    auto ticking = std::make_shared<std::atomic<bool>>(true);
    auto worst = std::make_shared<Clock::duration>();
    std::atomic<bool> done{false};
    auto idle = std::async(std::launch::async, [&] { return idle_loop_stall(done); });
    asio::co_spawn(
        loop,
        [ticking, worst]() -> asio::awaitable<void> {
          std::function<bool()> going = [ticking] { return ticking->load(); };
          co_await bench::tick_stalls(*worst, going);
        },
        asio::detached);
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    std::promise<std::shared_ptr<sending::SendRunState>> started;
    asio::post(loop, [&] {
      sending::SendRunParams p;
      p.campaign_id = kCampaign;
      p.actor_user_id = "op-1";
      p.total = s.drafts;
      // The mailbox's SMTP transport with its default time-outs, trusting the test CA.
      p.hooks.make_transport = [trust = net::mail_trust_for(s.ca.root()), in_transport](
                                   const models::SenderAccount& a, bool mock) {
        return std::unique_ptr<core::mail::BaseSender>(std::make_unique<TimedSender>(
            std::make_unique<sending::SmtpSender>(a, mock, mail::SmtpSenderOptions{.trust = trust}),
            in_transport));
      };
      started.set_value(sending::start_send_run(loop.get_executor(), std::move(p)));
    });
    const auto run = started.get_future().get();
    while (!run->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    wall = std::chrono::duration<double>(Clock::now() - t0).count();
    cpu = cpu_seconds() - cpu0;
    done = true;
    *ticking = false;
    idle_stall = ms(idle.get());
    std::promise<Clock::duration> read;
    asio::post(loop, [&] { read.set_value(*worst); });
    loop_stall = ms(read.get_future().get());
    const json::object progress = run->progress_stats();
    stats.sent = progress.at("sent").as_int64();
    stats.failed = progress.at("failed").as_int64();
    work.reset();
    loop.stop();
    loop_thread.join();
    http::install_broadcaster(nullptr);
  }
  const std::size_t stored = s.stored() - first_stored + 1;
  if (stats.failed > 0) {
    const auto row = db::read_scope([](db::Session& x) {
      return x.first<models::SendRecord>("WHERE status = 'failed' ORDER BY rowid LIMIT 1");
    });
    if (row)
      std::printf("\nfirst failure: [%s] %s\n", row->error_code.value_or("").c_str(),
                  row->error_message.value_or("").c_str());
  }

  const fs::path side = s.dir.path();
  std::ofstream(side / "smtp_floor.py")
      << replace_all(replace_all(SMTPLIB_SIDE, "%USER%", "'" + std::string(kUser) + "'"), "%PASSWORD%",
                     "'" + std::string(kPassword) + "'");
  std::ofstream(side / "writes.py") << SQLITE_WRITES_SIDE;
  const auto smtp_floor = run_python(side / "smtp_floor.py",
                                     {std::to_string(s.smtp_port), s.ca.root().string(), s.maildir().string(),
                                      std::to_string(first_stored), std::to_string(stored)});
  const auto db_floor =
      run_python(side / "writes.py", {copy.string(), s.account_id, std::to_string(s.drafts), kCampaign});

  const double n = static_cast<double>(std::max<std::int64_t>(1, stats.sent));
  const double ours_ms = wall * 1000 / n;
  const double smtp_ms = figure(smtp_floor, "wall_s") * 1000 / std::max(1.0, static_cast<double>(stored));
  const double db_ms = figure(db_floor, "wall_s") * 1000 / std::max(1.0, figure(db_floor, "messages"));
  const double floor_ms = smtp_ms + db_ms;
  state.counters["sent"] = static_cast<double>(stats.sent);
  state.counters["failed"] = static_cast<double>(stats.failed);
  state.counters["stored"] = static_cast<double>(stored);
  state.counters["ms_per_msg"] = ours_ms;
  state.counters["cpu_ms_per_msg"] = cpu * 1000 / n;
  state.counters["smtplib_ms_per_msg"] = smtp_ms;
  state.counters["smtplib_cpu_ms_per_msg"] =
      figure(smtp_floor, "cpu_s") * 1000 / std::max(1.0, static_cast<double>(stored));
  state.counters["sqlite_ms_per_msg"] = db_ms;
  state.counters["ratio_to_floor"] = floor_ms > 0 ? ours_ms / floor_ms : 0;
  const double transport_ms = static_cast<double>(in_transport->load()) / 1e6 / n;
  state.counters["transport_ms_per_msg"] = transport_ms;
  state.counters["loop_stall_ms"] = loop_stall;
  state.counters["idle_loop_stall_ms"] = idle_stall;
  std::printf(
      "\nsend run: %lld sent, %lld failed, %zu stored in %.1f s: %.3f ms per message (our CPU %.3f ms)\n",
      static_cast<long long>(stats.sent), static_cast<long long>(stats.failed), stored, wall, ours_ms,
      cpu * 1000 / n);
  std::printf(
      "floors: python3 smtplib %.3f ms per message (%.0f failed, its CPU %.3f ms) + python3 sqlite3 two "
      "committed writes %.3f ms = %.3f ms; ratio %.2f (%s, goal at most 1.3)\n",
      smtp_ms, figure(smtp_floor, "failed"), state.counters["smtplib_cpu_ms_per_msg"].value, db_ms, floor_ms,
      floor_ms > 0 ? ours_ms / floor_ms : 0,
      floor_ms > 0 && ours_ms <= 1.3 * floor_ms ? "goal met" : "GOAL MISSED");
  std::printf(
      "of our time per message: %.3f ms in the transport's send, %.3f ms the loop's own work (gate, reads, "
      "assembly, the write-ahead and success units)\n",
      transport_ms, ours_ms - transport_ms);
  std::printf("loop's longest stall %.3f ms, idle loop beside it %.3f ms (%s, goal within 2x)\n", loop_stall,
              idle_stall, loop_stall <= 2 * idle_stall ? "goal met" : "GOAL MISSED");
}
BENCHMARK(BM_SendRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hold check of one draft (read at its turn and again in the write-ahead unit) when every
// prospect of the campaign already has a send record, as on a resume: time per check. After the
// run each prospect has its "sent" row; alone, a definite failure is written for each first.
void BM_SendHoldCheck(benchmark::State& state) {
  Setup& s = setup();
  db::session_scope([&](db::Session& x) {
    if (x.count<models::SendRecord>() > 0) return;
    for (int i = 0; i < s.drafts; ++i) {
      models::SendRecord r =
          sending::write_ahead_row("d" + std::to_string(i), "p" + std::to_string(i), s.account_id,
                                   models::new_uuid(), "<" + std::to_string(i) + "@x>");
      sending::mark_failed(r, std::string("AUTH_FAILED"), "no");
      x.insert(r);
    }
  });
  const auto reviewed = core::utc_datetime(core::now_utc() - std::chrono::hours(1));
  int i = 0;
  for (auto _ : state) {
    const std::string prospect = "p" + std::to_string(i++ % s.drafts);
    const auto hold =
        db::read_scope([&](db::Session& x) { return sending::send_hold(x, kCampaign, prospect, reviewed); });
    benchmark::DoNotOptimize(hold);
  }
}
BENCHMARK(BM_SendHoldCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
