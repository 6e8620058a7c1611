// 1,000 fetches of the open pixel of known tracking ids over 64 keep-alive connections, on the
// tracking router served in this process over a database file (with the application's log
// processors, the finished lines discarded), with GET /api/health timed on a
// connection of its own before the burst (alone) and throughout it, a 1 ms ticker on the server's
// loop (its longest stall) and the same ticker on an idle loop of its own beside it.
// The peer: python3's sqlite3 doing the same read-then-insert per open, one transaction each, on
// a copy of the database taken before the burst; it also times bare one-row commits, the cost
// that grouping the recordings saves.
// Goals: opens recorded per second at least the peer's; health p99 during the burst within 2x of
// its p99 alone; the loop's longest stall within 2x of the idle loop's.
// The floor: the same burst, health and tickers against a bare server on one loop giving back the
// same answers (bench/support/floor_server.h), measured in the same run after ours; our health p99
// and stall are printed beside its own and as ratios to them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "bench/support/floor_server.h"
#include "bench/support/python_figures.h"
#include "bench/support/quiet_logs.h"
#include "bench/support/research_fakes.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/core/log/log.h"
#include "vokmar/logging/logging_config.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"
#include "vokmar/tracking/routes.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace vokmar;
using Clock = std::chrono::steady_clock;

constexpr int kFetches = 1000;
constexpr int kConnections = 64;
constexpr std::chrono::milliseconds kHealthEvery{2};
constexpr std::chrono::seconds kHealthAlone{2};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

tcp::socket connect(asio::io_context& io, unsigned short port) {
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  socket.set_option(tcp::no_delay(true));
  return socket;
}

// One GET on a keep-alive connection; the status.
unsigned get(tcp::socket& socket, beast::flat_buffer& buffer, unsigned short port, const std::string& target) {
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
  req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  beast::http::write(socket, req);
  beast::http::response<beast::http::string_body> res;
  beast::http::read(socket, buffer, res);
  return res.result_int();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Health request latencies (ms) on one keep-alive connection, one every kHealthEvery, until `stop`.
std::vector<double> time_health(unsigned short port, const std::function<bool()>& stop) {
  asio::io_context io;
  tcp::socket socket = connect(io, port);
  beast::flat_buffer buffer;
  std::vector<double> out;
  while (!stop()) {
    const auto t0 = Clock::now();
    get(socket, buffer, port, "/api/health");
    out.push_back(ms(Clock::now() - t0));
    std::this_thread::sleep_for(kHealthEvery);
  }
  return out;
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

struct Setup {
  testing::TempDatabase db;
  http::Application app;
  std::unique_ptr<testing::RunningServer> server;
  std::vector<std::string> ids;

  Setup() {
    // The application's log processors run as they do in the application (formatting, redaction);
    // only the finished lines are discarded.
    logging::configure_logging();
    bench_support::quiet_logs();
    db::session_scope([&](db::Session& s) {
      s.insert(models::Campaign{.id = "c1", .name = "Campagna", .event_reference = "Fiera 2030",
                                .signature_block = "Mario Rossi", .opt_out_text = "STOP",
                                .sender_account_id = "box", .created_by_user_id = "op-1"});
      for (int i = 0; i < kFetches; ++i) {
        const std::string pid = "p" + std::to_string(i);
        s.insert(models::Prospect{.id = pid, .campaign_id = "c1", .full_name = "Mario Rossi " + std::to_string(i),
                                  .email = "m" + std::to_string(i) + "@azienda.it", .company_name = "Azienda",
                                  .category = "cliente"});
        models::Draft d;
        d.id = "d" + std::to_string(i);
        d.campaign_id = "c1";
        d.prospect_id = pid;
        d.subject = "Oggetto";
        d.body = "Testo della mail";
        s.insert(d);
        models::SendRecord r;
        r.prospect_id = pid;
        r.draft_id = d.id;
        r.sender_account_id = "box";
        s.insert(r);
        ids.push_back(r.tracking_id);
      }
    });
    app.routes().get("/api/health", [](http::RequestContext&) {
      return boost::json::value(boost::json::object{{"status", "ok"}});
    });
    app.mount(tracking::router(), "/track", "tracking");
    app.freeze();
    http::ServerOptions options;
    options.port = 0;
    server = std::make_unique<testing::RunningServer>(app, options);
  }
};

constexpr const char* PYTHON_SIDE = R"PY(
import sqlite3, sys, time, datetime
path, ids_path = sys.argv[1], sys.argv[2]
ids = open(ids_path).read().split()
con = sqlite3.connect(path, isolation_level=None, timeout=30)
con.execute("PRAGMA cache_size = -65536")
t0, c0 = time.perf_counter(), time.process_time()
for tid in ids:
    con.execute("BEGIN IMMEDIATE")
    row = con.execute("SELECT prospect_id, draft_id FROM send_record WHERE tracking_id = ? ORDER BY rowid LIMIT 1",
                      (tid,)).fetchone()
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    cutoff = (now - datetime.timedelta(seconds=30)).strftime("%Y-%m-%d %H:%M:%S.%f")
    seen = con.execute("SELECT 1 FROM tracking_event WHERE tracking_id = ? AND event_type = 'open' AND timestamp >= ? "
                       "LIMIT 1", (tid, cutoff)).fetchone()
    if row and not seen:
        con.execute("INSERT INTO tracking_event (id, prospect_id, tracking_id, event_type, timestamp, event_metadata) "
                    "VALUES (lower(hex(randomblob(16))), ?, ?, 'open', ?, '{}')",
                    (row[0], tid, now.strftime("%Y-%m-%d %H:%M:%S.%f")))
    con.execute("COMMIT")
t1, c1 = time.perf_counter(), time.process_time()
print("opens_per_s %.3f" % (len(ids) / (t1 - t0)))
print("cpu_ms %.3f" % ((c1 - c0) * 1000))
print("stored %d" % con.execute("SELECT count(*) FROM tracking_event").fetchone()[0])
con.execute("CREATE TABLE IF NOT EXISTS bench_commit (x INTEGER)")
n = 200
t0 = time.perf_counter()
for i in range(n):
    con.execute("BEGIN IMMEDIATE")
    con.execute("INSERT INTO bench_commit VALUES (?)", (i,))
    con.execute("COMMIT")
print("commit_ms %.4f" % ((time.perf_counter() - t0) * 1000 / n))
)PY";

std::map<std::string, double> run_python_side(const fs::path& dir, const fs::path& copy,
                                              const std::vector<std::string>& ids) {
  const std::string python = vokmar::testing::python3();
  std::ofstream(dir / "side.py") << PYTHON_SIDE;
  {
    std::ofstream out(dir / "ids.txt");
    for (const auto& id : ids) out << id << "\n";
  }
  const std::string command = "'" + python + "' '" + (dir / "side.py").string() + "' '" + copy.string() + "' '" +
                              (dir / "ids.txt").string() + "'";
  return bench_support::command_figures(command);
}

// What one server showed under the burst.
struct BurstFigures {
  double burst_s = 0;
  int failures = 0;
  std::vector<double> alone, busy;  // health latencies (ms)
  Clock::duration loop_stall{}, idle_stall{};
  // The processor time the server's loop thread took during the burst, per request served then
  // (the fetches and the health requests): a figure the machine's load hardly moves.
  double loop_cpu_us_per_request = 0;
};

// The processor time the thread running `loop` has taken so far (ms).
double loop_cpu_ms(asio::io_context& loop) {
  std::promise<double> out;
  asio::post(loop, [&] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    out.set_value(static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6);
  });
  return out.get_future().get();
}

// Health alone, then the burst of `targets` over kConnections keep-alive connections with health
// timed throughout, a ticker on `loop` (the server's) and one on an idle loop beside it.
BurstFigures burst(unsigned short port, asio::io_context& loop, const std::vector<std::string>& targets) {
  BurstFigures f;
  const auto alone_until = Clock::now() + kHealthAlone;
  f.alone = time_health(port, [&] { return Clock::now() > alone_until; });

  // The 64 client threads start and connect first, then wait: the burst is timed from their
  // first requests, not from the creation of their threads, which at once would take the
  // processors from the loop and the idle loop alike.
  std::atomic<int> failures{0};
  std::latch connected(kConnections + 1);
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c)
    clients.emplace_back([&, c] {
      asio::io_context io;
      tcp::socket socket = connect(io, port);
      beast::flat_buffer buffer;
      connected.count_down();
      go.wait(false);
      for (std::size_t i = static_cast<std::size_t>(c); i < targets.size(); i += kConnections)
        if (get(socket, buffer, port, targets[i]) != 200) ++failures;
    });
  connected.arrive_and_wait();

  std::atomic<bool> done{false};
  // The ticker may take one more round after the burst: it keeps its own flag and figure.
  auto ticking = std::make_shared<std::atomic<bool>>(true);
  auto worst = std::make_shared<Clock::duration>();
  asio::co_spawn(
      loop,
      [ticking, worst]() -> asio::awaitable<void> {
        std::function<bool()> going = [ticking] { return ticking->load(); };
        co_await bench::tick_stalls(*worst, going);
      },
      asio::detached);
  auto idle = std::async(std::launch::async, [&] { return idle_loop_stall(done); });
  auto during = std::async(std::launch::async, [&] { return time_health(port, [&] { return done.load(); }); });
  // The ticker and the health requests get going before the fetches start.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double cpu0 = loop_cpu_ms(loop);
  const auto t0 = Clock::now();
  go = true;
  go.notify_all();
  for (auto& t : clients) t.join();
  f.burst_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu1 = loop_cpu_ms(loop);
  done = true;
  *ticking = false;
  f.busy = during.get();
  f.idle_stall = idle.get();
  std::promise<Clock::duration> read;
  asio::post(loop, [&] { read.set_value(*worst); });
  f.loop_stall = read.get_future().get();
  f.failures = failures.load();
  f.loop_cpu_us_per_request = (cpu1 - cpu0) * 1e3 / static_cast<double>(targets.size() + f.busy.size());
  return f;
}

// One answer of the application as it came on the wire, for the floor server to give back.
bench::FloorServer::Answer fetch(unsigned short port, const std::string& target) {
  asio::io_context io;
  tcp::socket socket = connect(io, port);
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
  req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  beast::http::write(socket, req);
  beast::flat_buffer buffer;
  bench::FloorServer::Answer res;
  beast::http::read(socket, buffer, res);
  return res;
}

const char* verdict(bool met) { return met ? "goal met" : "GOAL MISSED"; }

void BM_PixelBurst(benchmark::State& state) {
  Setup s;
  const unsigned short port = s.server->port();
  // The peer's copy, taken before any open is stored.
  const fs::path copy = s.db.dir() / "peer.db";
  fs::copy_file(s.db.file(), copy, fs::copy_options::overwrite_existing);
  std::vector<std::string> targets;
  for (const auto& id : s.ids) targets.push_back("/track/open/" + id + ".gif");
  // The floor serves the application's own answers: the image of an id nobody was sent (the same
  // bytes and headers as any other) and the health answer.
  bench::FloorServer floor({{"/api/health", fetch(port, "/api/health")}},
                           fetch(port, "/track/open/00000000-0000-4000-8000-000000000000.gif"));

  std::map<std::string, double> figures;
  for (auto _ : state) {
    const BurstFigures ours = burst(port, s.server->loop(), targets);
    const auto stored =
        db::read_scope([](db::Session& x) { return x.count<models::TrackingEvent>("WHERE event_type = 'open'"); });
    const BurstFigures least = burst(floor.port(), floor.loop(), targets);

    figures["opens_per_s"] = static_cast<double>(stored) / ours.burst_s;
    figures["stored"] = static_cast<double>(stored);
    figures["failures"] = ours.failures + least.failures;
    figures["health_p99_alone_ms"] = percentile(ours.alone, 0.99);
    figures["health_p99_burst_ms"] = percentile(ours.busy, 0.99);
    figures["health_p50_alone_ms"] = percentile(ours.alone, 0.50);
    figures["health_p50_burst_ms"] = percentile(ours.busy, 0.50);
    figures["health_samples_burst"] = static_cast<double>(ours.busy.size());
    figures["health_samples_alone"] = static_cast<double>(ours.alone.size());
    figures["floor_health_samples"] = static_cast<double>(least.alone.size() + least.busy.size());
    figures["loop_stall_ms"] = ms(ours.loop_stall);
    figures["idle_loop_stall_ms"] = ms(ours.idle_stall);
    figures["loop_cpu_us_per_request"] = ours.loop_cpu_us_per_request;
    figures["floor_loop_cpu_us_per_request"] = least.loop_cpu_us_per_request;
    figures["floor_burst_ms"] = least.burst_s * 1000;
    figures["floor_health_p99_alone_ms"] = percentile(least.alone, 0.99);
    figures["floor_health_p99_burst_ms"] = percentile(least.busy, 0.99);
    figures["floor_health_p50_burst_ms"] = percentile(least.busy, 0.50);
    figures["floor_loop_stall_ms"] = ms(least.loop_stall);
    figures["floor_idle_loop_stall_ms"] = ms(least.idle_stall);
  }
  const auto peer = run_python_side(s.db.dir(), copy, s.ids);
  for (const auto& [k, v] : figures) state.counters[k] = v;
  state.counters["peer_opens_per_s"] = peer.count("opens_per_s") ? peer.at("opens_per_s") : 0;
  state.counters["peer_commit_ms"] = peer.count("commit_ms") ? peer.at("commit_ms") : 0;

  const double peer_rate = state.counters["peer_opens_per_s"];
  auto& f = figures;
  std::printf("\nopens recorded: %.0f of %d, %.0f/s; python3 sqlite3 one transaction per open: %.0f/s (%s, %.0f stored); "
              "one bare commit costs %.3f ms here\n",
              f["stored"], kFetches, f["opens_per_s"], peer_rate, verdict(f["opens_per_s"] >= peer_rate),
              peer.count("stored") ? peer.at("stored") : 0, state.counters["peer_commit_ms"].value);
  std::printf("health p99 alone %.3f ms, during the burst %.3f ms (%s; p50 %.3f / %.3f ms, %.0f samples)\n",
              f["health_p99_alone_ms"], f["health_p99_burst_ms"],
              verdict(f["health_p99_burst_ms"] <= 2 * f["health_p99_alone_ms"]), f["health_p50_alone_ms"],
              f["health_p50_burst_ms"], f["health_samples_burst"]);
  std::printf("loop's longest stall %.3f ms, idle loop beside it %.3f ms (%s)\n", f["loop_stall_ms"],
              f["idle_loop_stall_ms"], verdict(f["loop_stall_ms"] <= 2 * f["idle_loop_stall_ms"]));
  std::printf("floor (a bare server on one loop, same answers and clients): health p99 alone %.3f ms, during the "
              "burst %.3f ms (%.2fx alone); longest stall %.3f ms, idle loop beside it %.3f ms (%.2fx idle); "
              "burst %.0f ms\n",
              f["floor_health_p99_alone_ms"], f["floor_health_p99_burst_ms"],
              f["floor_health_p99_burst_ms"] / f["floor_health_p99_alone_ms"], f["floor_loop_stall_ms"],
              f["floor_idle_loop_stall_ms"], f["floor_loop_stall_ms"] / f["floor_idle_loop_stall_ms"],
              f["floor_burst_ms"]);
  std::printf("ours against the floor: health p99 during the burst %.2fx, longest stall %.2fx; the loop's processor "
              "time per request %.1f us against %.1f us (%.2fx)\n",
              f["health_p99_burst_ms"] / f["floor_health_p99_burst_ms"], f["loop_stall_ms"] / f["floor_loop_stall_ms"],
              f["loop_cpu_us_per_request"], f["floor_loop_cpu_us_per_request"],
              f["loop_cpu_us_per_request"] / f["floor_loop_cpu_us_per_request"]);
}
BENCHMARK(BM_PixelBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
