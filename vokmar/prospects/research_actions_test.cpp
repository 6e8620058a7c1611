// The research actions in process, with a scripted model and search and a real database file:
// what stays stored when the research fails, and the contact deleted between the two units.
#include "vokmar/prospects/research_actions.h"

#include <gtest/gtest.h>

#include "tests/support/fake_web_search.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_database.h"
#include "tests/support/tool_llm_client.h"
#include "vokmar/account/errors.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/clock.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/research/research_prospect.h"

namespace vokmar::prospects {
namespace {

namespace json = boost::json;
using testing::run_coroutine;

const core::Instant kNow = core::Instant(date::sys_days(date::year{2026} / 12 / 17));

json::object answer() {
  return {{"company_summary", "Acme produce viti."},
          {"relevant_signals", json::array{"nuova sede"}},
          {"sources", json::array{"https://acme.it"}},
          {"reliability_score", 80},
          {"reliability_flags", json::array{}},
          {"inferred_facts", json::array{json::object{
                                 {"field", "work_city"}, {"value", "Milano"}, {"confidence", 0.9}, {"source", "website"}}}}};
}

class ResearchActions : public ::testing::Test {
 protected:
  ResearchActions() : clock_(kNow) {
    ::setenv("LLM_MODEL_RESEARCH", "research-model-x", 1);
    clear_settings_cache();
    add_prospect("p1");
    add_prospect("p2");  // same company and name: same identity key
    own_ = add_research("p1", R"([{"label": "Mario Rossi", "detail": "CTO"}, 7, {"label": "Mario Rossi", "detail": "Roma"}])");
    clone_ = add_research("p2");
  }
  ~ResearchActions() override {
    ::unsetenv("LLM_MODEL_RESEARCH");
    clear_settings_cache();
  }

  void add_prospect(const std::string& id) {
    db::session_scope([&](db::Session& s) {
      s.insert(models::Prospect{.id = id, .campaign_id = "c1", .full_name = "Mario Rossi", .email = "mario@acme.it",
                                .company_name = "Acme Srl", .category = "cliente"});
    });
  }
  models::Research add_research(const std::string& prospect_id, std::string candidates = "[]") {
    models::Research r;
    r.prospect_id = prospect_id;
    r.company_summary = "old";
    r.cache_key = research::prospect_cache_key(prospect("p1"));
    r.reliability_score = 60;
    r.candidates = std::move(candidates);
    r.generated_at = core::utc_datetime(kNow - std::chrono::hours(1));
    db::session_scope([&](db::Session& s) { s.insert(r); });
    return r;
  }
  models::Prospect prospect(const std::string& id) {
    return *db::read_scope([&](db::Session& s) { return s.get<models::Prospect>(id); });
  }
  std::vector<std::string> research_ids() {
    auto rows = db::read_scope([](db::Session& s) { return s.select<models::Research>("ORDER BY rowid"); });
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
  ResearchRun run(std::function<void()> before_research = {}) {
    return ResearchRun{.clients =
                           [this, before_research] {
                             if (before_research) before_research();
                             return ResearchClients{llm_, search_};
                           },
                       .sleep = [](std::chrono::milliseconds) -> boost::asio::awaitable<void> { co_return; }};
  }
  json::object refresh() { return run_coroutine(refresh_research("p1", run())); }
  json::object choose(SelectCandidateRequest request) {
    return run_coroutine(select_research_candidate("p1", std::move(request), "op-1", run()));
  }

  testing::TempDatabase db_;
  core::FixedClock clock_;
  std::shared_ptr<testing::ToolLLMClient> llm_ = std::make_shared<testing::ToolLLMClient>();
  std::shared_ptr<testing::FakeWebSearch> search_ = std::make_shared<testing::FakeWebSearch>();
  models::Research own_;
  models::Research clone_;
};

TEST_F(ResearchActions, RefreshDeletesTheOldRecordsOnlyOnceTheNewOneIsStored) {
  testing::LogCapture logs;
  llm_->tool(answer());
  const json::object out = refresh();
  EXPECT_EQ(out.at("old_research_deleted"), 2);
  EXPECT_EQ(research_ids(), std::vector<std::string>{std::string(out.at("research_id").as_string())});
  EXPECT_EQ(out.at("generated_at"), "2026-12-17T00:00:00+00:00");
  const auto events = logs.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name(), "research.force_refresh.start");
  ASSERT_TRUE(events.front().has("old_research_deleted"));
  EXPECT_EQ(*events.front().value("old_research_deleted"), core::log::Value(2));
}

TEST_F(ResearchActions, FailedResearchLeavesEveryRecordOfTheIdentity) {
  const std::vector<std::string> before = research_ids();
  struct Case {
    const char* name;
    std::function<void()> script;
  } cases[] = {
      {"model error", [&] { llm_->fail(core::llm::APIConnectionError("down", core::llm::LLMRoute::gateway)); }},
      {"search rate limit",
       [&] {
         search_->failures["Acme Srl"] = [] { throw account::RateLimitedError("limited", 5); };
         llm_->tool(answer());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    search_->failures.clear();
    llm_->script.clear();
    c.script();
    EXPECT_ANY_THROW(refresh());
    SelectCandidateRequest request;
    request.index = 0;
    c.script();
    EXPECT_ANY_THROW(choose(request));
    EXPECT_EQ(research_ids(), before);
  }
}

TEST_F(ResearchActions, ContactDeletedBeforeTheResearchStartsChangesNothing) {
  const std::vector<std::string> before = research_ids();
  auto remove = [] { db::session_scope([](db::Session& s) { s.execute("DELETE FROM prospect WHERE id = 'p1'"); }); };
  try {
    run_coroutine(refresh_research("p1", run(remove)));
    ADD_FAILURE() << "no error";
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.status(), 404u);
    EXPECT_EQ(json::value(e.detail()), "Prospect sparito durante il refresh");
  }
  EXPECT_EQ(research_ids(), before);
  EXPECT_TRUE(llm_->requests.empty());
  EXPECT_TRUE(search_->calls.empty());
}

TEST_F(ResearchActions, ContactDeletedBeforeTheChoiceResearchChangesNothing) {
  const std::vector<std::string> before = research_ids();
  auto remove = [] { db::session_scope([](db::Session& s) { s.execute("DELETE FROM prospect WHERE id = 'p1'"); }); };
  SelectCandidateRequest request;
  request.index = 1;
  try {
    run_coroutine(select_research_candidate("p1", request, "op-1", run(remove)));
    ADD_FAILURE() << "no error";
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.status(), 404u);
    EXPECT_EQ(json::value(e.detail()), "Prospect sparito durante la disambiguazione");
  }
  EXPECT_EQ(research_ids(), before);
}

TEST_F(ResearchActions, PinnedListOfEachChoice) {
  struct Case {
    const char* name;
    std::int64_t index;
    std::string manual_label;
    std::string candidates;  // stored
    std::int64_t pinned_index;
    std::string pinned;  // stored on the new record
  } cases[] = {
      {"stored candidate (objects only)", 1, "", own_.candidates.value(), 1,
       R"([{"label": "Mario Rossi", "detail": "CTO"}, {"label": "Mario Rossi", "detail": "Roma"}])"},
      {"manual wins over a valid index", 0, "  Mario Rossi, Brescia  ", R"([{"label": "A"}])", 1,
       R"([{"label": "A"}, {"label": "Mario Rossi, Brescia", "detail": "Profilo indicato dall'operatore", "linkedin_url": ""}])"},
      {"manual after four of five", -1, "x",
       R"([{"label": "1"}, {"label": "2"}, {"label": "3"}, {"label": "4"}, {"label": "5"}])", 4,
       R"([{"label": "1"}, {"label": "2"}, {"label": "3"}, {"label": "4"}, {"label": "x", "detail": "Profilo indicato dall'operatore", "linkedin_url": ""}])"},
      {"manual without candidates", -1, "y", "", 0,
       R"([{"label": "y", "detail": "Profilo indicato dall'operatore", "linkedin_url": ""}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::session_scope([&](db::Session& s) { s.execute("DELETE FROM research"); });
    add_research("p1", c.candidates);
    llm_->tool(answer());
    SelectCandidateRequest request;
    request.index = c.index;
    request.manual_label = c.manual_label;
    const json::object out = choose(request);
    const json::object& view = out.at("research").as_object();
    EXPECT_EQ(view.at("selected_candidate"), c.pinned_index);
    EXPECT_EQ(view.at("candidates"), json::parse(c.pinned));
    EXPECT_EQ(out.at("regenerated_draft_id"), nullptr);
    EXPECT_EQ(out.at("regenerate_error"), nullptr);
    EXPECT_EQ(research_ids().size(), 1u);
  }
}

TEST_F(ResearchActions, ManualLabelIsCutToItsFirst120Characters) {
  llm_->tool(answer());
  SelectCandidateRequest request;
  std::string long_label;
  for (int i = 0; i < 200; ++i) long_label += "à";
  request.manual_label = "  " + long_label + "\u3000";
  const json::object out = choose(request);
  const auto& candidates = out.at("research").at("candidates").as_array();
  std::string want;
  for (int i = 0; i < 120; ++i) want += "à";
  EXPECT_EQ(candidates.back().at("label"), json::value(want));
}

TEST_F(ResearchActions, NoValidChoiceDeletesNothing) {
  const std::vector<std::string> before = research_ids();
  for (const std::int64_t index : {std::int64_t{-1}, std::int64_t{2}, std::int64_t{-5}}) {
    SelectCandidateRequest request;
    request.index = index;
    request.manual_label = " \t";
    try {
      choose(request);
      ADD_FAILURE() << index;
    } catch (const http::HttpError& e) {
      EXPECT_EQ(e.status(), 400u);
      EXPECT_EQ(json::value(e.detail()), NO_VALID_CHOICE_DETAIL);
    }
  }
  EXPECT_EQ(research_ids(), before);
  EXPECT_TRUE(llm_->requests.empty());
}

}  // namespace
}  // namespace vokmar::prospects
