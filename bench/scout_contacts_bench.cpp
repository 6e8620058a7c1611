// The scout contacts routes on one run of 50,000 contacts, through the server in this process
// (one keep-alive connection): /contacts/page at offsets 0 and 49,900 for each filter, and
// /contacts/summary, each beside python3's sqlite3 running the same count and page queries (or
// the same grouped count) on the same file in the same run; and /export beside openpyxl in
// write-only mode reading and writing the same rows. Counters: ms per answer, python's ms and the
// ratio (goals: page and summary at most 2x python's time, the export at most half of openpyxl's).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/scout.h"
#include "vokmar/scout/routes.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;
using namespace vokmar;

// With the filter "all", offset 49,900 is the last full page of 100 rows. The other filters match
// fewer rows than that (31,667 personal, 15,833 generic, 40,715 included, 9,285 excluded), so
// their deep page is empty and measures the count plus the skipping.
constexpr int CONTACTS = 50000;

// The same statements the routes run, timed in python3 (seconds per iteration, best of runs).
constexpr const char* PY = R"PY(
import sqlite3, sys, time, io
db, run_id, mode, arg, off = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
con = sqlite3.connect(db)
cols = "id, run_id, company_name, website, full_name, role, email, email_kind, phone, source_url, found_at, confidence, status, excluded_reason"
def page():
    where, params = "WHERE run_id = ?", [run_id]
    if arg in ("personal", "generic"): where += " AND email_kind = ?"; params.append(arg)
    if arg in ("included", "excluded"): where += " AND status = ?"; params.append(arg)
    con.execute("BEGIN")
    con.execute("SELECT 1 FROM scout_run WHERE id = ?", (run_id,)).fetchone()
    total = con.execute("SELECT count(*) FROM scout_contact " + where, params).fetchone()[0]
    rows = con.execute("SELECT " + cols + " FROM scout_contact " + where +
        " ORDER BY CASE WHEN status = 'included' THEN 0 ELSE 1 END, lower(company_name), email LIMIT ? OFFSET ?",
        params + [100, off]).fetchall()
    con.execute("COMMIT")
def summary():
    con.execute("SELECT 1 FROM scout_run WHERE id = ?", (run_id,)).fetchone()
    con.execute("SELECT email_kind, status, count(*) FROM scout_contact WHERE run_id = ? GROUP BY email_kind, status", (run_id,)).fetchall()
def export():
    import openpyxl
    from openpyxl.styles import Font
    rows = con.execute("SELECT full_name, email, company_name, role, website, phone, source_url, found_at FROM scout_contact WHERE run_id = ? AND status = 'included'", (run_id,)).fetchall()
    rows.sort(key=lambda r: (r[2].strip().lower(), r[1]))
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Contatti Scout")
    for i, w in enumerate([28, 34, 28, 22, 24, 32, 18, 46, 14, 58]):
        ws.column_dimensions[chr(65 + i)].width = w
    ws.append(["Nome", "Email", "Azienda", "Ruolo", "Categoria", "Sito web", "Telefono", "Fonte (URL)", "Data raccolta", "Base giuridica"])
    for r in rows:
        ws.append([r[0].strip() or r[2], r[1], r[2], r[3], "", r[4], r[5], r[6], r[7][:10], "Legittimo interesse"])
    out = io.BytesIO(); wb.save(out)
f = {"page": page, "summary": summary, "export": export}[mode]
n = 1 if mode == "export" else 20
best = 1e9
for _ in range(3):
    t = time.perf_counter()
    for _ in range(n): f()
    best = min(best, (time.perf_counter() - t) / n)
print(best)
)PY";

// Members are built top to bottom and destroyed in reverse: script needs db first, and the server
// goes before the application it was given and the database file.
struct Setup {
  testing::TempDatabase db;
  std::string run_id;
  fs::path script = db.dir() / "scout_queries.py";
  http::Application app;
  std::unique_ptr<testing::RunningServer> server;

  Setup() {
    models::ScoutRun run;
    run.query_text = "studi dentistici";
    run.target_role = "Titolare";
    run.zone = "Toscana";
    // Taken before the insert, so the contacts below can point to the run inside the same session
    // scope.
    run_id = run.id;
    const auto found = models::now();
    db::session_scope([&](db::Session& s) {
      s.insert(run);
      for (int i = 0; i < CONTACTS; ++i) {
        models::ScoutContact c;
        c.run_id = run_id;
        // 7,919 company names over 50,000 rows give each company six or seven contacts, so the
        // page order often has to fall back on the email, which is unique because it contains i.
        c.company_name = "Studio " + std::to_string(i % 7919) + " S.r.l.";
        c.website = "https://studio" + std::to_string(i % 7919) + ".it";
        // Every third contact has no name; for those the export on python's side writes the
        // company name instead.
        c.full_name = i % 3 == 0 ? "" : "Mario Rossi " + std::to_string(i);
        c.role = i % 3 == 0 ? "" : "Titolare";
        c.email = "c" + std::to_string(i) + "@studio" + std::to_string(i % 7919) + ".it";
        // The test for 20 comes first: i = 60 is pec although it divides by 3, i = 3 is generic, i
        // = 1 is personal. No kind filter selects pec rows, and the next line excludes them all,
        // so the summary has five groups.
        c.email_kind = i % 20 == 0 ? "pec" : (i % 3 == 0 ? "generic" : "personal");
        c.status = (i % 20 == 0 || i % 7 == 0) ? "excluded" : "included";
        c.source_url = c.website + "/contatti";
        c.found_at = found;
        s.insert(c);
      }
    });
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 is started on it.
    std::ofstream(script) << PY;
    app.mount(scout::router(), "/api/scout", "scout");
    app.freeze();
    server = std::make_unique<testing::RunningServer>(app);
    // The port is known only once the server exists, hence after its construction.
    app.set_port(server->port());
  }

  // Returns seconds per call, or -1 when the command fails or prints nothing. The words are joined
  // unquoted, so none may be empty or contain a space; modes without a filter pass "-" to keep the
  // offset in fifth place.
  double python(const std::string& mode, const std::string& arg, int offset) {
    const std::string cmd = testing::python3() + " " + script.string() + " " + db.file().string() + " " + run_id + " " +
                            mode + " " + arg + " " + std::to_string(offset);
    const testing::CommandResult result = testing::run_command(cmd);
    return result.status == 0 && !result.output.empty() ? std::atof(result.output.c_str()) : -1;
  }
};

Setup& setup() {
  // Built on the first call, which register_all makes, so filling the database falls outside every
  // measurement.
  static Setup s;
  return s;
}

void run(benchmark::State& state, const std::string& target, const std::string& mode, const std::string& arg,
         int offset) {
  auto& s = setup();
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), s.server->port()});
  socket.set_option(tcp::no_delay(true));
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
  req.set(beast::http::field::host, "127.0.0.1");
  req.keep_alive(true);
  // Shared by all requests: bytes read beyond one response stay here for the next read on the same
  // connection.
  beast::flat_buffer buffer;
  auto get = [&] {
    beast::http::write(socket, req);
    beast::http::response_parser<beast::http::string_body> parser;
    // Lifts the parser's default cap on body size, which would otherwise make a large export fail
    // to read.
    parser.body_limit(boost::none);
    beast::http::read(socket, buffer, parser);
    return parser.release();
  };
  // This untimed request checks the route and warms the connection before the clock starts.
  if (get().result_int() != 200) {
    state.SkipWithError("status other than 200");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) get();
  const double ours_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  // Python runs after the timed loop, so it neither counts in our time nor competes with it. A
  // failure shows as py_ms = -1000 and a ratio of 0.
  const double py_ms = s.python(mode, arg, offset) * 1e3;
  state.counters["ms"] = ours_ms;
  state.counters["py_ms"] = py_ms;
  state.counters["ratio"] = py_ms > 0 ? ours_ms / py_ms : 0;
}

void register_all() {
  const std::string base = "/api/scout/runs/" + setup().run_id + "/contacts";
  for (const char* filter : {"all", "personal", "generic", "included", "excluded"}) {
    for (int offset : {0, 49900}) {
      const std::string name = std::string("BM_Page/") + filter + "/" + std::to_string(offset);
      const std::string target = base + "/page?filter=" + filter + "&offset=" + std::to_string(offset);
      // Captured by value, because target and offset are gone by the time the benchmark runs. The
      // fixed iteration count also keeps the library from calling run again with growing counts,
      // each of which would start python3 anew.
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) { run(st, target, "page", filter, offset); })
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
    }
  }
  benchmark::RegisterBenchmark("BM_Summary", [=](benchmark::State& st) { run(st, base + "/summary", "summary", "-", 0); })
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
  benchmark::RegisterBenchmark("BM_Export", [](benchmark::State& st) {
    run(st, "/api/scout/runs/" + setup().run_id + "/export", "export", "-", 0);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Must precede the run: it starts the server and puts the run's id into the targets.
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
