// GET /api/campaigns with 200 campaigns against GET /api/health on the same server, 16 keep-alive
// connections (one per thread), an admin session warm in the verifier's cache. Goal: the list
// answers at least a third of the health rate (compare items_per_second). Also the route's own
// work alone (reading the campaigns, writing the text), without HTTP.
//
// Then the list's latency with more reads at once than the worker pool has threads: wrk (when
// installed) with 16, 64 and 256 keep-alive connections against the same server for
// VOKMAR_WRK_SECONDS (default 5), each count three times: p50, p99 and their ratio (goal at 64
// connections: p99 within 3x p50, the median of the three runs); the same for /api/health on the
// same server, the tail the machine itself gives.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "bench/support/gated_server.h"
#include "bench/support/quiet_logs.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/access/session_gate.h"
#include "vokmar/account/session_verifier.h"
#include "vokmar/campaigns/list_text.h"
#include "vokmar/campaigns/records.h"
#include "vokmar/campaigns/routes.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/middlewares.h"
#include "vokmar/models/all.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;
using namespace vokmar;

struct Setup {
  testing::FakeAccountService service;
  testing::TempDatabase db;
  fs::path token = db.dir() / "session_tokens.json";
  http::Application app;
  std::unique_ptr<testing::RunningServer> server;

  Setup() {
    db::session_scope([](db::Session& s) {
      for (int i = 0; i < 200; ++i) {
        models::Campaign c;
        c.name = "Campagna " + std::to_string(i);
        c.description = "Offerta di prova per la fiera";
        c.event_reference = "Fiera 2030";
        c.signature_block = "Mario Rossi\nAcme S.r.l.";
        c.opt_out_text = "Rispondi STOP per non ricevere altre e-mail.";
        c.sender_account_id = "box";
        c.created_by_user_id = "op-1";
        s.insert(c);
      }
    });
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    json::object claims = testing::test_claims(now + 3600, now);
    claims["zarn_account_id"] = "acct-1";
    claims["email"] = "acct-1@example.com";
    claims["role"] = "admin";
    bench_support::sign_in(service, token, claims);
    app.routes().get("/api/health", [](http::RequestContext&) { return json::value(json::object{{"status", "ok"}}); });
    app.mount(campaigns::router(), "/api/campaigns", "campaigns");
    server = bench_support::serve_gated(app);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void run(benchmark::State& state, const std::string& target) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), setup().server->port()});
  socket.set_option(tcp::no_delay(true));
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
  req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(setup().server->port()));
  req.keep_alive(true);
  beast::flat_buffer buffer;
  for (auto _ : state) {
    beast::http::write(socket, req);
    beast::http::response<beast::http::string_body> res;
    beast::http::read(socket, buffer, res);
    if (res.result_int() != 200) {
      state.SkipWithError(("status " + std::to_string(res.result_int())).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Health(benchmark::State& state) {
  setup();
  run(state, "/api/health");
}
void BM_ListCampaigns200(benchmark::State& state) {
  setup();
  run(state, "/api/campaigns");
}
// The route's own work without HTTP: reading the 200 campaigns and writing the answer's text.
void BM_ListAnswerText(benchmark::State& state) {
  setup();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = campaigns::campaigns_list_text(std::nullopt);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_Health)->Threads(16)->UseRealTime();
BENCHMARK(BM_ListAnswerText);
BENCHMARK(BM_ListCampaigns200)->Threads(16)->UseRealTime();

// wrk's "p50 p99" in milliseconds, or nothing when it did not run.
std::optional<std::pair<double, double>> wrk_latency(int connections, int seconds, const std::string& url) {
  const std::string command = "wrk -t" + std::to_string(std::min(connections, 4)) + " -c" + std::to_string(connections) +
                              " -d" + std::to_string(seconds) + "s --timeout 2s --latency " + url + " 2>/dev/null";
  std::FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  const auto ms = [](const std::string& v) {
    const double x = std::atof(v.c_str());
    if (v.ends_with("us")) return x / 1000;
    if (v.ends_with("ms")) return x;
    if (v.ends_with("s")) return x * 1000;
    return x;
  };
  std::optional<double> p50, p99;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    char label[32], value[32];
    if (std::sscanf(line, " %31s %31s", label, value) != 2) continue;
    if (std::string(label) == "50%") p50 = ms(value);
    if (std::string(label) == "99%") p99 = ms(value);
  }
  if (::pclose(out) != 0 || !p50 || !p99) return std::nullopt;
  return std::pair{*p50, *p99};
}

int latency_under_load() {
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
    std::printf("wrk is not installed: the latency under load is left out\n");
    return 0;
  }
  bench_support::quiet_logs();  // hundreds of thousands of request lines
  const char* env = std::getenv("VOKMAR_WRK_SECONDS");
  const int seconds = env && *env ? std::max(1, std::atoi(env)) : 5;
  const std::string base = "http://127.0.0.1:" + std::to_string(setup().server->port());
  std::printf("\nwrk, %d s per run, three runs per count (the median by p99/p50); /api/health on the same server\n"
              "shows the tail the machine itself gives\n", seconds);
  std::printf("%-16s %6s %10s %10s %8s %s\n", "path", "conns", "p50 ms", "p99 ms", "p99/p50", "goal");
  bool met = true;
  for (const char* path : {"/api/campaigns", "/api/health"}) {
    for (const int connections : {16, 64, 256}) {
      std::vector<std::pair<double, double>> runs;
      for (int r = 0; r < 3; ++r)
        if (auto l = wrk_latency(connections, seconds, base + path)) runs.push_back(*l);
      if (runs.empty()) {
        std::printf("%-16s %6d wrk failed\n", path, connections);
        met = false;
        continue;
      }
      std::sort(runs.begin(), runs.end(),
                [](const auto& a, const auto& b) { return a.second / a.first < b.second / b.first; });
      const auto [p50, p99] = runs[runs.size() / 2];
      const bool goal = connections == 64 && std::string_view(path) == "/api/campaigns";
      if (goal && p99 > 3 * p50) met = false;
      std::printf("%-16s %6d %10.2f %10.2f %8.2f %s\n", path, connections, p50, p99, p99 / p50,
                  goal ? "within 3x" : "-");
    }
  }
  std::printf("goal met: %s\n", met ? "yes" : "no");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return latency_under_load();
}
