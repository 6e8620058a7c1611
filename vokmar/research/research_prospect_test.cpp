/*
 * Runs the research of a prospect on a temporary database with a scripted search and model, and
 * checks when a stored row is served, cloned or replaced by a new research. The fixture freezes
 * the clock and sets the time to live to 14 days, so a stored row has an exact age. A test stores
 * its prospects and rows, scripts the model's answers, calls research() and then compares the
 * returned row with the database, the recorded calls and the log events. Settings come from the
 * environment and are cached, so a change of a variable has to be followed by clearing that cache.
 */
#include "vokmar/research/research_prospect.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/fake_web_search.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_llm_client.h"
#include "tests/support/temp_database.h"
#include "tests/support/tool_llm_client.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/clock.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"

namespace vokmar::research {
namespace {

namespace json = boost::json;
using testing::FakeWebSearch;
using testing::run_coroutine;
using testing::ToolLLMClient;

// A fixed instant lets a test place a row exactly on the expiry limit, which a running clock would
// overshoot.
const core::Instant kNow = core::Instant(date::sys_days(date::year{2026} / 12 / 17));

// The Italian text with accents serves two checks: the language detected for the prospect, and
// lists stored with their characters unescaped. There is no inferred role in it.
json::object answer() {
  return {{"company_summary", "Acme è un'azienda di Milano che cresce."},
          {"company_website", "https://acme.it"},
          {"linkedin_url", "https://linkedin.com/in/mario"},
          {"relevant_signals", json::array{"crescita già avviata", "assunzioni"}},
          {"sources", json::array{"https://acme.it"}},
          {"reliability_score", 80},
          {"reliability_flags", json::array{"no_linkedin"}},
          {"inferred_facts", json::array{json::object{
                                 {"field", "work_city"}, {"value", "Milano"}, {"confidence", 0.9}, {"source", "website"}}}}};
}

class ResearchProspectTest : public ::testing::Test {
 protected:
  // The tests of expiry count on these 14 days; the model name is unusual so that its presence in
  // the row proves it came from the settings.
  ResearchProspectTest() : clock_(kNow) {
    ::setenv("RESEARCH_CACHE_TTL_DAYS", "14", 1);
    ::setenv("LLM_MODEL_RESEARCH", "research-model-x", 1);
    clear_settings_cache();
  }
  ~ResearchProspectTest() override {
    ::unsetenv("RESEARCH_CACHE_TTL_DAYS");
    ::unsetenv("LLM_MODEL_RESEARCH");
    clear_settings_cache();
  }

  // The defaults describe the same person at the same company, so prospects added with them share
  // a cache key whatever their id.
  models::Prospect add_prospect(std::string id, std::string company = "Acme Srl",
                                std::string email = "mario@acme.it", std::string name = "Mario Rossi") {
    models::Prospect p;
    p.id = std::move(id);
    p.campaign_id = "c1";
    p.full_name = std::move(name);
    p.email = std::move(email);
    p.company_name = std::move(company);
    p.role_from_excel = "CTO";
    p.category = "cliente";
    // The caller keeps a copy, which stays usable after a test deletes the stored row.
    db::session_scope([&](db::Session& s) { s.insert(p); });
    return p;
  }

  // A stored research of `prospect_id`, `age` old.
  models::Research add_research(const models::Prospect& for_key, std::string prospect_id, std::chrono::hours age,
                                std::optional<std::int64_t> score = 70,
                                std::optional<std::string> facts = std::string(R"([{"field": "x"}])")) {
    models::Research r;
    r.prospect_id = std::move(prospect_id);
    r.company_summary = "cached summary";
    // The key comes from one prospect and the owner from another argument, so a test can store a
    // row that matches a prospect but belongs to someone else, even to an id that was never
    // stored.
    r.cache_key = prospect_cache_key(for_key);
    r.reliability_score = score;
    r.inferred_facts = std::move(facts);
    r.generated_at = core::utc_datetime(kNow - age);
    db::session_scope([&](db::Session& s) { s.insert(r); });
    return r;
  }

  models::Research research(const models::Prospect& p, ResearchRequest request = {}) {
    // Replaces whatever the request holds, so model retries take no time in these tests.
    request.sleep = [](std::chrono::milliseconds) -> boost::asio::awaitable<void> { co_return; };
    return run_coroutine(research_prospect(p, nullptr, llm_, search_, std::move(request)));
  }

  std::vector<models::Research> rows() {
    return db::read_scope([](db::Session& s) { return s.select<models::Research>("ORDER BY generated_at"); });
  }
  models::Prospect stored(const std::string& id) {
    // The prospect must still be stored, as the result is dereferenced unchecked.
    return *db::read_scope([&](db::Session& s) { return s.get<models::Prospect>(id); });
  }

  testing::TempDatabase db_;
  core::FixedClock clock_;
  ToolLLMClient llm_;
  FakeWebSearch search_;
};

TEST_F(ResearchProspectTest, MissRunsTheResearchAndStoresIt) {
  const auto p = add_prospect("p1");
  // The answer is filed under the exact text of the person query: the quoted name followed by the
  // company.
  search_.answers["\"Mario Rossi\" Acme Srl"] = {
      {"Mario Rossi - CTO - Acme Srl | LinkedIn", "CTO", "https://linkedin.com/in/mario", 1, "organic"}};
  llm_.tool(answer());
  testing::LogCapture logs;
  const models::Research r = research(p);

  EXPECT_EQ(r.prospect_id.get(), "p1");
  EXPECT_EQ(r.cache_key, prospect_cache_key(p));
  EXPECT_EQ(r.model, "research-model-x");
  // Lists are stored as JSON text with a space after each comma and with accents as plain UTF-8,
  // not as escapes.
  EXPECT_EQ(r.relevant_signals, R"(["crescita già avviata", "assunzioni"])");
  EXPECT_EQ(r.reliability_flags, R"(["no_linkedin"])");
  EXPECT_EQ(r.inferred_facts, R"([{"field": "work_city", "value": "Milano", "confidence": 0.9, "source": "website"}])");
  // The model's answer gives no role, so this one comes from the prospect or the search results.
  EXPECT_EQ(r.inferred_role, "CTO");
  EXPECT_EQ(r.reliability_score, 80);
  // research_prospect sets no date on a new row; the row's own default takes it from the clock.
  EXPECT_EQ(r.generated_at.instant(), kNow);
  ASSERT_EQ(r.candidates_list().size(), 1u);
  EXPECT_NE(r.raw_search_results.find("=== Risultati ricerca azienda: Acme Srl ==="), std::string::npos);

  const auto stored_rows = rows();
  ASSERT_EQ(stored_rows.size(), 1u);
  EXPECT_EQ(stored_rows[0].id, r.id);
  EXPECT_EQ(stored_rows[0].relevant_signals, r.relevant_signals);
  // The language is written to the prospect in the same unit of work that inserts the row.
  EXPECT_EQ(stored(p.id).detected_language, "it");
  EXPECT_GT(stored(p.id).detected_language_confidence, 0.0);
  EXPECT_EQ(search_.calls.size(), 4u);  // the default window of the settings has a time filter
  const auto names = logs.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "research.start"), 1);
  // With no stored row there is nothing stale: that event needs a row that was found and is
  // incomplete.
  EXPECT_EQ(std::count(names.begin(), names.end(), "research.cache_stale_refresh"), 0);
}

TEST_F(ResearchProspectTest, LongSearchTextIsCutToTenThousandCharacters) {
  const auto p = add_prospect("p1");
  std::string snippet;
  // Each "é" takes two bytes, so 12,000 characters are 24,000 bytes. A cut at 10,000 bytes would
  // leave about 5,000 characters and fail the length check below.
  for (int i = 0; i < 12000; ++i) snippet += "é";
  search_.answers["Acme Srl"] = {{"t", snippet, "https://acme.it", 1, "organic"}};
  llm_.tool(answer());
  const models::Research r = research(p, {ResearchOptions{false, "none"}, std::nullopt, 0, {}});
  EXPECT_EQ(core::text::length(r.raw_search_results), RAW_SEARCH_RESULTS_MAX_CHARS);
  // The window "none" has no time filter, so the search for recent results is left out and three
  // calls remain instead of four.
  EXPECT_EQ(search_.calls.size(), 3u);
}

TEST_F(ResearchProspectTest, FreshRowOfTheSameProspectIsServedAsItIs) {
  const auto p = add_prospect("p1");
  const auto cached = add_research(p, "p1", std::chrono::hours(24));
  testing::LogCapture logs;
  const models::Research r = research(p);
  EXPECT_EQ(r.id, cached.id);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(search_.calls.empty());
  EXPECT_TRUE(llm_.requests.empty());
  // Serving a stored row leaves the prospect untouched; the language is recorded when a new
  // research is stored.
  EXPECT_EQ(stored(p.id).detected_language, "");
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"research.cache_hit"}));
}

TEST_F(ResearchProspectTest, FreshRowOfAnotherProspectIsCloned) {
  const auto first = add_prospect("p1");
  // Case and outer spaces in the company are normalised away and the email doesn't count beside a
  // company, so both prospects have the same key.
  const auto second = add_prospect("p2", " ACME SRL ", "mario.rossi@acme.it");
  models::Research source;
  source.prospect_id = "p1";
  source.company_summary = "cached";
  source.cache_key = prospect_cache_key(first);
  source.reliability_score = 60;
  source.inferred_facts = std::string(R"([{"field": "work_city"}])");
  // Empty candidates text must become "[]" in the clone, while the selected index 2 is set and
  // must be kept.
  source.candidates = std::string();
  source.selected_candidate = 2;
  source.generated_at = core::utc_datetime(kNow - std::chrono::hours(48));
  db::session_scope([&](db::Session& s) { s.insert(source); });

  testing::LogCapture logs;
  const models::Research clone = research(second);
  EXPECT_NE(clone.id, source.id);
  EXPECT_EQ(clone.prospect_id.get(), "p2");
  EXPECT_EQ(clone.company_summary.get(), "cached");
  EXPECT_EQ(clone.candidates, "[]");
  EXPECT_EQ(clone.selected_candidate, 2);
  // The clone is dated now, not 48 hours ago like its source, so its time to live starts again.
  EXPECT_EQ(clone.generated_at.instant(), kNow);
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_TRUE(llm_.requests.empty());
  const auto events = logs.events();
  // The lookup runs twice, first read-only and then with writing allowed. The first pass stops
  // before the clone without logging, so one event is left.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "research.cache_hit_cloned");
  EXPECT_EQ(events[0].text("source_prospect_id"), "p1");
  EXPECT_EQ(stored("p2").detected_language, "");
}

// One stored row that must not be served. `stale_event` tells whether the refusal is logged as a
// refresh, which is the case for incomplete rows and not for expired ones.
struct NotServedCase {
  std::string name;
  int age_hours;
  std::optional<std::int64_t> score;
  std::optional<std::string> facts;
  bool stale_event;
};

class NotServed : public ResearchProspectTest, public ::testing::WithParamInterface<NotServedCase> {};

TEST_P(NotServed, ResearchesAgainAndKeepsTheOldRow) {
  const NotServedCase& c = GetParam();
  const auto p = add_prospect("p1");
  add_research(p, "p1", std::chrono::hours(c.age_hours), c.score, c.facts);
  llm_.tool(answer());
  testing::LogCapture logs;
  research(p);
  // The new research is added beside the old row, which is neither updated nor deleted.
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(llm_.requests.size(), 1u);
  const auto names = logs.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "research.cache_stale_refresh"), c.stale_event ? 1 : 0);
}

// The first case is 14 * 24 = 336 hours old, exactly the 14 days allowed. Freshness requires an
// age strictly below the limit, so the row has expired. The other rows are one hour old and fail
// on the missing score or facts alone.
INSTANTIATE_TEST_SUITE_P(
    Research, NotServed,
    ::testing::Values(NotServedCase{"AgeExactlyTheTimeToLive", 14 * 24, 70, R"([{"a": 1}])", false},
                      NotServedCase{"NoScore", 1, std::nullopt, R"([{"a": 1}])", true},
                      NotServedCase{"EmptyFactsList", 1, 70, "[]", true},
                      NotServedCase{"EmptyFactsText", 1, 70, "", true}),
    [](const ::testing::TestParamInfo<NotServedCase>& info) { return info.param.name; });

TEST(ResearchRows, NullColumnsOfOlderRows) {
  // Rows written by older versions may hold nulls where today's rows cannot.
  models::Research old;
  old.prospect_id = "p0";
  old.company_summary = "s";
  old.reliability_score = 50;
  old.inferred_facts = std::nullopt;
  EXPECT_TRUE(is_incomplete(old));
  old.inferred_facts = std::string(R"([{"field": "x"}])");
  EXPECT_FALSE(is_incomplete(old));
  // Nulls in these two columns don't make a row incomplete, so it can still be cloned, and the
  // clone must replace them with "[]" and 0.
  old.candidates = std::nullopt;
  old.selected_candidate = std::nullopt;
  const models::Research clone = clone_for(old, "p1");
  EXPECT_EQ(clone.candidates, "[]");
  EXPECT_EQ(clone.selected_candidate, 0);
  EXPECT_EQ(clone.prospect_id.get(), "p1");
  EXPECT_NE(clone.id, old.id);
}

// The lookup reads one row, the latest by date. The expired and the incomplete row therefore don't
// force a new research while a fresh one is there.
TEST_F(ResearchProspectTest, NewestRowOfTheKeyIsTheOneLookedAt) {
  const auto p = add_prospect("p1");
  add_research(p, "p1", std::chrono::hours(20 * 24));                           // expired
  add_research(p, "p1", std::chrono::hours(10 * 24), std::nullopt);             // incomplete
  const auto fresh = add_research(p, "p1", std::chrono::hours(2));              // fresh and complete
  const models::Research r = research(p);
  EXPECT_EQ(r.id, fresh.id);
  EXPECT_TRUE(llm_.requests.empty());
}

TEST_F(ResearchProspectTest, PinnedCandidatesBypassTheCache) {
  const auto p = add_prospect("p1");
  add_research(p, "p1", std::chrono::hours(1));
  // Two answers are scripted because both calls below must reach the model.
  llm_.tool(answer()).tool(answer());
  const json::array pinned{json::object{{"label", "Mario Rossi"}, {"detail", "CTO"}, {"linkedin_url", ""}}};
  const models::Research r = research(p, {std::nullopt, pinned, 0, {}});
  // The operator's list is stored as it was given, in place of candidates drawn from the search.
  EXPECT_EQ(r.candidates, R"([{"label": "Mario Rossi", "detail": "CTO", "linkedin_url": ""}])");
  EXPECT_EQ(rows().size(), 2u);
  // An empty list still counts as pinned, since the check is whether a list is present. Fresh rows
  // exist by now, and they are bypassed all the same.
  const models::Research again = research(p, {std::nullopt, json::array{}, 0, {}});
  EXPECT_EQ(again.candidates, "[]");
}

TEST_F(ResearchProspectTest, SkippingTheCacheResearchesAgainAndKeepsTheOldRow) {
  const auto p = add_prospect("p1");
  const auto cached = add_research(p, "p1", std::chrono::hours(1));
  llm_.tool(answer());
  const models::Research r = research(p, ResearchRequest{.skip_cache = true});
  EXPECT_NE(r.id, cached.id);
  // The key is worked out before skip_cache is looked at, so the new row is filed under the same
  // key and later lookups find it.
  EXPECT_EQ(r.cache_key, cached.cache_key);
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(llm_.requests.size(), 1u);
}

TEST_F(ResearchProspectTest, ZeroTimeToLiveNeverServes) {
  ::setenv("RESEARCH_CACHE_TTL_DAYS", "0", 1);
  // Makes the zero take effect in place of the fixture's 14 days.
  clear_settings_cache();
  const auto p = add_prospect("p1");
  // The smallest possible age: 0 seconds is not below a limit of 0 seconds, so even a row made
  // this instant is expired.
  add_research(p, "p1", std::chrono::hours(0));
  llm_.tool(answer());
  research(p);
  EXPECT_EQ(llm_.requests.size(), 1u);
}

// "privato" and an empty company both mean no company, so the email becomes part of the key and
// keeps the two namesakes apart.
TEST_F(ResearchProspectTest, PeopleWithoutCompanyAndTheSameNameDoNotShare) {
  const auto a = add_prospect("p1", "privato", "mario.rossi@gmail.com");
  const auto b = add_prospect("p2", "", "mrossi@libero.it");
  add_research(a, "p1", std::chrono::hours(1));
  llm_.tool(answer());
  const models::Research r = research(b);
  EXPECT_EQ(r.prospect_id.get(), "p2");
  EXPECT_EQ(llm_.requests.size(), 1u);
}

// A prospect deleted while the model was working gets no research row: nobody would own it.
TEST_F(ResearchProspectTest, AProspectDeletedMeanwhileGetsNoResearch) {
  const auto p = add_prospect("p1");
  // The scripted step runs during the model call, after the cache lookup and before the store. The
  // check inside the writing unit then finds no prospect, and neither the row nor the language is
  // written.
  llm_.script.push_back([&] {
    db::session_scope([&](db::Session& s) { s.remove(p); });
    return core::llm::ChatMessage{"", {core::llm::ToolCall{"call_1", "save_research", json::serialize(answer())}}};
  });
  EXPECT_THROW(research(p), ProspectGoneError);
  EXPECT_TRUE(rows().empty());

  // Nor a copy of another prospect's fresh row.
  const auto q = add_prospect("p2");
  // The row carries the key of p2 but belongs to p3, so the lookup takes the clone path, where the
  // prospect is checked before the insert. The one row left at the end is this source.
  add_research(q, "p3", std::chrono::hours(1));
  db::session_scope([&](db::Session& s) { s.remove(q); });
  EXPECT_THROW(research(q), ProspectGoneError);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(ResearchProspectTest, FailedResearchStoresNothing) {
  const auto p = add_prospect("p1");
  // Only the company query fails, and its error must reach the caller with its type unchanged.
  search_.failures["Acme Srl"] = [] { throw std::runtime_error("search down"); };
  EXPECT_THROW(research(p), std::runtime_error);
  // Text without a tool call is a failed attempt, so several are queued to use up the retries.
  for (int i = 0; i < 4; ++i) llm_.text("niente strumenti");
  search_.failures.clear();
  EXPECT_THROW(research(p), core::llm::ToolUseExpectedError);
  // Both failures come before the unit that writes the row and the language, so neither has left a
  // trace.
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(stored(p.id).detected_language, "");
}

}  // namespace
}  // namespace vokmar::research
