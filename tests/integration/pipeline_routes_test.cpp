// The pipeline routes of the real executable (a developer build, so that dry runs with the mock
// model and search clients are allowed): the start's order of refusals, a whole run followed on
// the event stream to its "done", the final status, stop and reset.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "tests/integration/installation.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

// The names of the events of a stream's text, in order.
std::vector<std::string> event_names(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = text.find("event: "); at != std::string::npos; at = text.find("event: ", at + 1)) {
    const std::size_t end = text.find_first_of("\r\n", at);
    out.push_back(text.substr(at + 7, end - at - 7));
  }
  return out;
}

class PipelineRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation({{"VOKMAR_STREAM_PING_SECONDS", "0.2"}, {"VOKMAR_STREAM_COMMENT_SECONDS", "0.1"}},
                             "vokmar-packaged-dev");
    ASSERT_TRUE(inst_->ready()) << inst_->app().out();
    inst_->sign_in("acct-owner", "owner");
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }

  static void seed_campaign(const std::string& id, const std::string& offer, int prospects,
                            const std::string& status = "new") {
    db::session_scope([&](db::Session& s) {
      s.insert(models::Campaign{.id = id, .name = "C " + id, .description = offer, .event_reference = "e",
                                .signature_block = "s", .opt_out_text = "o", .sender_account_id = "m",
                                .created_by_user_id = ""});
      for (int i = 0; i < prospects; ++i) {
        const std::string pid = id + "-p" + std::to_string(i);
        s.insert(models::Prospect{.id = pid, .campaign_id = id, .full_name = "Mario Rossi " + std::to_string(i),
                                  .email = pid + "@example.com", .company_name = "Rossi " + std::to_string(i),
                                  .category = "x"});
        s.insert(models::CampaignProspect{.campaign_id = id, .prospect_id = pid, .status = status});
      }
    });
  }
  static void set_company(const std::string& name) {
    db::session_scope([&](db::Session& s) {
      s.execute("DELETE FROM company_profile");
      s.insert(models::CompanyProfile{.id = "default", .company_name = name});
    });
  }
  static HttpResult start(const std::string& campaign, const std::string& body = {}) {
    return inst_->call("POST", "/api/campaigns/" + campaign + "/pipeline/start", body);
  }
  static std::string detail(const HttpResult& r) {
    return json::value_to<std::string>(json::parse(r.body).at("detail"));
  }
  // A client of a campaign's event stream. Once constructed, the server has answered the headers,
  // so the client is subscribed: every event published from then on reaches it.
  class StreamClient {
   public:
    explicit StreamClient(const std::string& campaign) : socket_(connect_to(io_, inst_->port())) {
      const std::string req = "GET /api/campaigns/" + campaign + "/pipeline/stream HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(inst_->port()) + "\r\n\r\n";
      boost::asio::write(socket_, boost::asio::buffer(req));
      read_until("\r\n\r\n");
    }
    // The text read so far, once it holds "done", "error" or `until` (or after the time limit).
    std::string read_until(const std::string& until = "event: done") {
      char buf[4096];
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (text_.find(until) == std::string::npos && text_.find("event: done") == std::string::npos &&
             text_.find("event: error") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        boost::system::error_code ec;
        const std::size_t n = socket_.read_some(boost::asio::buffer(buf), ec);
        if (ec) break;
        text_.append(buf, n);
      }
      return text_;
    }

   private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::string text_;
  };

  static Installation* inst_;
};
Installation* PipelineRoutesTest::inst_ = nullptr;

TEST_F(PipelineRoutesTest, StartRefusesInTheOrderOfItsChecks) {
  seed_campaign("no-offer", "   ", 2);
  seed_campaign("empty", "Audit energetico", 0);
  seed_campaign("all-drafted", "Audit energetico", 2, "drafted");
  struct Case {
    const char* name;
    std::string company;
    std::string campaign;
    std::string body;
    unsigned status;
    std::string detail;
  };
  const Case cases[] = {
      {"missing campaign", "Ardesia", "nope", R"({"dry_run": true})", 404, "Campagna non trovata"},
      {"sender company before the empty list", " ", "empty", "", 403,
       "Configura il nome dell'azienda mittente in Impostazioni → Profilo azienda prima di generare le mail."},
      {"offer blank and no brief", "Ardesia", "no-offer", "", 403,
       "La campagna non ha un'offerta: compila «La tua offerta» nella campagna oppure allega un brief prima di "
       "generare."},
      {"nothing to process", "Ardesia", "all-drafted", "", 400,
       "Nessun prospect in stato new/research_failed da processare"},
      {"a null body takes every default", "Ardesia", "all-drafted", "null", 400,
       "Nessun prospect in stato new/research_failed da processare"},
      {"a body that does not fit", "Ardesia", "all-drafted", R"({"dry_run": "yes"})", 422, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_company(c.company);
    const HttpResult r = start(c.campaign, c.body);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(detail(r), c.detail);
    }
  }
}

TEST_F(PipelineRoutesTest, ADryRunIsFollowedToItsEndAndLeavesItsFinalStatus) {
  set_company("Ardesia Consulenze");
  seed_campaign("run", "Audit energetico", 3);
  seed_campaign("other", "Audit energetico", 1);

  // Never run: the idle record, and nothing to stop.
  EXPECT_EQ(inst_->call("GET", "/api/campaigns/run/pipeline/status").body,
            R"({"run_id":null,"running":false,"started_at":null,"total":0,"completed":0,"succeeded":0,"failed":0,)"
            R"("current":null,"cost_estimate_eur":0.0,"cost_actual_eur":0.0})");
  const HttpResult no_run = inst_->call("POST", "/api/campaigns/run/pipeline/stop");
  EXPECT_EQ(no_run.status, 404u);
  EXPECT_EQ(detail(no_run), "Nessuna pipeline in esecuzione per questa campagna");

  // A client that subscribes before the start sees an empty replay, then the whole run.
  StreamClient early("run");
  const HttpResult started = start("run", R"({"dry_run": true, "prospect_ids": ["run-p0", "run-p2", "other-p0"]})");
  ASSERT_EQ(started.status, 200u) << started.body;
  const json::object answer = json::parse(started.body).as_object();
  const std::string run_id = json::value_to<std::string>(answer.at("run_id"));
  EXPECT_EQ(run_id.size(), 32u);
  EXPECT_EQ(run_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(answer.at("total"), 2);
  EXPECT_EQ(answer.at("dry_run"), true);

  const std::string stream = early.read_until();
  ASSERT_NE(stream.find("event: done"), std::string::npos) << stream << inst_->app().err();
  EXPECT_EQ(event_names(stream).front(), "prospect_start");

  // "done" goes out after the run has ended, so the status no longer says running.
  const json::object status =
      json::parse(inst_->call("GET", "/api/campaigns/run/pipeline/status").body).as_object();
  EXPECT_EQ(status.at("running"), false);
  EXPECT_EQ(status.at("run_id"), json::value(run_id));
  EXPECT_EQ(status.at("total"), 2);
  EXPECT_EQ(status.at("completed"), 2);
  EXPECT_EQ(status.at("succeeded").as_int64() + status.at("failed").as_int64(), 2);

  // The prospect left out of the selection was not touched.
  const auto untouched = db::read_scope([](db::Session& s) {
    return s.select<models::CampaignProspect>("WHERE prospect_id = ?", std::string("run-p1")).at(0).status;
  });
  EXPECT_EQ(untouched, "new");

  // After the end: stop has nothing to stop, and the reset finds nothing stuck.
  EXPECT_EQ(inst_->call("POST", "/api/campaigns/run/pipeline/stop").status, 404u);
  const HttpResult reset = inst_->call("POST", "/api/campaigns/run/pipeline/reset-stuck");
  EXPECT_EQ(reset.status, 200u);
  EXPECT_EQ(reset.body, R"({"reset":0})");
  const HttpResult reset_missing = inst_->call("POST", "/api/campaigns/nope/pipeline/reset-stuck");
  EXPECT_EQ(reset_missing.status, 404u);
}

TEST_F(PipelineRoutesTest, ResetTurnsStuckParticipationsIntoResearchFailed) {
  seed_campaign("stuck", "Audit energetico", 2, "researching");
  const HttpResult reset = inst_->call("POST", "/api/campaigns/stuck/pipeline/reset-stuck");
  EXPECT_EQ(reset.status, 200u);
  EXPECT_EQ(reset.body, R"({"reset":2})");
  const auto statuses = db::read_scope([](db::Session& s) {
    std::vector<std::string> out;
    for (const auto& l : s.select<models::CampaignProspect>("WHERE campaign_id = ?", std::string("stuck")))
      out.push_back(l.status);
    return out;
  });
  EXPECT_EQ(statuses, (std::vector<std::string>{"research_failed", "research_failed"}));
}

TEST_F(PipelineRoutesTest, TwoStartsAtOnceGiveOneRunAndAStopEndsItWithDone) {
  set_company("Ardesia Consulenze");
  seed_campaign("big", "Audit energetico", 200);
  auto first = std::async(std::launch::async, [] { return start("big", R"({"dry_run": true})"); });
  auto second = std::async(std::launch::async, [] { return start("big", R"({"dry_run": true})"); });
  const HttpResult a = first.get(), b = second.get();
  std::vector<unsigned> statuses{a.status, b.status};
  std::sort(statuses.begin(), statuses.end());
  ASSERT_EQ(statuses, (std::vector<unsigned>{200, 409})) << a.body << b.body;
  EXPECT_EQ(detail(a.status == 409 ? a : b), "Pipeline già in esecuzione per questa campagna");

  // A reset while the run is active is refused.
  const HttpResult reset = inst_->call("POST", "/api/campaigns/big/pipeline/reset-stuck");
  EXPECT_EQ(reset.status, 409u);
  EXPECT_EQ(detail(reset), "Una pipeline è in esecuzione. Usa /pipeline/stop prima.");

  // So is the campaign's delete: the run would go on writing drafts of a campaign that is gone.
  const HttpResult deleted = inst_->call("DELETE", "/api/campaigns/big?delete_prospects=true");
  EXPECT_EQ(deleted.status, 409u) << deleted.body;
  EXPECT_EQ(detail(deleted), "Pipeline già in esecuzione per questa campagna");
  // And so is the delete of one of its contacts: the run would store a draft and a research of
  // a contact that is gone.
  const HttpResult contact = inst_->call("DELETE", "/api/prospects/big-p199");
  EXPECT_EQ(contact.status, 409u) << contact.body;
  EXPECT_EQ(detail(contact), "Pipeline già in esecuzione per questa campagna");

  // A client joining mid-run first gets the replay, then the live events, to "done".
  StreamClient joined("big");
  const HttpResult stopped = inst_->call("POST", "/api/campaigns/big/pipeline/stop");
  ASSERT_EQ(stopped.status, 200u) << stopped.body;
  const json::object s = json::parse(stopped.body).as_object();
  EXPECT_EQ(s.at("stopped"), true);
  EXPECT_EQ(s.at("processed").as_int64() + s.at("remaining").as_int64(), 200);

  const std::string text = joined.read_until();
  const auto names = event_names(text);
  ASSERT_FALSE(names.empty()) << text;
  EXPECT_EQ(names.front(), "progress");
  EXPECT_EQ(names.back(), "done");
  EXPECT_NE(text.find("\"stopped\": true"), std::string::npos) << text;

  // Prospects never started are untouched; a stop leaves none drafted twice.
  const auto untouched = db::read_scope([](db::Session& s) {
    return s.select<models::CampaignProspect>("WHERE campaign_id = ? AND status = ?", std::string("big"),
                                              std::string("new"))
        .size();
  });
  EXPECT_GT(untouched, 0u);
  // No row of a contact that does not exist.
  const auto orphans = db::read_scope([](db::Session& s) {
    return s.count<models::Draft>("WHERE prospect_id NOT IN (SELECT id FROM prospect)") +
           s.count<models::Research>("WHERE prospect_id NOT IN (SELECT id FROM prospect)");
  });
  EXPECT_EQ(orphans, 0);
  EXPECT_EQ(inst_->call("DELETE", "/api/prospects/big-p199").status, 204u);
}

TEST_F(PipelineRoutesTest, AClientJoiningAfterTheEndGetsTheReplayThenPings) {
  set_company("Ardesia Consulenze");
  seed_campaign("late", "Audit energetico", 1);
  {
    StreamClient during("late");
    ASSERT_EQ(start("late", R"({"dry_run": true})").status, 200u);
    ASSERT_NE(during.read_until().find("event: done"), std::string::npos);
  }
  StreamClient late("late");
  const auto names = event_names(late.read_until("event: ping"));
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "progress");
  EXPECT_EQ(names[1], "prospect_start");
  EXPECT_EQ(names.back(), "ping");
  // Besides the pings, keep-alive comment lines; every line ends with CR LF.
  const std::string text = late.read_until(": keep-alive");
  EXPECT_NE(text.find(": keep-alive\r\n"), std::string::npos) << text;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    ASSERT_EQ(text[at - 1], '\r') << text.substr(0, at + 1);
}

}  // namespace
}  // namespace vokmar::testing
