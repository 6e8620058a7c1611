// Quitting the application while runs are live, through the real executable: a send run at a
// pacing of seconds with its third mail inside the transport call, scout runs with the active one
// held at its search and two queued behind it, a pipeline run whose model never answers. Each
// time the signal ends the process with status 0 within seconds, the rows stay open for the next
// start's repairs, nothing further leaves or starts. Then one process per data root: a second
// server on a live data root exits 1 and touches nothing; started right after the first one's
// quit it waits for it and serves.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/integration/drafts_seed.h"
#include "tests/integration/send_fixture.h"
#include "tests/support/fake_scout_gateway.h"
#include "tests/support/scout_site_farm.h"
#include "tests/support/scout_sites.h"
#include "tests/support/sse_client.h"

namespace vokmar::testing {
namespace {

using namespace std::chrono_literals;

// Runs its action when the scope ends: a held fake must let go of its request before the fake
// server of an installation is taken down, also when a check stops the test early.
struct OnExit {
  std::function<void()> action;
  ~OnExit() { action(); }
};

// A quit must end the process within this, whatever runs are live.
constexpr auto QUIT_LIMIT = std::chrono::seconds(10);

// Sends the signal and waits for the exit; the status, none when the process outlived QUIT_LIMIT.
std::optional<int> quit(AppProcess& app, int sig) {
  kill(app.pid(), sig);
  return app.wait_exit(QUIT_LIMIT);
}

TEST(QuitDuringRuns, ASendRunEndsAtTheSignalAndTheRestartResumesIt) {
  SmtpPeer peer;
  TempDir home("quit-send-home");
  auto env = app_env(peer);
  env["XDG_DATA_HOME"] = home.path().string();
  env["SEND_MIN_INTERVAL_SECONDS"] = "2";
  env["SEND_DAILY_CAP"] = "1000";
  const std::string campaign = "quit";
  std::string mailbox;
  {
    Installation inst(env, "vokmar-packaged-dev");
    ASSERT_TRUE(inst.ready()) << inst.app().out();
    inst.sign_in("acct-owner", "owner");
    mailbox = create_mailbox(inst, "quit@firm.it", peer.port());
    seed_campaign(campaign, mailbox, 6);
    // The third mail is stored by the peer and never answered: the signal finds it in flight.
    db::session_scope([&](db::Session& s) {
      auto p = s.get<models::Prospect>(campaign + "-p2");
      p->email = "flaky-silent-quit@cliente.example";
      s.update(*p);
    });
    const HttpResult r = inst.call("POST", "/api/campaigns/" + campaign + "/send/start");
    ASSERT_EQ(r.status, 200u) << r.body;
    ASSERT_TRUE(wait_for_change(peer.maildir(), [&] { return peer.stored_count() >= 3; }, 60s));
    EXPECT_EQ(quit(inst.app(), SIGTERM), std::optional<int>(0)) << inst.app().out();
    std::this_thread::sleep_for(2500ms);  // a pacing gap: a run still going would send meanwhile
    EXPECT_EQ(peer.stored_count(), 3u) << "only the mail in flight at the signal was stored";
    EXPECT_TRUE(lines_with(inst.app().out(), {"send.runner.done"}).empty()) << inst.app().out();
  }

  Installation inst(env, "vokmar-packaged-dev");
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  inst.sign_in("acct-owner", "owner");
  const auto runs = runs_of(campaign);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "interrupted");

  SseClient stream(inst.port(), "/api/campaigns/" + campaign + "/send/stream");
  const HttpResult r = inst.call("POST", "/api/campaigns/" + campaign + "/send/resume");
  ASSERT_EQ(r.status, 200u) << r.body;
  const std::string text = stream.read_until();
  ASSERT_NE(text.find("event: done"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"prospect_id": "quit-p2", "error": "Invio precedente dall'esito incerto: )"), std::string::npos)
      << text;
  const auto per_recipient = peer.per_recipient();
  EXPECT_EQ(peer.stored_count(), 6u);
  for (int i = 0; i < 6; ++i) {
    const std::string to = i == 2 ? "flaky-silent-quit@cliente.example" : campaign + "-p" + std::to_string(i) + "@cliente.example";
    EXPECT_EQ(per_recipient.count(to) ? per_recipient.at(to) : 0, 1) << to;
  }
}

std::map<std::string, std::optional<std::string>> scout_env(const ScoutSites& sites, const std::filesystem::path& home) {
  return {{"XDG_DATA_HOME", home.string()},
          {"VOKMAR_SCOUT_SITES_ADDRESS", "127.0.0.1:" + std::to_string(sites.port())},
          {"SCOUT_QUEUE_MAX", "3"},
          {"SCOUT_FETCH_DELAY_SECONDS", "0.02"},
          {"SCOUT_CONCURRENCY", "2"},
          {"SCOUT_MAX_PAGES_PER_SITE", "3"}};
}

std::optional<models::ScoutRun> scout_row(const std::string& id) {
  return db::read_scope([&](db::Session& s) { return s.get<models::ScoutRun>(id); });
}

std::size_t scout_contacts(const std::string& id) {
  return db::read_scope([&](db::Session& s) { return s.select<models::ScoutContact>("WHERE run_id = ?", id).size(); });
}

std::string start_scout(Installation& inst, const std::string& mark) {
  const HttpResult r = inst.call("POST", "/api/scout/start", R"({"query_text": "impiantisti )" + mark + R"("})");
  EXPECT_EQ(r.status, 200u) << r.body;
  return std::string(json::parse(r.body).at("run_id").as_string());
}

// The scout runs of this test's sites and gateway.
struct ScoutRig {
  ScoutRig() : sites_dir("quit-scout-sites"), home("quit-scout-home") {
    write_company_sites(sites_dir.path(), 4, 2);
    sites = std::make_unique<ScoutSites>(sites_dir.path());
    gateway.sites = farm_urls(4);
  }
  ~ScoutRig() { gateway.release_all(); }
  std::unique_ptr<Installation> start() {
    auto inst = std::make_unique<Installation>(scout_env(*sites, home.path()), "vokmar-packaged-dev");
    EXPECT_TRUE(inst->ready()) << inst->app().out();
    gateway.install(inst->service());
    inst->sign_in("acct-owner", "owner");
    return inst;
  }
  TempDir sites_dir;
  TempDir home;
  std::unique_ptr<ScoutSites> sites;
  FakeScoutGateway gateway;
};

// SIGINT takes the road of SIGTERM.
TEST(QuitDuringRuns, ScoutRunsEndAtTheSignalAndNoQueuedRunStarts) {
  ScoutRig rig;
  for (const char* mark : {"zzh", "zzi", "zzj"}) rig.gateway.hold(mark);
  std::vector<std::string> ids;
  {
    auto inst = rig.start();
    OnExit release{[&] { rig.gateway.release_all(); }};  // the abandoned search is answered to nobody
    for (const char* mark : {"zzh", "zzi", "zzj"}) ids.push_back(start_scout(*inst, mark));
    ASSERT_TRUE(rig.gateway.wait_until_waiting("zzh", 15s));
    ASSERT_EQ(rig.gateway.waiting("zzh"), 1);
    EXPECT_EQ(quit(inst->app(), SIGINT), std::optional<int>(0)) << inst->app().out();
    const std::string out = inst->app().out();
    for (std::size_t i = 1; i < ids.size(); ++i)
      EXPECT_TRUE(lines_with(out, {"scout_state.started", ids[i]}).empty()) << ids[i] << "\n" << out;
    EXPECT_TRUE(lines_with(out, {"scout.runner.finished"}).empty()) << out;
    EXPECT_EQ(rig.gateway.waiting("zzi") + rig.gateway.waiting("zzj"), 0);
  }
  auto inst = rig.start();
  for (const auto& id : ids) {
    const auto row = scout_row(id);
    ASSERT_TRUE(row) << id;
    EXPECT_EQ(row->status, "failed") << id;
    EXPECT_EQ(row->error, std::optional<std::string>("Interrotto dal riavvio dell'applicazione")) << id;
    EXPECT_EQ(scout_contacts(id), 0u) << id;
  }
  std::this_thread::sleep_for(1s);  // the old process is gone: nothing closes the rows over the repairs
  for (const auto& id : ids) EXPECT_EQ(scout_row(id)->status, "failed") << id;
}

// Requests to the model and the search of the gateway wait until released; with `answer_search`,
// the search answers at once (no results) and only the model never answers.
class HeldGateway {
 public:
  bool answer_search = false;
  void install(FakeAccountService& service) {
    service.intercept = [this](const FakeHttpServer::Request& r) -> std::optional<FakeHttpServer::Reply> {
      if (r.path().rfind("/v1/ai/", 0) != 0) return std::nullopt;
      if (answer_search && r.path() == "/v1/ai/search") return FakeHttpServer::json(200, R"({"organic": []})");
      std::unique_lock lock(mu_);
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
      return FakeHttpServer::json(503, R"({"message":"later"})");
    };
  }
  bool wait_held() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return held_ > 0; });
  }
  // Requests held so far (answered or not).
  int held() {
    std::lock_guard lock(mu_);
    return held_;
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  ~HeldGateway() { release(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

TEST(QuitDuringRuns, APipelineRunEndsAtTheSignalAndItsProspectsAreResetAtTheRestart) {
  TempDir home("quit-pipeline-home");
  const std::map<std::string, std::optional<std::string>> env{{"XDG_DATA_HOME", home.path().string()},
                                                               {"PIPELINE_CONCURRENCY", "2"}};
  const std::string campaign = "quitp";
  HeldGateway model;
  {
    Installation inst(env, "vokmar-packaged-dev");
    OnExit release{[&] { model.release(); }};
    ASSERT_TRUE(inst.ready()) << inst.app().out();
    model.install(inst.service());
    inst.sign_in("acct-owner", "owner");
    db::session_scope([&](db::Session& s) {
      s.execute("DELETE FROM company_profile");
      s.insert(models::CompanyProfile{.id = "default", .company_name = "Ardesia"});
      s.insert(models::Campaign{.id = campaign, .name = "C", .description = "offerta", .event_reference = "e",
                                .signature_block = "s", .opt_out_text = "o", .sender_account_id = "m",
                                .created_by_user_id = ""});
      for (int i = 0; i < 4; ++i) {
        const std::string pid = campaign + "-p" + std::to_string(i);
        s.insert(models::Prospect{.id = pid, .campaign_id = campaign, .full_name = "Mario Rossi",
                                  .email = pid + "@example.com", .company_name = "Rossi", .category = "x"});
        s.insert(models::CampaignProspect{.campaign_id = campaign, .prospect_id = pid, .status = "new"});
      }
    });
    const HttpResult r = inst.call("POST", "/api/campaigns/" + campaign + "/pipeline/start", "{}");
    ASSERT_EQ(r.status, 200u) << r.body;
    ASSERT_TRUE(model.wait_held());
    EXPECT_EQ(quit(inst.app(), SIGTERM), std::optional<int>(0)) << inst.app().out();
    EXPECT_TRUE(lines_with(inst.app().out(), {"pipeline.runner.done"}).empty()) << inst.app().out();
  }
  Installation inst(env, "vokmar-packaged-dev");
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  std::map<std::string, int> statuses;
  db::read_scope([&](db::Session& s) {
    for (const auto& cp : s.select<models::CampaignProspect>("WHERE campaign_id = ?", campaign)) ++statuses[cp.status];
    EXPECT_TRUE(s.select<models::Draft>("WHERE campaign_id = ?", campaign).empty());
  });
  EXPECT_EQ(statuses.count("researching") + statuses.count("generating"), 0u);
  EXPECT_GE(statuses["research_failed"], 1);
}

// A contact with a research and a pending draft, for the requests that wait on the model.
void seed_contact_with_draft() {
  db::session_scope([](db::Session& s) {
    s.execute("DELETE FROM company_profile");
    s.insert(models::CompanyProfile{.id = "default", .company_name = "Ardesia"});
  });
  drafts_seed::add_campaign("qm-c", "");
  drafts_seed::add_prospect("qm-p", "qm-c");
  drafts_seed::add_research("qm-p", "2026-01-01 09:00:00.000000", "Officina meccanica.");
  drafts_seed::add_draft("qm-d", "qm-p", "qm-c");
}

// Quitting while a request waits on a model that never answers: the request is left behind, the
// process ends at once after the requests' grace, no model call starts after the signal, and the
// next start right after serves.
TEST(QuitDuringCalls, ARequestWaitingOnTheModelNeverHoldsTheQuit) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"research refresh", "POST", "/api/prospects/qm-p/research/refresh", ""},
      {"research chat", "POST", "/api/prospects/qm-p/research/chat",
       R"({"messages": [{"role": "user", "content": "Fonti?"}]})"},
      {"regeneration", "POST", "/api/drafts/qm-d/regenerate", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home("quit-call-home");
    const std::map<std::string, std::optional<std::string>> env{{"XDG_DATA_HOME", home.path().string()}};
    HeldGateway model;
    model.answer_search = true;
    std::future<unsigned> answer;  // joined after the process has ended
    {
      Installation inst(env, "vokmar-packaged-dev");
      OnExit release{[&] { model.release(); }};
      ASSERT_TRUE(inst.ready()) << inst.app().out();
      model.install(inst.service());
      inst.sign_in("acct-owner", "owner");
      seed_contact_with_draft();
      answer = std::async(std::launch::async, [port = inst.port(), c] {
        try {
          return http_request(port, c.method, c.target, {{"Content-Type", "application/json"}}, c.body).status;
        } catch (...) {
          return 0u;
        }
      });
      ASSERT_TRUE(model.wait_held()) << inst.app().out();
      const int calls_at_signal = model.held();
      const auto signalled = std::chrono::steady_clock::now();
      EXPECT_EQ(quit(inst.app(), SIGTERM), std::optional<int>(0)) << inst.app().out();
      EXPECT_LT(std::chrono::steady_clock::now() - signalled, QUIT_LIMIT);
      EXPECT_EQ(model.held(), calls_at_signal) << "a model call was made after the signal";
      EXPECT_EQ(occurrences(inst.app().out(), "api.shutdown "), 1u) << inst.app().out();
    }
    answer.wait();
    Installation next(env, "vokmar-packaged-dev");
    EXPECT_TRUE(next.ready()) << next.app().out() << next.app().err();
  }
}

// Whether process `pid` catches signal `sig` (its handler is installed), from /proc.
bool catches(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

// A signal during start-up ends the process once its current step is over: status 0 and one
// line, whether it came before the log was set up, during the start-up steps or while waiting
// for the data root's lock. The offsets count from the program's first instruction, when its
// handler is in place: before it (loading the libraries) nothing of the program runs.
TEST(QuitDuringStartUp, ASignalBeforeServingEndsTheProcessCleanly) {
  for (const auto offset : {0ms, 10ms, 50ms, 100ms}) {
    SCOPED_TRACE(std::to_string(offset.count()) + " ms");
    AppProcess app("vokmar-packaged-dev");
    for (int i = 0; i < 3000 && !catches(app.pid(), SIGTERM); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(catches(app.pid(), SIGTERM)) << app.out() << app.err();
    std::this_thread::sleep_for(offset);
    EXPECT_EQ(quit(app, SIGTERM), std::optional<int>(0)) << app.out() << app.err();
    const std::string said = app.out() + app.err();
    EXPECT_EQ(occurrences(said, "api.stopped_before_serving") + occurrences(said, "api.shutdown "), 1u) << said;
  }

  // During the lock wait: at once, not after the wait.
  TempDir home("quit-lock-home");
  const std::map<std::string, std::optional<std::string>> env{{"XDG_DATA_HOME", home.path().string()}};
  Installation first(env, "vokmar-packaged-dev");
  ASSERT_TRUE(first.ready()) << first.app().out();
  AppProcess second("vokmar-packaged-dev", env);
  std::this_thread::sleep_for(1500ms);
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(quit(second, SIGTERM), std::optional<int>(0)) << second.out() << second.err();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
  const std::string said = second.out() + second.err();
  EXPECT_EQ(lines_with(said, {"api.stopped_before_serving", "data_root_lock"}).size(), 1u) << said;
  EXPECT_TRUE(lines_with(said, {"api.data_root_in_use"}).empty()) << said;
  EXPECT_EQ(first.call("GET", "/api/health").status, 200u);
}

// A lock file that cannot be opened is said as such, at once; a link there is not followed.
TEST(DataRootLock, ALockFileThatCannotBeOpenedIsToldAsSuch) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& root)> prepare;
    const char* reason;
  };
  const Case cases[] = {
      {"a directory", [](const auto& root) { std::filesystem::create_directories(root / "vokmar.lock"); },
       "open: Is a directory"},
      {"a dangling link",
       [](const auto& root) {
         std::filesystem::create_directories(root);
         std::filesystem::create_symlink(root / "elsewhere", root / "vokmar.lock");
       },
       "open: Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home("lock-fail-home");
    const auto root = home.path() / "vokmar";
    c.prepare(root);
    const auto started = std::chrono::steady_clock::now();
    AppProcess app("vokmar-packaged-dev", {{"XDG_DATA_HOME", home.path().string()}});
    EXPECT_EQ(app.wait_exit(60s), std::optional<int>(1)) << app.out() << app.err();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "no wait";
    const std::string said = app.out() + app.err();
    EXPECT_EQ(lines_with(said, {"api.data_root_lock_failed", root.string(), c.reason}).size(), 1u) << said;
    EXPECT_TRUE(lines_with(said, {"api.data_root_in_use"}).empty()) << said;
    EXPECT_FALSE(std::filesystem::exists(root / "elsewhere"));
  }
}

TEST(DataRootLock, OneServingProcessPerDataRoot) {
  ScoutRig rig;
  auto first = rig.start();
  OnExit release{[&] { rig.gateway.release_all(); }};
  // A row the first process would close itself; a start-up's repairs would mark it failed.
  const models::ScoutRun open_row{.query_text = "impiantisti", .status = "running"};
  db::session_scope([&](db::Session& s) { s.insert(open_row); });

  // A second server while the first one serves: it waits its while, then gives up.
  auto env = scout_env(*rig.sites, rig.home.path());
  env["CLOUD_BASE_URL"] = first->service().base_url();
  {
    AppProcess second("vokmar-packaged-dev", env);
    EXPECT_EQ(second.wait_exit(60s), std::optional<int>(1)) << second.out() << second.err();
    const std::string said = second.out() + second.err();
    EXPECT_EQ(lines_with(said, {"api.data_root_in_use", first->root().string()}).size(), 1u) << said;
    EXPECT_TRUE(lines_with(said, {"api.startup"}).empty()) << said;
  }
  EXPECT_EQ(scout_row(open_row.id)->status, "running") << "the second server repaired nothing";
  EXPECT_EQ(first->call("GET", "/api/scout/status").status, 200u);

  // Started right after the first one's quit, while its run still holds it, the next server waits
  // for it and then serves.
  rig.gateway.hold("zzl");
  const std::string id = start_scout(*first, "zzl");
  for (int i = 0; i < 1500 && rig.gateway.waiting("zzl") == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(rig.gateway.waiting("zzl"), 1);
  kill(first->app().pid(), SIGTERM);
  auto third = rig.start();
  ASSERT_TRUE(third->ready());
  EXPECT_EQ(first->app().wait_exit(QUIT_LIMIT), std::optional<int>(0));
  EXPECT_EQ(scout_row(open_row.id)->status, "failed");
  EXPECT_EQ(scout_row(id)->status, "failed");
}

}  // namespace
}  // namespace vokmar::testing
