// GET /api/campaigns with 200 campaigns against GET /api/health on the same server, 16 keep-alive
// connections (one per thread), an admin session warm in the verifier's cache. Goal: the list
// answers at least a third of the health rate (compare items_per_second). Also the route's own
// work alone (reading the campaigns, writing the text), without HTTP.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "bench/support/gated_server.h"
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

}  // namespace

BENCHMARK_MAIN();
