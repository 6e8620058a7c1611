// A scout run of 300 local company sites on the application's own server in this process: the
// scout router, the start route's runner with the real search and model clients pointed at a fake
// AI gateway (pages of results naming the sites, one query from the model), the real site fetcher
// sent to tests/support/scout_sites.py (VOKMAR_SCOUT_SITES_ADDRESS), the real database and domain
// cache, concurrency 12 and no pause. Meanwhile five clients follow the run's stream from before
// the start to "done", and another polls GET /api/scout/status every 100 ms. A 1 ms ticker on the
// server's loop gives its longest stall; the same ticker on a loop of its own that does nothing
// else gives, at the same time, the stall the machine causes by itself.
// Goal: `stall_ratio` (the server loop's longest stall / the idle loop's) at most 3.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json.hpp>

#include "bench/support/research_fakes.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/fake_scout_gateway.h"
#include "tests/support/http_client.h"
#include "tests/support/running_server.h"
#include "tests/support/scout_site_farm.h"
#include "tests/support/scout_sites.h"
#include "tests/support/sse_client.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "vokmar/account/session_verifier.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/http/broadcaster.h"
#include "vokmar/http/middlewares.h"
#include "vokmar/llm/get_llm.h"
#include "vokmar/models/scout.h"
#include "vokmar/scout/routes.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace vokmar;
using Clock = std::chrono::steady_clock;

constexpr int kSites = 300;
constexpr int kStreams = 5;
constexpr std::chrono::milliseconds kStatusEvery{100};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Setup {
  testing::TempDir sites_dir{"scout-runs-bench"};
  std::unique_ptr<testing::ScoutSites> sites;
  testing::FakeAccountService account;
  testing::FakeScoutGateway gateway;
  testing::TempDatabase db;
  fs::path token = db.dir() / "session_tokens.json";
  http::Application app;
  std::unique_ptr<testing::RunningServer> server;

  Setup() {
    core::log::set_sink(std::make_shared<bench::NullSink>());
    testing::write_company_sites(sites_dir.path(), kSites, 60);
    sites = std::make_unique<testing::ScoutSites>(sites_dir.path());
    for (int i = 1; i <= kSites; ++i) gateway.sites.push_back(testing::farm_url(i) + "/");
    gateway.install(account);
    ::setenv("VOKMAR_DEV_BUILD", "1", 1);  // the sites' address seam is a developer build's
    ::setenv("CLOUD_BASE_URL", account.base_url().c_str(), 1);
    ::setenv("VOKMAR_SCOUT_SITES_ADDRESS", ("127.0.0.1:" + std::to_string(sites->port())).c_str(), 1);
    ::setenv("SCOUT_FETCH_DELAY_SECONDS", "0", 1);
    ::setenv("SCOUT_CONCURRENCY", "12", 1);
    clear_settings_cache();
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    json::object claims = testing::test_claims(now + 3600, now);
    claims["zarn_account_id"] = "acct-1";
    claims["email"] = "acct-1@example.com";
    claims["role"] = "admin";
    const std::string access = account.signing_key().token(claims);
    std::ofstream(token) << json::serialize(
        json::object{{"access_token", access}, {"refresh_token", "rt"}, {"organization_name", "A"}});
    account::reset_verifier_for_testing(account::VerifierOptions{.token_path = [this] { return token; },
                                                                 .base_url = [this] { return account.base_url(); },
                                                                 .jwks_ttl = [] { return std::chrono::seconds(3600); },
                                                                 .backend = {},
                                                                 .jwks_client = {}});
    account::get_verifier().verify();
    llm::set_gateway_token_provider([access] { return access; });

    app.mount(scout::router(), "/api/scout", "scout");
    app.add_middleware(http::loopback_guard_middleware(app, {}));
    app.freeze();
    http::ServerOptions options;
    options.port = 0;
    server = std::make_unique<testing::RunningServer>(app, options);
    app.set_port(server->port());
    http::install_broadcaster(std::make_shared<http::EventBroadcaster>(server->loop().get_executor()));
  }
};

// Held until the process exits, so that the clients made during the run (created after it) go
// before the server's loop does.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_ScoutRunWithStreamsAndPolling(benchmark::State& state) {
  Setup& s = setup();
  const unsigned short port = s.server->port();
  for (auto _ : state) {
    // Both tickers run for the whole run.
    auto going = std::make_shared<std::atomic<bool>>(true);
    auto worst = std::make_shared<Clock::duration>();
    asio::co_spawn(
        s.server->loop(),
        [going, worst]() -> asio::awaitable<void> {
          co_await bench::tick_stalls(*worst, [going] { return going->load(); });
        },
        asio::detached);
    Clock::duration idle_worst{};
    std::thread idle([&] {
      asio::io_context loop;
      asio::co_spawn(loop, bench::tick_stalls(idle_worst, [going] { return going->load(); }), asio::detached);
      loop.run();
    });

    s.gateway.hold("zzbench");
    const auto started = testing::http_request(port, "POST", "/api/scout/start", {{"Content-Type", "application/json"}},
                                               R"({"query_text": "impiantisti zzbench", "max_companies": 300,)"
                                               R"( "exclude_known": false})");
    const std::string run_id(json::parse(started.body).at("run_id").as_string());
    std::vector<std::unique_ptr<testing::SseClient>> streams;
    for (int i = 0; i < kStreams; ++i)
      streams.push_back(std::make_unique<testing::SseClient>(port, "/api/scout/stream?run_id=" + run_id));
    std::atomic<bool> polling{true};
    std::atomic<long> polls{0};
    std::thread poller([&] {
      while (polling) {
        testing::http_get(port, "/api/scout/status");
        ++polls;
        std::this_thread::sleep_for(kStatusEvery);
      }
    });
    const auto start = Clock::now();
    s.gateway.release("zzbench");
    std::vector<std::thread> readers;
    std::vector<std::string> texts(kStreams);
    for (int i = 0; i < kStreams; ++i) readers.emplace_back([&, i] { texts[i] = streams[i]->read_until(); });
    for (auto& t : readers) t.join();
    const auto wall = Clock::now() - start;
    polling = false;
    poller.join();
    going->store(false);
    idle.join();
    std::promise<Clock::duration> read;
    asio::post(s.server->loop(), [&] { read.set_value(*worst); });
    const Clock::duration run_worst = read.get_future().get();

    const auto row = db::read_scope([&](db::Session& db) { return db.get<models::ScoutRun>(run_id); });
    state.SetIterationTime(std::chrono::duration<double>(wall).count());
    state.counters["sites"] = kSites;
    state.counters["companies"] = row ? static_cast<double>(row->companies_found) : -1;
    state.counters["contacts"] = row ? static_cast<double>(row->contacts_found) : -1;
    state.counters["streams_done"] = static_cast<double>(
        std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("event: done") != std::string::npos; }));
    state.counters["status_polls"] = static_cast<double>(polls);
    state.counters["wall_s"] = std::chrono::duration<double>(wall).count();
    state.counters["run_stall_ms"] = ms(run_worst);
    state.counters["idle_stall_ms"] = ms(idle_worst);
    state.counters["stall_ratio"] = ms(run_worst) / std::max(ms(idle_worst), 0.001);
  }
}
BENCHMARK(BM_ScoutRunWithStreamsAndPolling)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
