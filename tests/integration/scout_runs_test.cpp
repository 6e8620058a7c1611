// Scout runs through the real executable (a developer build): the model and the search of the AI
// gateway faked over HTTP, the company sites served by the fixture site server, which the site
// fetcher reaches through VOKMAR_SCOUT_SITES_ADDRESS. A run followed on its stream to "done", the
// queue with its limit, stop and the late-join snapshots, deletion in every state, contact
// editing, dry runs, a kill in the middle of a run, and a search that stays rate-limited.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/integration/installation.h"
#include "tests/support/fake_scout_gateway.h"
#include "tests/support/scout_site_farm.h"
#include "tests/support/scout_sites.h"
#include "tests/support/sse_client.h"
#include "tests/support/temp_dir.h"
#include "vokmar/core/scout/contact_keys.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/scout.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Drives Scout runs end to end with three parties: the server process under test, a fake gateway
// and a fake site server. Most runs carry a short mark in their query text; holding that mark at
// the gateway freezes the run at a known point, so a test can open streams or inspect the queue
// before releasing it. Results are checked twice, in what the server answers or streams and in the
// rows read directly from the database. The ScoutRunsTest cases share one server and one queue, so
// their teardown drains it; the later tests start installations of their own.
constexpr int kSites = 6;
constexpr const char* RATE_LIMITED = "Troppe richieste alle API di ricerca: attendi qualche minuto e riprova.";

// The site server must already be listening, since its port goes into the environment. The short
// ping and comment intervals keep the stream tests quick. The queue limit of 2 counts waiting runs
// apart from the active one, so three starts are accepted and a fourth is refused. The map is
// returned by value, and the later tests overwrite single entries.
std::map<std::string, std::optional<std::string>> server_env(const ScoutSites& sites) {
  return {{"VOKMAR_STREAM_PING_SECONDS", "0.2"},
          {"VOKMAR_STREAM_COMMENT_SECONDS", "0.1"},
          {"VOKMAR_SCOUT_SITES_ADDRESS", "127.0.0.1:" + std::to_string(sites.port())},
          {"SCOUT_QUEUE_MAX", "2"},
          {"SCOUT_FETCH_DELAY_SECONDS", "0.02"},
          {"SCOUT_CONCURRENCY", "2"},
          {"SCOUT_MAX_PAGES_PER_SITE", "3"}};
}

// Reads the database directly, so it also works while no server is running. An empty result means
// there is no row; callers that use -> at once rely on the row being there.
std::optional<models::ScoutRun> run_row(const std::string& id) {
  return db::read_scope([&](db::Session& s) { return s.get<models::ScoutRun>(id); });
}
// The query sets no order, so callers compare counts and sets, not positions.
std::vector<models::ScoutContact> contacts_of(const std::string& id) {
  return db::read_scope([&](db::Session& s) { return s.select<models::ScoutContact>("WHERE run_id = ?", id); });
}

// The data of the first event of that name in a stream's text.
std::optional<json::object> event_data(const std::string& text, const std::string& name) {
  // Expects the data line right after the event line, with CRLF endings and the JSON on a single
  // line. For "event: done\r\ndata: {}\r\n" the head ends just before the brace and the next CRLF
  // closes the object.
  const std::string head = "event: " + name + "\r\ndata: ";
  const auto at = text.find(head);
  if (at == std::string::npos) return std::nullopt;
  const auto begin = at + head.size();
  const auto end = text.find("\r\n", begin);
  // Data whose line has not ended yet counts as absent, so half an object is not handed to the
  // parser.
  if (end == std::string::npos) return std::nullopt;
  return json::parse(text.substr(begin, end - begin)).as_object();
}

class ScoutRunsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sites_dir_ = new TempDir("scout-runs-sites");
    // The order of this setup matters: the pages are written before the site server is given their
    // directory, the site server is up before its port enters the environment, and the gateway is
    // installed once the server is ready, because it needs the running installation's service.
    write_company_sites(sites_dir_->path(), kSites, 2);
    sites_ = new ScoutSites(sites_dir_->path());
    gateway_ = new FakeScoutGateway();
    gateway_->sites = farm_urls(kSites);
    inst_ = new Installation(server_env(*sites_), "vokmar-packaged-dev");
    ASSERT_TRUE(inst_->ready()) << inst_->app().out();
    gateway_->install(inst_->service());
    inst_->sign_in("acct-owner", "owner");
  }
  static void TearDownTestSuite() {
    // Held requests are let go first, so the server is not shut down while waiting on them. The
    // server then goes before the gateway and the sites it calls, and the directory goes last.
    gateway_->release_all();
    delete inst_;
    delete gateway_;
    delete sites_;
    delete sites_dir_;
  }
  // Runs after a failed test too, which may have left a mark held or the rate limit on. The
  // release has to come before the wait, since a held run would not end and the wait would run
  // out. The next test can then count on its first start getting position 0.
  void TearDown() override {
    gateway_->release_all();
    gateway_->rate_limited = false;
    wait_idle();
  }

  static json::value call(const std::string& method, const std::string& target, const std::string& body = {},
                          unsigned status = 200) {
    // A wrong status is reported and the test goes on. An empty body becomes a JSON null, and any
    // other body must be JSON or the parse throws.
    auto r = inst_->call(method, target, body);
    EXPECT_EQ(r.status, status) << method << " " << target << " " << r.body;
    return r.body.empty() ? json::value() : json::parse(r.body);
  }
  static json::object start(const std::string& mark) {
    // The mark is pasted into the JSON unescaped, so it must hold no quotes or backslashes. "zzr"
    // gives the query text "impiantisti zzr".
    return call("POST", "/api/scout/start", R"({"query_text": "impiantisti )" + mark + R"(", "max_companies": 6})")
        .as_object();
  }
  static json::object status() { return call("GET", "/api/scout/status").as_object(); }
  // Until no run is active or waiting.
  static void wait_idle() {
    // Gives up after 600 pauses of 50 ms, about 30 seconds. Both values must be clear, because a
    // waiting run would still become active later.
    for (int i = 0; i < 600; ++i) {
      const auto s = status();
      if (!s.at("running").as_bool() && s.at("queue_length").as_int64() == 0) return;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "runs still active";
  }
  static void wait_for(const std::function<bool()>& done) {
    // Polls for about 12 seconds. The condition is evaluated once more after the loop, so it must
    // stay true once it has become true.
    for (int i = 0; i < 600 && !done(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(done());
  }
  static std::string stream_target(const std::string& run_id) { return "/api/scout/stream?run_id=" + run_id; }

  static TempDir* sites_dir_;
  static ScoutSites* sites_;
  static FakeScoutGateway* gateway_;
  static Installation* inst_;
};
TempDir* ScoutRunsTest::sites_dir_ = nullptr;
ScoutSites* ScoutRunsTest::sites_ = nullptr;
FakeScoutGateway* ScoutRunsTest::gateway_ = nullptr;
Installation* ScoutRunsTest::inst_ = nullptr;

TEST_F(ScoutRunsTest, ARunFromStartToDoneOnItsStream) {
  // Held before the start and released only once the stream is open; otherwise the run could be
  // over before the client joins, and the stream would show just the snapshot of an ended run.
  gateway_->hold("zzr");
  const auto started = start("zzr");
  const std::string run_id(started.at("run_id").as_string());
  EXPECT_EQ(started.at("position").as_int64(), 0);
  EXPECT_FALSE(started.at("queued").as_bool());
  SseClient stream(inst_->port(), stream_target(run_id));
  gateway_->release("zzr");
  const std::string text = stream.read_until();
  const auto names = sse_event_names(text);
  ASSERT_FALSE(names.empty()) << text;
  EXPECT_EQ(names.front(), "progress");
  EXPECT_EQ(names.back(), "done") << text;
  const auto done = event_data(text, "done");
  ASSERT_TRUE(done) << text;
  EXPECT_EQ(done->at("status"), "done");
  EXPECT_EQ(done->at("stopped"), false);

  const auto row = run_row(run_id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "done");
  EXPECT_TRUE(row->finished_at);
  const auto contacts = contacts_of(run_id);
  // Three counts must agree: the stored contacts, the run's row and the final event.
  EXPECT_EQ(row->contacts_found, static_cast<std::int64_t>(contacts.size()));
  EXPECT_EQ(done->at("contacts_found").as_int64(), row->contacts_found);
  EXPECT_EQ(done->at("companies_found").as_int64(), row->companies_found);
  // Four of the six sites show an address; each company's rows were stored on their own, as
  // the company was done, not together at the end.
  std::set<std::string> companies, batches;
  for (const auto& c : contacts) {
    companies.insert(c.website);
    // Rows stored together share one found_at, so the number of distinct instants tells how many
    // separate batches were written.
    batches.insert(core::isoformat(c.found_at.get()));
  }
  EXPECT_EQ(companies.size(), 4u);
  EXPECT_EQ(batches.size(), 4u);
  // A lower bound, which leaves room for sites that were read but show no address.
  EXPECT_GE(row->companies_found, 4);
  for (const auto& r : sites_->requests()) EXPECT_TRUE(r.user_agent.rfind("VokmarScout/", 0) == 0) << r.user_agent;

  // A client that joins once the run is over gets its snapshot and the end.
  SseClient late(inst_->port(), stream_target(run_id));
  // The snapshot of an ended run is one progress event with an empty message, followed by the end,
  // with the same counts as the row.
  const std::string snapshot = late.read_until();
  EXPECT_EQ(sse_event_names(snapshot), (std::vector<std::string>{"progress", "done"})) << snapshot;
  EXPECT_EQ(event_data(snapshot, "progress")->at("message"), "");
  EXPECT_EQ(event_data(snapshot, "done")->at("contacts_found").as_int64(), row->contacts_found);
}

TEST_F(ScoutRunsTest, TheQueueItsLimitStopAndLateJoins) {
  // All three are held, so none can finish and shift the positions while they are being checked.
  for (const char* mark : {"zza", "zzb", "zzc"}) gateway_->hold(mark);
  const auto a = start("zza"), b = start("zzb"), c = start("zzc");
  const std::string ida(a.at("run_id").as_string()), idb(b.at("run_id").as_string()), idc(c.at("run_id").as_string());
  EXPECT_EQ(a.at("position").as_int64(), 0);
  EXPECT_EQ(b.at("position").as_int64(), 1);
  EXPECT_EQ(c.at("position").as_int64(), 2);
  // Read without waiting: the row of the first run must already say "running" when its start has
  // been answered.
  EXPECT_EQ(run_row(ida)->status, "running");
  EXPECT_EQ(run_row(idb)->status, "queued");
  EXPECT_EQ(run_row(idc)->status, "queued");
  // Two runs wait and one is active, so the limit of 2 is reached; the number in the message is
  // that of the waiting runs.
  const auto full = call("POST", "/api/scout/start", R"({"query_text": "altro"})", 409);
  EXPECT_EQ(full.at("detail"),
            "La coda Scout è piena (2 run in attesa): attendi che un run finisca o rimuovine uno dalla coda.");

  const auto s = status();
  // The active run is named on its own and is not part of the queued list, whose index 1 is
  // therefore C.
  EXPECT_EQ(s.at("run_id"), json::value(ida));
  EXPECT_EQ(s.at("queue_length").as_int64(), 2);
  EXPECT_EQ(s.at("queued").as_array().at(1).at("run_id"), json::value(idc));

  // Late joins: a queued run's snapshot, then a running run's.
  {
    SseClient queued(inst_->port(), stream_target(idb));
    // Reading stops at a key of the progress data, as this stream would not end while the run is
    // held. The block closes the client before the next one opens.
    const auto first = event_data(queued.read_until("target_count\":"), "progress");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("stage"), "queued");
    EXPECT_EQ(first->at("companies_done").as_int64(), 0);
  }
  // Once A's request has reached the gateway the run is past its start, so its snapshot can no
  // longer show the queued stage.
  wait_for([] { return gateway_->waiting("zza") > 0; });
  {
    SseClient running(inst_->port(), stream_target(ida));
    const auto first = event_data(running.read_until("target_count\":"), "progress");
    ASSERT_TRUE(first);
    EXPECT_NE(first->at("stage"), "queued");
  }

  // Deleting the queued C moves nobody else and leaves no row.
  EXPECT_EQ(call("DELETE", "/api/scout/runs/" + idc), (json::object{{"deleted", true}}));
  EXPECT_FALSE(run_row(idc));
  EXPECT_EQ(status().at("queue_length").as_int64(), 1);

  // Stopping A ends it as stopped and starts B.
  SseClient stream_a(inst_->port(), stream_target(ida));
  EXPECT_EQ(call("POST", "/api/scout/stop"), (json::object{{"stopped", true}}));
  // The stop has been answered but A is still held at the gateway, so B has not moved up yet.
  EXPECT_EQ(status().at("queue_length").as_int64(), 1) << "a stop leaves the queue alone";
  gateway_->release("zza");
  const auto done_a = event_data(stream_a.read_until(), "done");
  ASSERT_TRUE(done_a);
  EXPECT_EQ(done_a->at("status"), "stopped");
  EXPECT_EQ(done_a->at("stopped"), true);
  // The row is polled, since the final event may be seen before the row is closed.
  wait_for([&] { return run_row(ida)->status == "stopped"; });
  SseClient late_a(inst_->port(), stream_target(ida));
  EXPECT_EQ(event_data(late_a.read_until(), "done")->at("status"), "stopped");

  // B runs; deleting it while active leaves none of its contacts once it has ended.
  wait_for([] { return gateway_->waiting("zzb") > 0; });
  SseClient stream_b(inst_->port(), stream_target(idb));
  EXPECT_EQ(call("DELETE", "/api/scout/runs/" + idb), (json::object{{"deleted", true}}));
  // The row goes at once, though the run is still held and unfinished. It is checked again after
  // the run has ended, because a late write by the run could bring back the row or add contacts.
  EXPECT_FALSE(run_row(idb));
  gateway_->release("zzb");
  EXPECT_EQ(sse_event_names(stream_b.read_until()).back(), "done");
  wait_idle();
  EXPECT_FALSE(run_row(idb));
  EXPECT_TRUE(contacts_of(idb).empty());
  // A stop with nothing active is no error; it answers 200 with "stopped" false.
  EXPECT_EQ(call("POST", "/api/scout/stop"), (json::object{{"stopped", false}}));

  // A finished run: deleted with its contacts, then unknown.
  EXPECT_EQ(call("DELETE", "/api/scout/runs/" + ida), (json::object{{"deleted", true}}));
  EXPECT_TRUE(contacts_of(ida).empty());
  EXPECT_EQ(call("DELETE", "/api/scout/runs/" + ida, {}, 404).at("detail"), "Run Scout non trovato");
}

TEST_F(ScoutRunsTest, StartsAtTheSameTimeWaitTheirTurn) {
  gateway_->hold("zzp");
  // The vector has its full size before the threads start and each thread writes a slot of its
  // own, so no lock is needed. The index is captured by value because the loop goes on changing
  // it.
  std::vector<json::object> answers(3);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&answers, i] { answers[i] = start("zzp"); });
  for (auto& t : threads) t.join();
  std::set<std::int64_t> positions;
  for (const auto& a : answers) {
    // The order of the answers is unknown, so the status is judged by the position: one run at 0
    // is running and the other two wait. The set at the end shows that no position was given
    // twice.
    const std::int64_t position = a.at("position").as_int64();
    positions.insert(position);
    EXPECT_EQ(run_row(std::string(a.at("run_id").as_string()))->status, position == 0 ? "running" : "queued");
  }
  EXPECT_EQ(positions, (std::set<std::int64_t>{0, 1, 2}));
}

TEST_F(ScoutRunsTest, AnUnknownRunGetsOnlyPings) {
  // An unknown run is not refused: the stream opens and stays open, and the short ping interval
  // makes two pings arrive quickly.
  SseClient stream(inst_->port(), stream_target("nessuno"));
  const std::string text = stream.read_until_count("event: ping\r\ndata: \r\n\r\n", 2);
  for (const auto& name : sse_event_names(text)) EXPECT_EQ(name, "ping");
  EXPECT_GE(sse_event_names(text).size(), 2u);
}

TEST_F(ScoutRunsTest, ASearchThatStaysRateLimitedFailsTheRun) {
  // Set before the start so that the first search already meets it; the teardown switches it off
  // again for the next test.
  gateway_->rate_limited = true;
  gateway_->hold("zzq");
  const std::string id(start("zzq").at("run_id").as_string());
  SseClient stream(inst_->port(), stream_target(id));
  gateway_->release("zzq");
  const std::string text = stream.read_until();
  const auto error = event_data(text, "error");
  ASSERT_TRUE(error) << text;
  // The whole object is compared, so the error event carries the message and nothing else. The
  // same text ends up in the run's row.
  EXPECT_EQ(*error, (json::object{{"message", RATE_LIMITED}}));
  wait_for([&] { return run_row(id)->status == "failed"; });
  EXPECT_EQ(run_row(id)->error, std::optional<std::string>(RATE_LIMITED));
}

TEST_F(ScoutRunsTest, ADryRunInADeveloperBuild) {
  // The counter belongs to the gateway shared by the suite and may already be above zero, so the
  // test compares before and after.
  const int searches = gateway_->searches;
  const auto started = call("POST", "/api/scout/start", R"({"query_text": "demo", "dry_run": true, "exclude_known": true})");
  const std::string id(started.at("run_id").as_string());
  wait_idle();
  const auto row = run_row(id);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->dry_run);
  EXPECT_EQ(row->status, "done");
  EXPECT_FALSE(contacts_of(id).empty());
  EXPECT_EQ(gateway_->searches, searches) << "a dry run calls no search service";
}

TEST_F(ScoutRunsTest, ContactEditingAndBulk) {
  const std::string run = "edit-run";
  // The rows are written directly under fixed ids, with no run behind them, to put the three kinds
  // of contact in known states: an included generic one, an excluded certified address and one
  // excluded as a second contact of its company.
  db::session_scope([&](db::Session& s) {
    s.insert(models::ScoutRun{.id = run, .query_text = "q", .status = "done"});
    auto add = [&](const char* id, const char* email, const char* kind, const char* status, const char* reason) {
      s.insert(models::ScoutContact{.id = id, .run_id = run, .company_name = "C", .email = email, .email_kind = kind,
                                    .source_url = "https://c.example/", .found_at = models::now(), .status = status,
                                    .excluded_reason = reason});
    };
    add("e1", "info@c.example", "generic", "included", "");
    add("e2", "c@pec.c.it", "pec", "excluded", "PEC: canale non utilizzabile per marketing (CAD)");
    add("e3", "anna@c.example", "personal", "excluded", "Un solo contatto per azienda");
  });
  // Excluding an included contact records the operator as the reason. One that is already excluded
  // keeps the reason it had, and including one clears it, which a single edit may do even for
  // certified mail.
  auto patched = call("PATCH", "/api/scout/contacts/e1", R"({"status": "excluded"})").as_object();
  EXPECT_EQ(patched.at("excluded_reason"), "Escluso dall'operatore");
  EXPECT_TRUE(patched.at("found_at").as_string().ends_with("+00:00"));
  EXPECT_EQ(call("PATCH", "/api/scout/contacts/e3", R"({"status": "excluded"})").at("excluded_reason"),
            "Un solo contatto per azienda");
  EXPECT_EQ(call("PATCH", "/api/scout/contacts/e2", R"({"status": "included"})").at("excluded_reason"), "");
  EXPECT_EQ(call("PATCH", "/api/scout/contacts/none", R"({"status": "included"})", 404).at("detail"),
            "Contatto Scout non trovato");
  call("PATCH", "/api/scout/contacts/e1", R"({"status": "maybe"})", 422);

  // At this point e1 is excluded by the operator, e2 is included and e3 is excluded for its
  // company. A bulk include by condition changes none of them: e2 is skipped as certified mail
  // despite its status, and the reasons of e1 and e3 protect them.
  EXPECT_EQ(call("POST", "/api/scout/runs/" + run + "/contacts/bulk", R"({"status": "included", "where": {}})"),
            (json::object{{"updated", 0}, {"skipped_pec", 1}, {"skipped_protected", 2}}));
  // Ids are trimmed and counted once, so " e1 " and "e1" are one contact. Naming contacts by id
  // lifts the protection of e1 and e3, giving 2 updates, but certified mail is still skipped.
  EXPECT_EQ(call("POST", "/api/scout/runs/" + run + "/contacts/bulk",
                 R"({"status": "included", "ids": [" e1 ", "e1", "e3", "e2"]})"),
            (json::object{{"updated", 2}, {"skipped_pec", 1}, {"skipped_protected", 0}}));
  EXPECT_EQ(call("POST", "/api/scout/runs/none/contacts/bulk", R"({"status": "included", "where": {}})", 404)
                .at("detail"),
            "Run Scout non trovato");
  // Blank ids leave an empty selection, which is refused instead of being taken as all contacts. A
  // condition that asks to include certified mail is refused as well.
  call("POST", "/api/scout/runs/" + run + "/contacts/bulk", R"({"status": "included", "ids": ["  "]})", 422);
  call("POST", "/api/scout/runs/" + run + "/contacts/bulk", R"({"status": "included", "where": {"email_kind": "pec"}})",
       422);
}

TEST(ScoutDryRunTest, RefusedOutsideADeveloperBuild) {
  Installation inst({}, "vokmar-packaged-consumer");
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  inst.sign_in("acct-owner", "owner");
  auto r = inst.call("POST", "/api/scout/start", R"({"query_text": "demo", "dry_run": true})");
  EXPECT_EQ(r.status, 403u) << r.body;
  EXPECT_EQ(json::parse(r.body).at("detail"), "La modalità dry-run è disponibile solo nelle build di sviluppo.");
  // Still a dry run, but the blank text is reported first: the query is checked before the build.
  r = inst.call("POST", "/api/scout/start", R"({"query_text": "   ", "dry_run": true})");
  EXPECT_EQ(r.status, 422u) << r.body;
  EXPECT_EQ(json::parse(r.body).at("detail"), "La descrizione del prospect ideale non può essere vuota.");
}

TEST(ScoutKillTest, ARunKilledByPidIsFailedAtTheNextStartWithItsContacts) {
  TempDir sites_dir("scout-kill-sites");
  write_company_sites(sites_dir.path(), kSites, 2);
  ScoutSites sites(sites_dir.path());
  TempDir data("scout-kill-data");
  auto env = server_env(sites);
  // Both installations below use this data directory, so the second one finds the database the
  // first one left.
  env["XDG_DATA_HOME"] = data.path().string();
  env["SCOUT_FETCH_DELAY_SECONDS"] = "0.5";  // slow enough to be caught in the middle
  // One site at a time, so contacts of the first sites are stored while others are still to be
  // visited.
  env["SCOUT_CONCURRENCY"] = "1";
  FakeScoutGateway gateway;
  gateway.sites = farm_urls(kSites);
  std::string id;
  std::size_t kept = 0;
  {
    auto inst = std::make_unique<Installation>(env, "vokmar-packaged-dev");
    ASSERT_TRUE(inst->ready()) << inst->app().out();
    gateway.install(inst->service());
    inst->sign_in("acct-owner", "owner");
    auto r = inst->call("POST", "/api/scout/start", R"({"query_text": "impiantisti zzk"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    id = std::string(json::parse(r.body).at("run_id").as_string());
    // Waits up to about 30 seconds for the first stored contact, which shows that the run is under
    // way and has something to lose.
    for (int i = 0; i < 1500 && contacts_of(id).empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(contacts_of(id).empty());
    // SIGKILL cannot be caught, so the server gets no chance to close the run's row. The contacts
    // are counted after it, because more may have been stored since the loop ended.
    ASSERT_TRUE(inst->app().stop(SIGKILL));
    kept = contacts_of(id).size();
  }
  auto inst = std::make_unique<Installation>(env, "vokmar-packaged-dev");
  ASSERT_TRUE(inst->ready()) << inst->app().out();
  // Read without polling: the interrupted run must already be closed by the time the new server
  // reports ready.
  const auto row = run_row(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "failed");
  EXPECT_EQ(row->error, std::optional<std::string>("Interrotto dal riavvio dell'applicazione"));
  EXPECT_EQ(contacts_of(id).size(), kept);
  // The companies it read are at least those its kept contacts come from.
  std::set<std::string> companies;
  // Contacts are grouped by the application's own company key, so several addresses of one company
  // count once. The count on the row must match these groups, which shows that it was brought up
  // to date after the kill.
  for (const auto& c : contacts_of(id)) companies.insert(core::scout::company_key_for(c.website, *c.company_name));
  EXPECT_EQ(row->companies_found, static_cast<std::int64_t>(companies.size()));
  EXPECT_GT(row->companies_found, 0);

  // A run under way when the server is asked to stop does not keep it from ending cleanly.
  gateway.install(inst->service());
  inst->sign_in("acct-owner", "owner");
  auto r = inst->call("POST", "/api/scout/start", R"({"query_text": "impiantisti zzt"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  const std::string next(json::parse(r.body).at("run_id").as_string());
  // Waits for a stored contact again, so the stop below meets a run in the middle of its visits.
  for (int i = 0; i < 1500 && contacts_of(next).empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(inst->app().stop(), 0) << inst->app().err();
}

// Ten small sites whose every path but the home page answers a slow 404 (their robots files and
// sitemaps too): a stop, and a deletion, reach the visits in any request, so the run has ended
// soon after it, and no request starts after it.
TEST(ScoutStopTest, AStopOrADeletionEndsVisitsOfSlowNotFoundPages) {
  TempDir sites_dir("scout-slow-sites");
  // Gives names such as "stop3.test" and "delete3.test"; the prefix later tells the requests of
  // the two passes apart.
  const auto host = [](const std::string& how, int i) { return how + std::to_string(i) + ".test"; };
  for (const std::string how : {"stop", "delete"})
    for (int i = 1; i <= 10; ++i) {
      const std::filesystem::path dir = sites_dir.path() / host(how, i);
      std::filesystem::create_directories(dir);
      std::ofstream(dir / "index.html") << "<html><head><title>Lento " << i << "</title></head><body><h1>Lento " << i
                                        << "</h1></body></html>";
      std::ofstream(dir / "_routes.json") << R"({"*": {"status": 404, "delay": 1}})";
    }
  ScoutSites sites(sites_dir.path());
  auto env = server_env(sites);
  // With ten sites and five visits at a time, some sites are still waiting when the run is ended,
  // so a visit begun too late would show up among the requests.
  env["SCOUT_CONCURRENCY"] = "5";
  env["SCOUT_MAX_PAGES_PER_SITE"] = "5";
  // Declared after the sites and before the installation, so the server is destroyed first and the
  // services it calls outlive it.
  FakeScoutGateway gateway;
  Installation inst(env, "vokmar-packaged-dev");
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  gateway.install(inst.service());
  inst.sign_in("acct-owner", "owner");
  for (const std::string how : {"stop", "delete"}) {
    SCOPED_TRACE(how);
    // Requests to this pass's sites.
    const auto requests = [&] {
      std::vector<SiteRequest> out;
      for (SiteRequest& r : sites.requests())
        if (r.host.starts_with(how)) out.push_back(std::move(r));
      return out;
    };
    // The gateway serves both passes, so its list is replaced with the sites of this one before
    // the run starts.
    gateway.sites.clear();
    for (int i = 1; i <= 10; ++i) gateway.sites.push_back("http://" + host(how, i) + "/");
    auto r = inst.call("POST", "/api/scout/start", R"({"query_text": "impiantisti zzs", "max_companies": 10})");
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::string id(json::parse(r.body).at("run_id").as_string());
    // Until the visits are past their home pages, among the slow answers.
    const auto not_found_requests = [&] {
      std::size_t n = 0;
      // The comparison adds 1 or 0. The home page and the robots file do not count: of "/",
      // "/robots.txt" and "/sitemap.xml" just the last one does.
      for (const auto& request : requests()) n += request.path != "/" && request.path != "/robots.txt";
      return n;
    };
    ASSERT_TRUE(sites.wait_for_requests([&] { return not_found_requests() >= 5; }, 30s));

    // Two clocks are read before the call: the steady one measures how long the run takes to end,
    // the system one gives seconds since the epoch to compare with the times of the requests.
    const auto stopped_at = std::chrono::steady_clock::now();
    const double stop_time = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (how == "stop") {
      r = inst.call("POST", "/api/scout/stop");
      ASSERT_EQ(r.status, 200u) << r.body;
      EXPECT_EQ(json::parse(r.body), (json::object{{"stopped", true}}));
    } else {
      r = inst.call("DELETE", "/api/scout/runs/" + id);
      ASSERT_EQ(r.status, 200u) << r.body;
      EXPECT_EQ(json::parse(r.body), (json::object{{"deleted", true}}));
    }
    // The runner's last line follows the run's end and the closing of its row.
    EXPECT_TRUE(inst.app().wait_for_out(
        [&](const std::string& out) { return !lines_with(out, {"scout.runner.finished", id}).empty(); }, 10s));
    // The log line is awaited for up to 10 seconds but must come within 5, so a slow ending is
    // reported as such and not just as a line that did not appear.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 5s) << "still running";
    EXPECT_FALSE(json::parse(inst.call("GET", "/api/scout/status").body).at("running").as_bool());
    if (how == "stop") {
      EXPECT_EQ(run_row(id)->status, "stopped");
    } else {
      EXPECT_FALSE(run_row(id));
    }
    // The requests in flight at the stop finish; none starts after it.
    for (const auto& request : requests()) EXPECT_LT(request.time, stop_time + 2) << request.host << request.path;
  }
}

}  // namespace
}  // namespace vokmar::testing
