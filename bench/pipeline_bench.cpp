// A preparation run of 1,000 prospects, 20 at a time, against local fakes of the search service
// and of the model that answer every call after 50 ms, measured on the application's own server
// in this process:
// - the run is the orchestrator (`run_pipeline`) on the server's event loop with the real
//   research and draft generation, their real HTTP clients pointed at the fakes (no setting
//   names the search service's address), its events published on the run's channel as the start
//   route's runner publishes them, the run registered in the registry;
// - one client follows the real event-stream route from before the start to "done";
// - another polls GET /api/health on a keep-alive connection every 5 ms throughout (p99, max);
// - a 1 ms ticker on the loop gives the loop's longest stall, and the same ticker on a loop of its
//   own that does nothing else, meanwhile, the stall the machine causes at that time.
// One prospect's sequential latency is measured in the same process first (5 prospects, one at a
// time). Goal: wall time within 15 % of 1,000 x that latency / 20; no stall over 5 ms; health p99
// under 10 ms. The idle-loop figure gives the stall this machine causes by itself.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "bench/support/research_fakes.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/access/session_gate.h"
#include "vokmar/account/session_verifier.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/broadcaster.h"
#include "vokmar/http/middlewares.h"
#include "vokmar/llm/chat_client.h"
#include "vokmar/models/all.h"
#include "vokmar/pipeline/generation.h"
#include "vokmar/pipeline/orchestrator.h"
#include "vokmar/pipeline/run_events.h"
#include "vokmar/pipeline/routes.h"
#include "vokmar/pipeline/run_registry.h"
#include "vokmar/research/research_prospect.h"
#include "vokmar/search/search_service.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace vokmar;
using testing::FakeHttpServer;
using Clock = std::chrono::steady_clock;

constexpr int kProspects = 1000;
constexpr int kSequentialProspects = 5;
constexpr int kConcurrency = 20;
constexpr std::chrono::milliseconds kLatency{50};
constexpr std::chrono::milliseconds kHealthEvery{5};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- the fakes ----

std::string draft_answer() {
  std::string body = "Buongiorno {{P_FIRST}},\n\nho visto che {{P_COMPANY}} ha aperto un nuovo reparto e mi sono "
                     "chiesto come gestite oggi i consumi energetici delle linee. ";
  for (int i = 0; i < 4; ++i)
    body += "Lavoriamo con aziende del settore che hanno ridotto i costi di produzione con un audit mirato. ";
  body += "\n\nLe andrebbe una breve telefonata la prossima settimana?\n\nCordiali saluti";
  return bench::completion(json::object{
      {"content", json::serialize(json::object{{"subject", "Una domanda sui vostri consumi"}, {"body", body}})}});
}

std::string judge_answer() {
  return bench::completion(json::object{{"content", R"({"score": 72, "verdict": "pertinente"})"}});
}

// ---- the application ----

struct Setup {
  testing::FakeAccountService account;
  testing::TempDatabase db;
  fs::path token = db.dir() / "session_tokens.json";
  const std::string search_body = bench::organic_results_body();
  const std::string research_body = bench::research_tool_completion();
  const std::string draft_body = draft_answer();
  const std::string judge_body = judge_answer();
  FakeHttpServer search_server{[this](const FakeHttpServer::Request&) { return bench::delayed(search_body, kLatency); }};
  FakeHttpServer model_server{[this](const FakeHttpServer::Request& r) {
    if (r.body.find("\"tools\"") != std::string::npos) return bench::delayed(research_body, kLatency);
    if (r.body.find("QUESTO prospect") != std::string::npos) return bench::delayed(judge_body, kLatency);
    return bench::delayed(draft_body, kLatency);
  }};
  std::shared_ptr<search::SerperClient> search;
  std::shared_ptr<llm::HttpLLMClient> llm;
  http::Application app;
  std::unique_ptr<testing::RunningServer> server;

  Setup() {
    core::log::set_sink(std::make_shared<bench::NullSink>());
    ::setenv("SERPER_API_KEY", "bench-key", 1);
    clear_settings_cache();
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    json::object claims = testing::test_claims(now + 3600, now);
    claims["zarn_account_id"] = "acct-1";
    claims["email"] = "acct-1@example.com";
    claims["role"] = "admin";
    std::ofstream(token) << json::serialize(json::object{
        {"access_token", account.signing_key().token(claims)}, {"refresh_token", "rt"}, {"organization_name", "A"}});
    account::reset_verifier_for_testing(account::VerifierOptions{.token_path = [this] { return token; },
                                                                 .base_url = [this] { return account.base_url(); },
                                                                 .jwks_ttl = [] { return std::chrono::seconds(3600); },
                                                                 .backend = {},
                                                                 .jwks_client = {}});
    account::get_verifier().verify();
    db::session_scope([](db::Session& s) {
      s.insert(models::CompanyProfile{.id = "default", .company_name = "Ardesia Consulenze"});
    });

    search::SerperClientOptions options;
    options.direct_url = search_server.base_url() + "/search";
    search = search::make_search_client(std::move(options));
    llm = std::make_shared<llm::HttpLLMClient>(llm::direct_route(model_server.base_url() + "/v1", "sk-bench", "", ""),
                                               [] { return llm::ModelNames{"gen", "research"}; },
                                               [] { return std::string(); }, llm::chat_transport());

    app.routes().get("/api/health", [](http::RequestContext&) { return json::value(json::object{{"status", "ok"}}); });
    app.mount(pipeline::router(), "/api/campaigns", "pipeline");
    app.add_middleware(access::session_gate_middleware());
    app.add_middleware(http::loopback_guard_middleware(app, {}));
    app.add_middleware(http::cors_middleware({}));
    app.add_middleware(http::cache_control_middleware());
    app.freeze();
    http::ServerOptions server_options;
    server_options.port = 0;  // a free one
    server = std::make_unique<testing::RunningServer>(app, server_options);
    app.set_port(server->port());
    http::install_broadcaster(std::make_shared<http::EventBroadcaster>(server->loop().get_executor()));
  }

  void seed(const std::string& campaign_id, int prospects) {
    db::session_scope([&](db::Session& s) {
      s.insert(models::Campaign{.id = campaign_id, .name = "Campagna " + campaign_id,
                                .description = "Audit energetico per aziende manifatturiere",
                                .event_reference = "Fiera 2030", .signature_block = "Mario Rossi\nArdesia",
                                .opt_out_text = "Rispondi STOP per non ricevere altre e-mail.",
                                .sender_account_id = "box", .created_by_user_id = "op-1"});
      for (int i = 0; i < prospects; ++i) {
        const std::string pid = campaign_id + "-p" + std::to_string(i);
        s.insert(models::Prospect{.id = pid, .campaign_id = campaign_id, .full_name = "Mario Rossi " + std::to_string(i),
                                  .email = "mario.rossi" + std::to_string(i) + "@azienda" + std::to_string(i) + ".it",
                                  .company_name = "Azienda " + campaign_id + " " + std::to_string(i) + " Srl",
                                  .category = "cliente"});
        s.insert(models::CampaignProspect{.campaign_id = campaign_id, .prospect_id = pid, .status = "new"});
      }
    });
  }

  pipeline::ProspectWork work() {
    auto web = search;
    auto model = llm;
    const research::ResearchOptions options{true, "none"};
    return pipeline::ProspectWork{
        .research = [web, model, options](const models::Prospect& p,
                                          const models::Campaign& c) -> asio::awaitable<models::Research> {
          research::ResearchRequest request{.options = options};
          co_return co_await research::research_prospect(p, &c, *model, *web, std::move(request));
        },
        .generate = [model](const models::Prospect& p, const models::Research& r,
                            const models::Campaign& c) -> asio::awaitable<models::Draft> {
          pipeline::DraftRequest request;
          co_return co_await pipeline::generate_draft(p, r, c, *model, std::move(request));
        }};
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

using pipeline::publish;

// Runs the campaign's pipeline on the server's loop; returns its statistics and the loop's
// longest stall meanwhile.
struct RunOutcome {
  pipeline::RunStatistics stats;
  Clock::duration wall{};
  Clock::duration worst_stall{};
};

RunOutcome run_on_loop(Setup& s, const std::string& campaign_id, int total, int concurrency) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto worst = std::make_shared<Clock::duration>();
  asio::co_spawn(
      s.server->loop(),
      [done, worst]() -> asio::awaitable<void> {
        std::function<bool()> going = [done] { return !done->load(); };
        co_await bench::tick_stalls(*worst, going);
      },
      asio::detached);
  const auto start = Clock::now();
  auto finished = asio::co_spawn(
      s.server->loop(),
      [&s, campaign_id, total, concurrency]() -> asio::awaitable<pipeline::RunStatistics> {
        auto state = std::make_shared<pipeline::RunState>("bench", campaign_id, core::utc_datetime(core::now_utc()),
                                                          total);
        pipeline::register_run(state);
        pipeline::RunOptions options{.concurrency = concurrency,
                                     .stop_event = state->stop_event,
                                     .on_progress = pipeline::progress_callback(state),
                                     .prospect_ids = {}};
        auto run = pipeline::run_pipeline(campaign_id, s.work(), std::move(options));
        const pipeline::RunStatistics stats = co_await std::move(run);
        publish(campaign_id, "done", stats.to_json());
        state->finished = true;
        co_return stats;
      },
      asio::use_future);
  RunOutcome out;
  out.stats = finished.get();
  out.wall = Clock::now() - start;
  done->store(true);
  // The ticker's last round: read its figure on the loop.
  std::promise<Clock::duration> read;
  asio::post(s.server->loop(), [&] { read.set_value(*worst); });
  out.worst_stall = read.get_future().get();
  return out;
}

tcp::socket connect(asio::io_context& io, unsigned short port) {
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  socket.set_option(tcp::no_delay(true));
  return socket;
}

// Follows the run's event stream until "done"; `subscribed` is set once the answer's head is in.
void follow_stream(unsigned short port, const std::string& campaign_id, std::promise<void>& subscribed,
                   std::atomic<long>& events, std::atomic<bool>& saw_done) {
  asio::io_context io;
  tcp::socket socket = connect(io, port);
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get,
                                                    "/api/campaigns/" + campaign_id + "/pipeline/stream", 11};
  req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  beast::http::write(socket, req);
  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::buffer_body> parser;
  parser.body_limit(boost::none);
  beast::http::read_header(socket, buffer, parser);
  subscribed.set_value();
  std::string text;
  char chunk[16384];
  while (!parser.is_done()) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    boost::system::error_code ec;
    beast::http::read(socket, buffer, parser, ec);
    if (ec && ec != beast::http::error::need_buffer) break;
    text.append(chunk, sizeof chunk - parser.get().body().size);
    std::size_t at;
    while ((at = text.find("\n\n")) != std::string::npos) {
      const std::string event = text.substr(0, at);
      text.erase(0, at + 2);
      ++events;
      if (event.starts_with("event: done")) {
        saw_done = true;
        return;
      }
    }
  }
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

void BM_IdleLoopStall(benchmark::State& state) {
  double stall_ms = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread timer([&] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      stop = true;
    });
    stall_ms = ms(idle_loop_stall(stop));
    timer.join();
  }
  state.counters["max_stall_ms"] = stall_ms;
}
BENCHMARK(BM_IdleLoopStall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipelineRun(benchmark::State& state) {
  Setup& s = setup();
  const unsigned short port = s.server->port();
  for (auto _ : state) {
    // One prospect's sequential latency, in the same process against the same fakes.
    s.seed("sequential", kSequentialProspects);
    const RunOutcome one = run_on_loop(s, "sequential", kSequentialProspects, 1);
    const double prospect_ms = ms(one.wall) / kSequentialProspects;

    s.seed("bench", kProspects);
    std::promise<void> subscribed;
    std::atomic<long> events{0};
    std::atomic<bool> saw_done{false};
    std::thread stream([&] { follow_stream(port, "bench", subscribed, events, saw_done); });
    subscribed.get_future().wait();

    std::atomic<bool> polling{true};
    std::vector<double> health_ms;
    long health_failures = 0;
    std::thread poller([&] {
      asio::io_context io;
      tcp::socket socket = connect(io, port);
      beast::http::request<beast::http::empty_body> req{beast::http::verb::get, "/api/health", 11};
      req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
      req.keep_alive(true);
      beast::flat_buffer buffer;
      while (polling) {
        const auto sent = Clock::now();
        beast::http::write(socket, req);
        beast::http::response<beast::http::string_body> res;
        beast::http::read(socket, buffer, res);
        health_ms.push_back(ms(Clock::now() - sent));
        if (res.result_int() != 200) ++health_failures;
        std::this_thread::sleep_until(sent + kHealthEvery);
      }
    });

    // Beside the run, an idle loop of its own: the stall the machine causes at the same time.
    std::atomic<bool> run_over{false};
    Clock::duration idle_stall{};
    std::thread idle([&] { idle_stall = idle_loop_stall(run_over); });

    const RunOutcome run = run_on_loop(s, "bench", kProspects, kConcurrency);
    run_over = true;
    idle.join();
    stream.join();
    polling = false;
    poller.join();

    std::sort(health_ms.begin(), health_ms.end());
    auto pct = [&](double p) {
      return health_ms.empty() ? 0.0 : health_ms[std::min(health_ms.size() - 1, static_cast<std::size_t>(p * health_ms.size()))];
    };
    const double goal_ms = prospect_ms * kProspects / kConcurrency;
    state.counters["prospect_ms"] = prospect_ms;
    state.counters["wall_ms"] = ms(run.wall);
    state.counters["goal_ms"] = goal_ms;
    state.counters["wall_over_goal"] = ms(run.wall) / goal_ms;
    state.counters["max_stall_ms"] = ms(run.worst_stall);
    state.counters["idle_loop_stall_ms"] = ms(idle_stall);
    state.counters["health_p50_ms"] = pct(0.50);
    state.counters["health_p99_ms"] = pct(0.99);
    state.counters["health_max_ms"] = health_ms.empty() ? 0.0 : health_ms.back();
    state.counters["health_polls"] = static_cast<double>(health_ms.size());
    state.counters["health_failures"] = static_cast<double>(health_failures);
    state.counters["drafted"] = static_cast<double>(run.stats.drafted);
    state.counters["failed"] = static_cast<double>(run.stats.failed);
    state.counters["stream_events"] = static_cast<double>(events.load());
    state.counters["stream_done"] = saw_done ? 1 : 0;
  }
}
BENCHMARK(BM_PipelineRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
