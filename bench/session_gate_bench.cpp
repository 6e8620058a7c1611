// What the session gate and one router guard add to an /api request on a warm session: a guarded
// no-op route against the unguarded health route, over real HTTP with one keep-alive connection
// per thread, on the same server. The difference of the two times per request is the cost of the
// gate (identity from the verifier's warm cache, one worker-pool hand-over) plus the campaign
// guard (nothing for an admin; for a member, his operator lookup and the campaign's owner).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "tests/support/fake_account_service.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/access/rules.h"
#include "vokmar/access/session_gate.h"
#include "vokmar/account/session_verifier.h"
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
  std::mutex mu;
  std::string current_role;

  Setup() {
    account::VerifierOptions o;
    o.token_path = [this] { return token; };
    o.base_url = [this] { return service.base_url(); };
    o.jwks_ttl = [] { return std::chrono::seconds(3600); };
    account::reset_verifier_for_testing(std::move(o));

    db::session_scope([](db::Session& s) {
      models::User u;
      u.id = "op-mem";
      u.full_name = "Op";
      u.email = "acct-mem@example.com";
      u.zarn_account_id = "acct-mem";
      s.insert(u);
      models::Campaign c;
      c.id = "c1";
      c.name = "c1";
      c.event_reference = "";
      c.signature_block = "";
      c.opt_out_text = "";
      c.sender_account_id = "box";
      c.created_by_user_id = "op-mem";
      s.insert(c);
    });

    app.routes().get("/api/health", [](http::RequestContext&) { return json::value(json::object{{"status", "ok"}}); });
    http::Router campaigns;
    campaigns.guard(access::require_campaign_access_dep);
    campaigns.get("/{campaign_id}/noop", [](http::RequestContext&) { return json::value(json::object{{"status", "ok"}}); });
    app.mount(campaigns, "/api/campaigns", "campaigns");
    app.add_middleware(access::session_gate_middleware());
    app.add_middleware(http::loopback_guard_middleware(app, {}));
    app.add_middleware(http::cors_middleware({}));
    app.add_middleware(http::cache_control_middleware());
    app.freeze();
    server = std::make_unique<testing::RunningServer>(app);
    app.set_port(server->port());
  }

  // Logs the account in with the role (once for all threads of a benchmark) and warms the
  // verifier's identity cache.
  void sign_in(const std::string& role) {
    std::lock_guard g(mu);
    if (role == current_role) return;
    current_role = role;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    json::object claims = testing::test_claims(now + 3600, now);
    claims["zarn_account_id"] = "acct-mem";
    claims["email"] = "acct-mem@example.com";
    claims["role"] = role;
    std::ofstream(token) << json::serialize(json::object{
        {"access_token", service.signing_key().token(claims)}, {"refresh_token", "rt"}, {"organization_name", "A"}});
    account::reset_verifier_for_testing(account::VerifierOptions{
        .token_path = [this] { return token; },
        .base_url = [this] { return service.base_url(); },
        .jwks_ttl = [] { return std::chrono::seconds(3600); },
        .backend = {},
        .jwks_client = {}});
    account::get_verifier().verify();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Sequential GETs on one keep-alive connection; the time per request is the benchmark's time.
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
      state.SkipWithError(("status " + std::to_string(res.result_int()) + " " + res.body()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Health(benchmark::State& state) {
  setup().sign_in("admin");
  run(state, "/api/health");
}
void BM_GuardedAdmin(benchmark::State& state) {
  setup().sign_in("admin");
  run(state, "/api/campaigns/c1/noop");
}
void BM_GuardedMember(benchmark::State& state) {
  setup().sign_in("member");
  run(state, "/api/campaigns/c1/noop");
}
BENCHMARK(BM_Health)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_GuardedAdmin)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_GuardedMember)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
