// The mail client's history folders through the mail router on the server in this process (one
// keep-alive connection): the sent folder of one mailbox with 100,000 send records (400,000 more
// of four other mailboxes) at offsets 0 and 90,000 and with the search "rossi", beside python3's
// sqlite3 running the same count and page statements on the same file in the same run (goal: at
// most 1.3x its time); the replies search over its 2,000-row window (1.5 KB of metadata each)
// beside python3 running the same statement and the same scan with its json module (goal: at
// most 0.5x); and the longest stall of a 1 ms ticker on the server's loop meanwhile (goal: none
// over 5 ms), beside that of a loop with nothing to do in a thread of its own, the most of a stall
// the server loop's thread spent running (its own work, not the machine's holding it up), and the
// CPU time the hypervisor took meanwhile. At the end the query plans.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "bench/support/stall_log.h"
#include "tests/support/child_process.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/access/caller.h"
#include "vokmar/db/engine.h"
#include "vokmar/mail_client/history_folders.h"
#include "vokmar/mail_client/routes.h"
#include "vokmar/models/all.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;
using namespace vokmar;

// Each mailbox gets this many records, the measured one and the others alike, so the table holds 5
// x 100,000. Every 25th is "failed", which leaves 96,000 "sent" rows in mb-0; an offset of 90,000
// therefore still lands on a full page. Lowering this below about 94,000 would empty that page.
constexpr int TARGET_RECORDS = 100000;
// The loops that use this run from 0 to it inclusive, so 4 makes five accounts, mb-0 to mb-4.
// Index 0 is the measured mailbox.
constexpr int OTHER_MAILBOXES = 4;
// Records pick their prospect by i % PROSPECTS, so each prospect has 10 records per mailbox. One
// prospect in 40 is a Rossi: 250 people and 2,500 records of mb-0, of which 500 are "failed". The
// sent search for "rossi" thus finds 2,000 rows.
constexpr int PROSPECTS = 10000;
// Must stay above the 2,000-row window, so that the LIMIT really cuts (here the 500 oldest events
// fall out), and at most TARGET_RECORDS, since event i joins to send record i of mb-0 by tracking
// id and an event without a record would drop out of the join.
constexpr int REPLIES = 2500;

// The statements of the history folders, run and timed by python3 (seconds per call, best of 3
// rounds of 20), or their query plans printed.
// The replies folder's statement, as the folder runs it.
constexpr db::Sql REPLIES_STATEMENT =
    "SELECT e.id, e.timestamp, e.event_metadata, s.message_id, p.id, p.email, p.full_name, c.id, c.name "
    "FROM tracking_event e JOIN send_record s ON s.tracking_id = e.tracking_id "
    "LEFT JOIN draft d ON d.id = s.draft_id LEFT JOIN prospect p ON p.id = e.prospect_id "
    "LEFT JOIN campaign c ON c.id = d.campaign_id "
    "WHERE s.sender_account_id = ? AND e.event_type IN (?, ?) AND e.event_metadata LIKE ? "
    "ORDER BY e.timestamp DESC, e.id DESC LIMIT ? OFFSET ?";

// Arguments in order: database file, mode, account, search word ("-" for none), offset. Count and
// page run inside an explicit BEGIN and COMMIT, so both read one snapshot. The modes "sent" and
// "replies" print one number, "replies_scan" prints two (whole scan, then statement alone) and
// "plan" prints text, so each caller must parse what its mode prints. The raw literal hands '\\'
// to python unchanged, which turns it into the single backslash that ESCAPE accepts.
constexpr const char* PY = R"PY(
import json, sqlite3, sys, time
db, mode, account, arg, off = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
con = sqlite3.connect(db)
SEL = ("SELECT s.id, s.sent_at, s.message_id, d.id, d.subject, d.body, d.body_html, p.id, p.email, "
       "p.full_name, c.id, c.name FROM send_record s LEFT JOIN draft d ON d.id = s.draft_id "
       "LEFT JOIN prospect p ON p.id = s.prospect_id LEFT JOIN campaign c ON c.id = d.campaign_id ")
CNT = "SELECT count(*) FROM send_record s LEFT JOIN draft d ON d.id = s.draft_id LEFT JOIN prospect p ON p.id = s.prospect_id "
WHERE = "WHERE s.sender_account_id = ? AND s.status = ? "
SEARCH = ("AND (lower(d.subject) LIKE ? ESCAPE '\\' OR lower(p.email) LIKE ? ESCAPE '\\' "
          "OR lower(p.full_name) LIKE ? ESCAPE '\\') ")
PAGE = "ORDER BY s.sent_at DESC, s.id DESC LIMIT ? OFFSET ?"
RSEL = ("SELECT e.id, e.timestamp, e.event_metadata, s.message_id, p.id, p.email, p.full_name, c.id, c.name "
        "FROM tracking_event e JOIN send_record s ON s.tracking_id = e.tracking_id "
        "LEFT JOIN draft d ON d.id = s.draft_id LEFT JOIN prospect p ON p.id = e.prospect_id "
        "LEFT JOIN campaign c ON c.id = d.campaign_id "
        "WHERE s.sender_account_id = ? AND e.event_type IN (?, ?) AND e.event_metadata LIKE ? "
        "ORDER BY e.timestamp DESC, e.id DESC LIMIT ? OFFSET ?")
def sent():
    con.execute("BEGIN")
    if arg == "-":
        con.execute(CNT + WHERE, (account, "sent")).fetchone()
        con.execute(SEL + WHERE + PAGE, (account, "sent", 50, off)).fetchall()
    else:
        pat = "%" + arg + "%"
        con.execute(CNT + WHERE + SEARCH, (account, "sent", pat, pat, pat)).fetchone()
        con.execute(SEL + WHERE + SEARCH + PAGE, (account, "sent", pat, pat, pat, 50, off)).fetchall()
    con.execute("COMMIT")
def replies_statement():
    con.execute("BEGIN")
    rows = con.execute(RSEL, (account, "replied", "auto_replied", "{%", 2000, 0)).fetchall()
    con.execute("COMMIT")
    return rows
def replies():
    rows = replies_statement()
    items = []
    for r in rows:
        try:
            m = json.loads(r[2].strip())
        except ValueError:
            continue
        if not isinstance(m, dict):
            continue
        t = lambda k: m.get(k) if isinstance(m.get(k), str) else ""
        d = {"uid": r[0], "subject": t("reply_subject"), "from_email": t("from_email") or (r[5] or ""),
             "date": t("received_at"), "snippet": " ".join(t("body_preview").split())[:140]}
        hay = [d["subject"], d["from_email"]] + ([r[6], r[5]] if r[4] else [])
        if any(arg in h.lower() for h in hay):
            items.append(d)
    items[off:off + 50]
if mode == "plan":
    pat = "%rossi%"
    for name, sql, params in [("sent count", CNT + WHERE, (account, "sent")),
                              ("sent page", SEL + WHERE + PAGE, (account, "sent", 50, off)),
                              ("sent search count", CNT + WHERE + SEARCH, (account, "sent", pat, pat, pat)),
                              ("replies window", RSEL, (account, "replied", "auto_replied", "{%", 2000, 0))]:
        print(name + ": " + " | ".join(r[3] for r in con.execute("EXPLAIN QUERY PLAN " + sql, params)))
    sys.exit(0)
if mode == "replies_scan":
    whole = statement = 1e9
    for _ in range(40):
        t = time.perf_counter(); replies(); whole = min(whole, time.perf_counter() - t)
        t = time.perf_counter(); replies_statement(); statement = min(statement, time.perf_counter() - t)
    print(whole, statement)
    sys.exit(0)
f = {"sent": sent, "replies": replies}[mode]
best = 1e9
for _ in range(3):
    t = time.perf_counter()
    for _ in range(20): f()
    best = min(best, (time.perf_counter() - t) / 20)
print(best)
)PY";

// Index 0 must give "mb-0": that id is also written out in the campaign, the python command line,
// the request targets and the replies scan.
std::string account_id(int i) { return "mb-" + std::to_string(i); }

// Everything the benchmarks share: the seeded database, the python script beside it, the server in
// this process and the two tickers. Members are initialised in the order declared, and `script`
// asks `db` for its directory, so `db` has to come first.
struct Setup {
  testing::TempDatabase db;
  fs::path script = db.dir() / "history_queries.py";
  http::Application app;
  std::unique_ptr<testing::RunningServer> server;
  // One log for the server's loop and one for the idle loop. Both run from the end of the
  // constructor, and nothing here resets them between benchmarks, so a worst value read after a
  // later benchmark can come from an earlier one.
  bench::StallLog loop_stalls, idle_stalls;
  double steal_at_start = bench::steal_ms();
  // Read by both tickers on their own threads and cleared from the main thread, hence atomic.
  // Clearing it is what lets the tickers end.
  std::atomic<bool> ticking{true};
  // A loop of its own with nothing to do but tick: the stalls the machine causes by itself.
  boost::asio::io_context idle_loop;
  std::thread idle_thread;

  // The order matters: the rows are inserted first, then the router is mounted and the application
  // frozen, then the server starts, and the tickers come last, so that the seeding does not show
  // up as a stall.
  Setup() {
    // A fixed start instant gives the same timestamps, and so the same sort order, on each run.
    // The result is dereferenced unchecked, so the literal must stay one that parses.
    const auto start = *core::parse_stored_instant("2024-01-01 00:00:00.000000");
    db::session_scope([&](db::Session& s) {
      for (int m = 0; m <= OTHER_MAILBOXES; ++m) {
        models::SenderAccount a;
        a.id = account_id(m);
        a.owner_user_id = "op-1";
        a.mailbox_email = a.id + "@firm.it";
        a.display_name = "Casella " + a.id;
        s.insert(a);
      }
      s.insert(models::Campaign{.id = "camp-1", .name = std::string("Fiera"), .event_reference = std::string("e"),
                                .signature_block = std::string("s"), .opt_out_text = std::string("o"),
                                .sender_account_id = std::string("mb-0"), .created_by_user_id = std::string("op-1")});
      for (int p = 0; p < PROSPECTS; ++p)
        s.insert(models::Prospect{.id = "p-" + std::to_string(p), .campaign_id = std::string("camp-1"),
                                  .full_name = (p % 40 == 0 ? "Mario Rossi " : "Anna Bianchi ") + std::to_string(p),
                                  .email = "contatto" + std::to_string(p) + "@studio.it", .category = std::string("x")});
      // Each draft of mb-0 carries this 1,000-byte body, and the page statement selects it, so a
      // page of 50 rows moves about 50 KB of body text.
      const std::string body(1000, 'x');
      for (int m = 0; m <= OTHER_MAILBOXES; ++m) {
        for (int i = 0; i < TARGET_RECORDS; ++i) {
          const std::string n = std::to_string(m) + "-" + std::to_string(i);
          const std::string prospect = "p-" + std::to_string(i % PROSPECTS);
          // Drafts are inserted for mb-0 alone, one per record; the records of the other mailboxes
          // all name a single id. This keeps the draft table at 100,000 rows instead of 500,000.
          const std::string draft = m == 0 ? "d-" + n : "d-shared";
          if (m == 0)
            s.insert(models::Draft{.id = draft, .prospect_id = prospect, .campaign_id = std::string("camp-1"),
                                   .subject = "Proposta per lo studio " + std::to_string(i), .body = body,
                                   .body_html = ""});
          core::DateTime at = start;
          // Steps of 7 seconds with the mailbox number added interleave the mailboxes in time:
          // record 0 of mb-4 is at 4 s, record 1 of mb-0 at 7 s. As the number stays below 7, no
          // two send records share an instant.
          at.clock += std::chrono::seconds(i * 7 + m);
          // The tracking id is built as "t-<mailbox>-<index>"; the reply events below refer to
          // "t-0-<index>", so both spellings must change together.
          s.insert(models::SendRecord{.id = "r-" + n, .prospect_id = prospect, .draft_id = draft, .sent_at = at,
                                      .message_id = "<" + n + "@firm.it>", .sender_account_id = account_id(m),
                                      .tracking_id = "t-" + n, .status = i % 25 == 0 ? "failed" : "sent"});
        }
      }
      const std::string preview(1300, 'p');
      for (int i = 0; i < REPLIES; ++i) {
        const std::string n = std::to_string(i);
        core::DateTime at = start;
        at.clock += std::chrono::seconds(i * 11);
        // The metadata is JSON put together by hand, which works because digits, letters and plain
        // punctuation need no escaping. It must start with "{" to pass the statement's LIKE "{%".
        // The newest 2,000 events are i = 500 to 2,499: 67 have Rossi in the subject (i % 30), 50
        // through the prospect's name (i % 40) and 16 through both, so python's search finds 101.
        s.insert(models::TrackingEvent{
            .id = "e-" + n, .prospect_id = "p-" + std::to_string(i % PROSPECTS), .tracking_id = "t-0-" + n,
            .event_type = std::string(i % 10 == 0 ? "auto_replied" : "replied"), .timestamp = at,
            .event_metadata = "{\"reply_subject\": \"Re: Proposta " + n + (i % 30 == 0 ? " sig. Rossi" : "") +
                              "\", \"body_preview\": \"" + preview + "\", \"from_email\": \"r" + n +
                              "@studio.it\", \"received_at\": \"2024-03-01T10:00:00+01:00\"}"});
      }
    });
    // The stream is a temporary, destroyed at the end of this statement, so the script is flushed
    // and closed before python is started on it.
    std::ofstream(script) << PY;
    http::Router router = mail_client::router();
    // Puts a signed-in owner into the request context, so the requests below need no login or
    // session of their own.
    router.guard([](http::RequestContext& ctx) {
      access::Caller caller;
      caller.state = access::SessionState::signed_in;
      caller.identity.emplace();
      caller.identity->role = "owner";
      ctx.put(caller);
    });
    // The prefix and the targets built in register_all must agree; otherwise the first request of
    // a benchmark does not return 200 and the benchmark is skipped.
    app.mount(std::move(router), "/api/mail", "mail");
    app.freeze();
    server = std::make_unique<testing::RunningServer>(app);
    // The port is known once the server is up, so it can be handed to the application only here.
    app.set_port(server->port());
    // Taken again because the member's initial value dates from before the seeding, and the time
    // stolen during it would otherwise be counted.
    steal_at_start = bench::steal_ms();
    boost::asio::co_spawn(server->loop(), bench::StallLog::tick(loop_stalls, [this] { return ticking.load(); }),
                          boost::asio::detached);
    // Spawned before the thread starts: io_context::run returns as soon as it has no work, so with
    // the order reversed the idle loop could finish before its ticker was queued.
    boost::asio::co_spawn(idle_loop, bench::StallLog::tick(idle_stalls, [this] { return ticking.load(); }),
                          boost::asio::detached);
    idle_thread = std::thread([this] { idle_loop.run(); });
  }
  // Once the flag is cleared, the idle ticker ends, its loop runs out of work and run() returns,
  // which lets the join complete. Destroying a thread that is still joinable would terminate the
  // process.
  ~Setup() {
    ticking = false;
    if (idle_thread.joinable()) idle_thread.join();
  }

  // The words follow the order in which the script reads sys.argv, with the account fixed to mb-0.
  // A non-zero exit gives an empty string, which the callers turn into zero times and a ratio of
  // 0.
  std::string python(const std::string& mode, const std::string& arg, int offset) {
    const std::string cmd = "/usr/bin/python3 " + script.string() + " " + db.file().string() + " " + mode + " mb-0 " +
                            arg + " " + std::to_string(offset);
    testing::CommandResult result = testing::run_command(cmd);
    return result.status == 0 ? std::move(result.output) : std::string();
  }
};

// Built on the first call, which is the slow part (500,000 records); that call comes before the
// timed loop of whichever benchmark runs first.
Setup& setup() {
  static Setup s;
  return s;
}

void run(benchmark::State& state, const std::string& target, const std::string& mode, const std::string& arg,
         int offset) {
  auto& s = setup();
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), s.server->port()});
  // Switches off Nagle's algorithm, so a small request is not held back waiting for an
  // acknowledgement and counted as server time.
  socket.set_option(tcp::no_delay(true));
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
  req.set(beast::http::field::host, "127.0.0.1");
  req.keep_alive(true);
  // Shared by all reads on this connection, because a read may take in bytes past the end of one
  // response, and those belong to the next.
  beast::flat_buffer buffer;
  // A parser handles a single message, so each response gets a new one; its body limit is lifted
  // so that a large page cannot fail on the client's side.
  auto get = [&] {
    beast::http::write(socket, req);
    beast::http::response_parser<beast::http::string_body> parser;
    parser.body_limit(boost::none);
    beast::http::read(socket, buffer, parser);
    return parser.release();
  };
  // This untimed request also serves as warm-up. Without the status check an error response would
  // be timed as if it were a very fast page.
  if (get().result_int() != 200) {
    state.SkipWithError("status other than 200");
    return;
  }
  double best_ms = 1e9;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    get();
    best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  // Python runs after the timed loop and so does not compete with the requests. It prints seconds:
  // 0.004 becomes 4 ms. Empty output becomes 0, and the ratio below is then reported as 0 instead
  // of dividing by it.
  const double py_ms = std::atof(s.python(mode, arg, offset).c_str()) * 1e3;
  state.counters["ms"] = best_ms;
  state.counters["py_ms"] = py_ms;
  state.counters["ratio"] = py_ms > 0 ? best_ms / py_ms : 0;
  state.counters["max_stall_ms"] = s.loop_stalls.worst_ms();
  state.counters["idle_stall_ms"] = s.idle_stalls.worst_ms();
  state.counters["running_stall_ms"] = s.loop_stalls.worst_running_ms();
}

// The replies search's own work over its window (metadata decoding, records, the search, the
// sort), without the statement that both sides share: list_replies less the same statement
// stepped through alone, beside python's whole scan less its statement alone.
void replies_scan(benchmark::State& state) {
  auto& s = setup();
  models::SenderAccount account;
  // Loaded before any timing, so that reading the account is not part of the scan.
  db::read_scope([&](db::Session& session) { account = *session.get<models::SenderAccount>("mb-0"); });
  auto timed = [](auto&& f) {
    const auto t = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  };
  // The two alternate, so that a busy moment of the machine falls on both alike; best of 40 each.
  double whole = 1e9, statement = 1e9;
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) {
      whole = std::min(whole, timed([&] { benchmark::DoNotOptimize(mail_client::list_replies(account, 50, 0, "rossi")); }));
      statement = std::min(statement, timed([&] {
        db::read_scope([&](db::Session& session) {
          std::size_t rows = 0;
          // The values bind in the order of the placeholders: account, two event types, metadata
          // pattern, limit, offset. They must equal those of RSEL in the script, or the two
          // statement times would describe different work. The rows are merely counted, with no
          // decoding.
          session.for_each_row(REPLIES_STATEMENT, [&](sqlite3_stmt*) { ++rows; }, std::string("mb-0"), "replied",
                               "auto_replied", "{%", std::int64_t{2000}, std::int64_t{0});
          benchmark::DoNotOptimize(rows);
        });
      }));
    }
  }
  // Zeros are kept when python printed nothing, and the last counter then stays 0.
  double py_whole = 0, py_statement = 0;
  std::sscanf(s.python("replies_scan", "rossi", 0).c_str(), "%lf %lf", &py_whole, &py_statement);
  py_whole *= 1e3;
  py_statement *= 1e3;
  // The difference of two minima, which may come from different rounds: a best whole of 6 ms and a
  // best statement of 2 ms give a scan of 4 ms.
  state.counters["scan_ms"] = whole - statement;
  state.counters["statement_ms"] = statement;
  state.counters["py_scan_ms"] = py_whole - py_statement;
  state.counters["py_statement_ms"] = py_statement;
  state.counters["scan_ratio"] = py_whole > py_statement ? (whole - statement) / (py_whole - py_statement) : 0;
}

void register_all() {
  const std::string base = "/api/mail/mb-0/messages?folder=";
  // Each row describes one query twice, as a request target for the server and as mode, word and
  // offset for python; a change to one side needs the same change to the other.
  const struct {
    const char* name;
    std::string target;
    const char* mode;
    const char* arg;
    int offset;
  } cases[] = {
      {"BM_SentPage/0", base + "vokmar:sent&offset=0", "sent", "-", 0},
      {"BM_SentPage/90000", base + "vokmar:sent&offset=90000", "sent", "-", 90000},
      {"BM_SentSearch/rossi", base + "vokmar:sent&q=rossi", "sent", "rossi", 0},
      {"BM_RepliesSearch/rossi", base + "vokmar:replies&q=rossi", "replies", "rossi", 0},
  };
  for (const auto& c : cases) {
    // The case is captured by copy, since the table is gone by the time the benchmarks run. Real
    // time is used because the work happens on the server's side while this thread waits.
    benchmark::RegisterBenchmark(c.name, [c](benchmark::State& st) { run(st, c.target, c.mode, c.arg, c.offset); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(20);
  }
  // One iteration is enough, as the function makes its own 40 rounds.
  benchmark::RegisterBenchmark("BM_RepliesScan/rossi", replies_scan)->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  // Calls setup() itself, so the plans are printed even when a filter selected no benchmark; the
  // database is then seeded here.
  std::printf("query plans:\n%s", setup().python("plan", "-", 0).c_str());
  Setup& s = setup();
  std::printf("longest stall of the server loop's 1 ms ticker: %.2f ms (goal under 5); of an idle loop beside it: %.2f ms; "
              "the most of a stall the server loop spent running (its own work): %.2f ms; "
              "CPU time the hypervisor took from this machine meanwhile: %.0f ms\n",
              s.loop_stalls.worst_ms(), s.idle_stalls.worst_ms(), s.loop_stalls.worst_running_ms(),
              bench::steal_ms() - s.steal_at_start);
  // Stops both tickers once their worst values have been printed, ahead of the destructor that
  // runs at exit.
  setup().ticking = false;
  benchmark::Shutdown();
}
