// The contacts book over 100,000 contacts (the 104,889-row prospects workbook from
// tests/data/spreadsheets imported into a campaign, its repeated addresses merged, then topped up
// with copies under other addresses) with 300,000 participations
// over three campaigns, on the application's server in the process, one keep-alive connection, an
// owner's session warm: `GET /api/prospects/rubrica?q=ross` (the whole table read, filtered, sorted
// and paged) beside python3's sqlite3 merely fetching every prospect row, and
// `GET /api/prospects/search?q=ross` beside python3's sqlite3 running the same LIKE statement, on
// the same file in the same run. Goals: at most 1.0x and 1.2x the peer's time by wall clock; a 1 ms
// ticker on the server's loop measures its longest stall meanwhile (goal: none over 5 ms), beside
// the same ticker on the idle server first (`BM_IdleLoop`: what the machine causes by itself). The
// Python side runs /usr/bin/python3, or the interpreter named by VOKMAR_TEST_PYTHON.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "bench/support/python_figures.h"
#include "bench/support/research_fakes.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/access/session_gate.h"
#include "vokmar/account/session_verifier.h"
#include "vokmar/core/log/log.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/middlewares.h"
#include "vokmar/imports/load_file.h"
#include "vokmar/models/all.h"
#include "vokmar/prospects/import_store.h"
#include "vokmar/prospects/routes.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;
using namespace vokmar;

constexpr std::int64_t CONTACTS = 100000;
const char* kLargeWorkbook = VOKMAR_TEST_DATA_DIR "/spreadsheets/prospects-a-100000-utf8.xlsx";

// The statement of the search, as the route runs it, with its bound values spelled out.
constexpr const char* SEARCH_SQL =
    "SELECT full_name, email, company_name, category, role_from_excel FROM prospect"
    " WHERE lower(full_name) LIKE lower(?1) OR lower(email) LIKE lower(?1) OR lower(company_name) LIKE lower(?1)"
    " ORDER BY updated_at DESC LIMIT ?2";

constexpr const char* PYTHON_SIDE = R"PY(
import sqlite3, sys, time
path, sql = sys.argv[1], sys.argv[2]
con = sqlite3.connect(path)
def best(f, n):
    walls, cpus = [], []
    for _ in range(n):
        w, c = time.perf_counter(), time.process_time()
        f()
        walls.append(time.perf_counter() - w)
        cpus.append(time.process_time() - c)
    walls.sort(); cpus.sort()
    return walls[len(walls) // 2], cpus[len(cpus) // 2]
rows = len(con.execute("SELECT * FROM prospect").fetchall())
w, c = best(lambda: con.execute("SELECT * FROM prospect").fetchall(), 15)
print("fetch_all", w); print("fetch_all_cpu", c); print("rows", rows)
w, c = best(lambda: con.execute(sql, ("%ross%", 50)).fetchall(), 50)
print("search", w); print("search_cpu", c)
)PY";

struct Setup {
  testing::FakeAccountService service;
  testing::TempDatabase db;
  fs::path token = db.dir() / "tokens.json";
  http::Application app;
  std::unique_ptr<testing::RunningServer> server;
  std::size_t contacts = 0;
  std::chrono::steady_clock::duration worst_stall{};
  std::atomic<bool> ticking{true};

  Setup() {
    db::session_scope([](db::Session& s) {
      for (const char* id : {"c1", "c2", "c3"})
        s.insert(models::Campaign{.id = id, .name = std::string("Campagna ") + id, .event_reference = "",
                                  .signature_block = "", .opt_out_text = "", .sender_account_id = "box",
                                  .created_by_user_id = "op-owner"});
    });
    auto result = imports::ingest_file(kLargeWorkbook, std::nullopt, std::nullopt, prospects::validate_rows);
    db::session_scope([&](db::Session& s) { prospects::store_valid_rows(s, "c1", result.valid); });
    db::session_scope([&](db::Session& s) {
      // The workbook repeats addresses, which the import merges: copies of its contacts under
      // other addresses bring the book to CONTACTS, each taking part in the first campaign.
      const std::int64_t missing = CONTACTS - s.count<models::Prospect>();
      if (missing > 0)
        s.execute("INSERT INTO prospect (id, campaign_id, full_name, email, company_name, role_from_excel, category,"
                  " raw_row, status, created_at, updated_at, email_language_override, detected_language,"
                  " detected_language_confidence, source_url)"
                  " SELECT lower(hex(randomblob(16))), campaign_id, full_name, 'copia.' || email, company_name,"
                  " role_from_excel, category, raw_row, status, created_at, updated_at, email_language_override,"
                  " detected_language, detected_language_confidence, source_url FROM prospect LIMIT ?",
                  missing);
      s.execute("INSERT INTO campaign_prospect (id, campaign_id, prospect_id, status, created_at)"
                " SELECT lower(hex(randomblob(16))), 'c1', id, 'new', created_at FROM prospect"
                " WHERE id NOT IN (SELECT prospect_id FROM campaign_prospect WHERE campaign_id = 'c1')");
      // Two more participations of every contact.
      s.execute("INSERT INTO campaign_prospect (id, campaign_id, prospect_id, status, created_at)"
                " SELECT lower(hex(randomblob(16))), 'c2', id, 'drafted', created_at FROM prospect");
      s.execute("INSERT INTO campaign_prospect (id, campaign_id, prospect_id, status, created_at)"
                " SELECT lower(hex(randomblob(16))), 'c3', id, 'sent', created_at FROM prospect");
      contacts = static_cast<std::size_t>(s.count<models::Prospect>());
    });

    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    json::object claims = testing::test_claims(now + 3600, now);
    claims["zarn_account_id"] = "acct-owner";
    claims["email"] = "owner@example.com";
    claims["role"] = "owner";
    std::ofstream(token) << json::serialize(json::object{
        {"access_token", service.signing_key().token(claims)}, {"refresh_token", "rt"}, {"organization_name", "A"}});
    account::reset_verifier_for_testing(account::VerifierOptions{.token_path = [this] { return token; },
                                                                 .base_url = [this] { return service.base_url(); },
                                                                 .jwks_ttl = [] { return std::chrono::seconds(3600); },
                                                                 .backend = {},
                                                                 .jwks_client = {}});
    account::get_verifier().verify();

    app.mount(prospects::router(), "/api/prospects", "prospects");
    app.add_middleware(access::session_gate_middleware());
    app.add_middleware(http::loopback_guard_middleware(app, {}));
    app.add_middleware(http::cors_middleware({}));
    app.add_middleware(http::cache_control_middleware());
    app.freeze();
    server = std::make_unique<testing::RunningServer>(app);
    app.set_port(server->port());
    boost::asio::co_spawn(server->loop(), bench::tick_stalls(worst_stall, [this] { return ticking.load(); }),
                          boost::asio::detached);
  }
  // The ticker's figure is the loop's own: reset and read on the loop.
  void reset_stall() {
    std::promise<void> done;
    boost::asio::post(server->loop(), [&] {
      worst_stall = {};
      done.set_value();
    });
    done.get_future().wait();
  }
  double stall_ms() {
    std::promise<double> figure;
    boost::asio::post(server->loop(), [&] {
      figure.set_value(std::chrono::duration<double, std::milli>(worst_stall).count());
    });
    return figure.get_future().get();
  }
  ~Setup() {
    ticking = false;
    server->stop();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// The median time per call of each benchmark by the wall clock, in seconds.
std::map<std::string, double>& medians() {
  static std::map<std::string, double> m;
  return m;
}

void run(benchmark::State& state, const std::string& name, const std::string& target) {
  if (!fs::exists(kLargeWorkbook)) {
    state.SkipWithError("large workbook not present");
    return;
  }
  Setup& s = setup();
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), s.server->port()});
  socket.set_option(tcp::no_delay(true));
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
  req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(s.server->port()));
  req.keep_alive(true);
  beast::flat_buffer buffer;
  auto get = [&] {
    beast::http::write(socket, req);
    beast::http::response_parser<beast::http::string_body> parser;
    parser.body_limit(boost::none);
    beast::http::read(socket, buffer, parser);
    return parser.release();
  };
  const auto first = get();
  if (first.result_int() != 200) {
    state.SkipWithError(("status " + std::to_string(first.result_int()) + ": " + first.body()).c_str());
    return;
  }
  const json::value answer = json::parse(first.body());
  s.reset_stall();
  std::vector<double> calls;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (get().result_int() != 200) {
      state.SkipWithError("status other than 200");
      break;
    }
    calls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  if (!calls.empty()) {
    // The median, as the Python side reports its own: one call slowed by the machine moves a mean.
    std::sort(calls.begin(), calls.end());
    medians()[name] = calls[calls.size() / 2];
    state.counters["median_ms"] = calls[calls.size() / 2] * 1e3;
  }
  state.counters["contacts"] = static_cast<double>(s.contacts);
  if (answer.is_object()) state.counters["matches"] = static_cast<double>(answer.at("total").as_int64());
  if (answer.is_array()) state.counters["suggestions"] = static_cast<double>(answer.as_array().size());
  state.counters["max_stall_ms"] = s.stall_ms();
}

// The same ticker while the server does nothing: the stall the machine itself causes.
void BM_IdleLoop(benchmark::State& state) {
  if (!fs::exists(kLargeWorkbook)) {
    state.SkipWithError("large workbook not present");
    return;
  }
  Setup& s = setup();
  s.reset_stall();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(2));
  state.counters["max_stall_ms"] = s.stall_ms();
}
BENCHMARK(BM_IdleLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Rubrica(benchmark::State& state) { run(state, "BM_Rubrica", "/api/prospects/rubrica?q=ross"); }
void BM_Search(benchmark::State& state) { run(state, "BM_Search", "/api/prospects/search?q=ross&limit=10"); }
BENCHMARK(BM_Rubrica)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

std::map<std::string, double> run_python_side() {
  const std::string python = vokmar::testing::python3();
  const fs::path script = setup().db.dir() / "side.py";
  std::ofstream(script) << PYTHON_SIDE;
  const std::string command = "'" + python + "' '" + script.string() + "' '" +
                              db::get_engine()->file().string() + "' '" + SEARCH_SQL + "'";
  return bench_support::command_figures(command);
}

double per_call(const std::map<std::string, double>& times, const std::string& prefix) {
  for (const auto& [name, value] : times)
    if (name.rfind(prefix, 0) == 0) return value;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  struct Quiet : core::log::Sink {
    void write(std::string_view, core::log::Event) override {}
  };
  core::log::set_sink(std::make_shared<Quiet>());
  benchmark::Initialize(&argc, argv);
  if (!fs::exists(kLargeWorkbook)) {
    std::printf("large workbook not present: nothing to measure\n");
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  const auto python = run_python_side();
  benchmark::Shutdown();
  if (!python.count("search")) {
    std::printf("Python side: not run (no interpreter with sqlite3)\n");
    return 0;
  }
  std::printf("\n%zu contacts (python3 fetched %.0f rows)\n", setup().contacts, python.at("rows"));
  std::printf("%-48s %12s %12s %8s %6s\n", "median per call, by wall clock", "this system", "python3", "ratio", "goal");
  const double rubrica = per_call(medians(), "BM_Rubrica"), search = per_call(medians(), "BM_Search");
  if (rubrica > 0)
    std::printf("%-48s %9.2f ms %9.2f ms %7.2fx %5.1fx\n", "GET rubrica?q=ross / fetch every prospect row",
                rubrica * 1e3, python.at("fetch_all") * 1e3, rubrica / python.at("fetch_all"), 1.0);
  if (search > 0)
    std::printf("%-48s %9.2f ms %9.2f ms %7.2fx %5.1fx\n", "GET search?q=ross / the same LIKE statement",
                search * 1e3, python.at("search") * 1e3, search / python.at("search"), 1.2);
  return 0;
}
