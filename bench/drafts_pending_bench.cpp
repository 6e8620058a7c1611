// GET /api/drafts/pending with 5,000 pending drafts (each with its own prospect, a 1 KB body) over
// 200 campaigns, one keep-alive connection, the session warm in the verifier's cache: as an owner
// (all 5,000) and as a member who created every other campaign (2,500). Goal: under 150 ms per
// answer each (time per iteration, real time).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "tests/support/fake_account_service.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/access/session_gate.h"
#include "vokmar/account/session_verifier.h"
#include "vokmar/db/engine.h"
#include "vokmar/drafts/routes.h"
#include "vokmar/http/middlewares.h"
#include "vokmar/models/all.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;
using namespace vokmar;

// The two counts multiply to the expected list sizes: 200 * 25 = 5,000 for the owner and half of
// that for the member. CAMPAIGNS has to stay even: with 201, the member would own 101 campaigns
// and 2,525 drafts, while the expected figure would come out as 2,512.
constexpr int CAMPAIGNS = 200;
constexpr int DRAFTS_PER_CAMPAIGN = 25;

std::string body_text() {
  // Sentences are added until the text first reaches 1,000 bytes, so it overshoots by less than
  // one sentence before the closing is appended.
  std::string body = "Buongiorno Mario,\n\n";
  while (body.size() < 1000) body += "le scrivo a proposito dell'audit energetico del vostro stabilimento. ";
  return body + "\n\nCordiali saluti";
}

// Member order matters. The token paths are taken from db, so db is built first; server comes
// after app and is therefore destroyed before it. The verifier's callbacks capture this, so the
// object has to stay at one address.
struct Setup {
  testing::FakeAccountService service;
  testing::TempDatabase db;
  fs::path owner_token = db.dir() / "owner_tokens.json";
  fs::path member_token = db.dir() / "member_tokens.json";
  fs::path token;
  http::Application app;
  std::unique_ptr<testing::RunningServer> server;

  Setup() {
    const std::string body = body_text();
    db::session_scope([&](db::Session& s) {
      models::User member;
      member.id = "op-mem";
      member.full_name = "Membro";
      member.email = "membro@example.com";
      member.zarn_account_id = "acct-mem";
      s.insert(member);
      for (int c = 0; c < CAMPAIGNS; ++c) {
        models::Campaign campaign;
        campaign.id = "c" + std::to_string(c);
        campaign.name = "Campagna " + std::to_string(c);
        campaign.description = "Audit energetico";
        campaign.event_reference = "Fiera";
        campaign.signature_block = "Giulia";
        campaign.opt_out_text = "STOP";
        campaign.sender_account_id = "box";
        // Even indexes go to the member: c0, c2 up to c198, which makes 100 campaigns.
        campaign.created_by_user_id = c % 2 == 0 ? "op-mem" : "op-other";
        s.insert(campaign);
        for (int i = 0; i < DRAFTS_PER_CAMPAIGN; ++i) {
          // Prefixing the campaign id keeps ids unique over all campaigns, as in "c3-p7".
          const std::string pid = campaign.id + "-p" + std::to_string(i);
          s.insert(models::Prospect{.id = pid, .campaign_id = campaign.id, .full_name = "Mario Rossi " + pid,
                                    .email = pid + "@rossi.example", .company_name = "Rossi Meccanica S.r.l.",
                                    .role_from_excel = std::string("Direttore tecnico"), .category = "manifattura",
                                    .raw_row = R"({"Nome": "Mario", "Azienda": "Rossi Meccanica"})"});
          // Fields not set here keep the model's defaults. Those defaults must make the draft
          // count as pending, or the size check in run fails.
          models::Draft d;
          d.prospect_id = pid;
          d.campaign_id = campaign.id;
          d.subject = "Una proposta per il vostro stabilimento";
          d.body = body;
          d.model = "modello-di-prova";
          d.reliability_score = 70;
          s.insert(d);
        }
      }
    });
    write_token(owner_token, "acct-owner", "owner");
    write_token(member_token, "acct-mem", "member");

    app.mount(drafts::router(), "/api/drafts", "drafts");
    app.add_middleware(access::session_gate_middleware());
    app.add_middleware(http::loopback_guard_middleware(app, {}));
    app.add_middleware(http::cors_middleware({}));
    app.add_middleware(http::cache_control_middleware());
    app.freeze();
    server = std::make_unique<testing::RunningServer>(app);
    // The port is known only once the server exists, so the application learns it last, before run
    // sends the first request.
    app.set_port(server->port());
  }

  // Writes a session file whose token is signed with the fake service's key. The account id in the
  // claims ties the member's session to the user row inserted above; the e-mail differs from that
  // row's.
  void write_token(const fs::path& path, const std::string& account, const std::string& role) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The token's times are fixed when Setup is built, with the first one an hour ahead; the later
    // claims overwrite or extend the test defaults.
    json::object claims = testing::test_claims(now + 3600, now);
    claims["zarn_account_id"] = account;
    claims["email"] = account + "@example.com";
    claims["role"] = role;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(path) << json::serialize(json::object{
        {"access_token", service.signing_key().token(claims)}, {"refresh_token", "rt"}, {"organization_name", "A"}});
  }

  // Signs the benchmark in with that session, warm in the verifier's cache.
  void use(const fs::path& session) {
    // The path is set before the verifier is replaced, because the token_path callback reads this
    // field whenever it is called.
    token = session;
    account::reset_verifier_for_testing(account::VerifierOptions{
        .token_path = [this] { return token; },
        .base_url = [this] { return service.base_url(); },
        .jwks_ttl = [] { return std::chrono::seconds(3600); },
        .backend = {},
        .jwks_client = {}});
    account::get_verifier().verify();
  }
};

// Built on the first call and shared by both benchmarks, so the rows are inserted once and outside
// the timed loop.
Setup& setup() {
  static Setup s;
  return s;
}

void run(benchmark::State& state, const fs::path& session, std::size_t expected) {
  setup().use(session);
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), setup().server->port()});
  socket.set_option(tcp::no_delay(true));
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get, "/api/drafts/pending", 11};
  req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(setup().server->port()));
  req.keep_alive(true);
  // The buffer must live as long as the connection: a read may leave bytes in it that belong to
  // the next answer.
  beast::flat_buffer buffer;
  auto get = [&] {
    beast::http::write(socket, req);
    // A parser takes a single message, so each answer gets a new one.
    beast::http::response_parser<beast::http::string_body> parser;
    parser.body_limit(boost::none);  // the whole list is several megabytes
    beast::http::read(socket, buffer, parser);
    return parser.release();
  };
  // One answer checked outside the measurement.
  const auto first = get();
  // The body is parsed only after a 200, and the count proves that the session sees exactly the
  // drafts meant for it.
  if (first.result_int() != 200 || json::parse(first.body()).as_array().size() != expected) {
    state.SkipWithError(("unexpected answer, status " + std::to_string(first.result_int())).c_str());
    return;
  }
  const std::size_t bytes = first.body().size();
  for (auto _ : state) {
    // Only the status is checked here; parsing the JSON would add client work to the measured
    // time.
    if (get().result_int() != 200) {
      state.SkipWithError("status other than 200");
      break;
    }
  }
  state.counters["drafts"] = static_cast<double>(expected);
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_PendingAsOwner(benchmark::State& state) {
  run(state, setup().owner_token, CAMPAIGNS * DRAFTS_PER_CAMPAIGN);
}
void BM_PendingAsMember(benchmark::State& state) {
  run(state, setup().member_token, CAMPAIGNS * DRAFTS_PER_CAMPAIGN / 2);
}
// Real time is used because the server's work happens outside the benchmark thread, whose CPU time
// would miss it.
BENCHMARK(BM_PendingAsOwner)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_PendingAsMember)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
