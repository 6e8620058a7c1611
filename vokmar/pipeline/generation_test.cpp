/*
 * Runs generate_draft against a temporary database and a scripted model, then inspects the
 * recorded requests, the prompt capture, the log and the stored draft. The fixture seeds a
 * creator, persona, company, private terms and prospect, while research and campaign are passed in
 * from memory. Each test sets its switches through the environment where they matter, generates,
 * and looks for known phrases in the first drafting request. Where a test generates repeatedly,
 * the recorded requests must be cleared before each run, or that first request belongs to an
 * earlier one.
 */
#include "vokmar/pipeline/generation.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "tests/support/log_capture.h"
#include "tests/support/scripted_llm_client.h"
#include "tests/support/temp_database.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/llm/prompt_capture.h"
#include "vokmar/models/profiles.h"
#include "vokmar/models/users.h"
#include "vokmar/research/research_prospect.h"

namespace vokmar::pipeline {
namespace {

using testing::LogCapture;
using testing::run_coroutine;
using testing::TempDatabase;

// Answers every drafting call with one fixed draft and the judge with a score; records requests.
class FakeModel final : public core::llm::LLMClient {
 public:
  std::vector<core::llm::ChatRequest> requests;
  boost::asio::awaitable<core::llm::ChatMessage> complete(core::llm::ChatRequest request) override {
    // Read before the request is moved into the list on the next line; afterwards its purpose
    // could no longer be relied on.
    const bool judge = request.purpose == std::optional<std::string>("research");
    requests.push_back(std::move(request));
    if (judge) co_return core::llm::ChatMessage{R"({"score": 70, "verdict": "pertinente"})", {}};
    co_return core::llm::ChatMessage{boost::json::serialize(boost::json::object{
                                    {"subject", "Una proposta per il vostro stabilimento di Brescia"},
                                    {"body", "Buongiorno Mario,\n\nparola parola"}}),
                                {}};
  }
};

// Sets environment variables for one scope. The settings are cached, so the cache is cleared after
// setting and again after unsetting; without that, generate_draft could still see the previous
// values. The destructor removes the variables and does not bring back earlier values.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> vars) : vars_(std::move(vars)) {
    for (const auto& [k, v] : vars_) ::setenv(k.c_str(), v.c_str(), 1);
    clear_settings_cache();
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : vars_) ::unsetenv(k.c_str());
    clear_settings_cache();
  }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

class GenerationAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    db::session_scope([&](db::Session& s) {
      s.insert(models::User{.id = "u1", .full_name = "Giulia Neri", .email = "giulia@example.com",
                            .writing_style_summary = std::string("Frasi brevi e dirette.")});
      // Shares the id "u1" with the user above and with the campaign's creator: that one id leads
      // to both the persona and the writing style.
      s.insert(models::SenderProfile{.id = "u1", .first_name = "Giulia", .last_name = "Neri",
                                     .grammatical_gender = "f", .role_title = "Responsabile vendite"});
      // The padding around the name is deliberate input for the trimming in generate_draft.
      s.insert(models::CompanyProfile{.id = "default", .company_name = "  Ardesia Consulenze ",
                                      .tagline = "Energia pulita", .website = "https://www.Ardesia.example/chi-siamo"});
      // Stored with spaces around it, whereas the research summary has the term directly before a
      // full stop. A literal search for the padded text would miss it, so the tokenized cases
      // depend on the padding being ignored.
      s.insert(models::PrivacyTag{.term = " Progetto Girasole "});
      s.insert(models::PrivacyTag{.term = "   "});
    });
    prospect_ = models::Prospect{.id = "p1", .campaign_id = "c1", .full_name = "Mario Rossi",
                                 .email = "mario@rossi.example", .company_name = "Rossi Meccanica", .category = "x"};
    // Only the prospect gets a row, which the existence check before the insert needs. The
    // research and the campaign below stay in memory.
    db::session_scope([&](db::Session& s) { s.insert(prospect_); });
    research_ = models::Research{.prospect_id = "p1",
                                 .company_summary = "Officina meccanica; partecipa al Progetto Girasole."};
    campaign_ = models::Campaign{.id = "c1", .name = "Autunno", .description = std::string("Audit energetico"),
                                 .event_reference = "Fiera", .signature_block = "s", .opt_out_text = "o",
                                 .sender_account_id = "m", .created_by_user_id = "u1"};
  }

  models::Draft generate(DraftRequest request = {}) {
    // generate_draft keeps references to these members, which live as long as the fixture and so
    // outlast the run.
    return run_coroutine(generate_draft(prospect_, research_, campaign_, model_, std::move(request)));
  }
  // Needs at least one recorded request, so call it after generate().
  const core::llm::ChatRequest& first_drafting() const { return model_.requests.front(); }

  TempDatabase database_;
  FakeModel model_;
  models::Prospect prospect_;
  models::Research research_;
  models::Campaign campaign_;
};

TEST_F(GenerationAdapter, SwitchesDecideWhatIsTokenizedAndWhatIsRead) {
  struct Case {
    const char* name;
    const char* privacy;
    const char* sender;
    bool term_in_clear;
    bool sender_company_in_system_prompt;
  };
  // "privacy off" must stay last: it renames the term table and nothing renames it back. It also
  // leaves the sender switch on, showing that this switch alone does not hide the company name.
  const Case cases[] = {
      {"both on", "true", "true", false, false},
      {"sender off", "true", "false", false, true},
      {"privacy off", "false", "true", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env({{"PRIVACY_TOKENIZATION_ENABLED", c.privacy}, {"SENDER_TOKENIZATION_ENABLED", c.sender}});
    model_.requests.clear();
    if (std::string(c.privacy) == "false") {
      // With privacy off the terms are never read: a table that cannot be read changes nothing.
      db::session_scope([](db::Session& s) { s.execute("ALTER TABLE privacy_tag RENAME TO privacy_tag_away"); });
    }
    generate();
    const core::llm::ChatRequest& q = first_drafting();
    EXPECT_EQ(q.user.find("Progetto Girasole") != std::string::npos, c.term_in_clear);
    EXPECT_EQ(q.system.find("Ardesia Consulenze") != std::string::npos, c.sender_company_in_system_prompt);
    const auto captured = core::llm::prompt_capture().get("p1");
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->privacy_tokenized, std::string(c.privacy) == "true");
    // The capture holds the prompt of the last drafting attempt (the judge's call is not captured).
    const auto last = std::find_if(model_.requests.rbegin(), model_.requests.rend(), [](const core::llm::ChatRequest& r) {
      // Searching from the back and skipping the judge finds the newest drafting request, which
      // differs from the first one if the core drafted more than once.
      return r.purpose != std::optional<std::string>("research");
    });
    EXPECT_EQ(captured->user_prompt, last->user);
  }
}

TEST_F(GenerationAdapter, CreatorInputsReachThePromptAndTheDraftIsStoredAsTabled) {
  // With privacy off the creator's inputs can be searched for as plain text in the prompt.
  ScopedEnv env({{"PRIVACY_TOKENIZATION_ENABLED", "false"}, {"LLM_MODEL_GENERATION", "modello-prova"}});
  research_.reliability_score = 64;
  LogCapture logs;
  const models::Draft draft = generate(DraftRequest{.iteration = 3, .user_feedback = "Più breve"});
  const core::llm::ChatRequest& q = first_drafting();
  EXPECT_NE(q.user.find("Frasi brevi e dirette."), std::string::npos);
  EXPECT_NE(q.user.find("Giulia"), std::string::npos);
  EXPECT_NE(q.user.find("Più breve"), std::string::npos);
  // The request named no unit key, so this is the default built from campaign and prospect ids.
  EXPECT_EQ(q.unit_key, std::optional<std::string>("c1:p1"));

  // Looked up by the id of the returned draft, which shows that the caller receives the identity
  // of the stored row.
  const auto stored = db::read_scope([&](db::Session& s) { return s.get<models::Draft>(draft.id); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->iteration, 3);
  EXPECT_EQ(stored->model, "modello-prova");
  EXPECT_EQ(stored->review_status, "pending");
  EXPECT_EQ(stored->reliability_score, std::optional<std::int64_t>(64));
  EXPECT_EQ(stored->campaign_id, std::optional<std::string>("c1"));

  const auto events = logs.events();
  const auto done = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name() == "generation.complete"; });
  ASSERT_NE(done, events.end());
  EXPECT_EQ(done->value("subject_len")->as<std::int64_t>(), 50);
  // "Buongiorno", "Mario,", "parola" and "parola" make 4: punctuation stays with its word, and the
  // blank line only separates.
  EXPECT_EQ(done->value("word_count")->as<std::int64_t>(), 4);
}

TEST_F(GenerationAdapter, ACampaignWithoutCreatorOrAUnknownCreatorStillGenerates) {
  ScopedEnv env(std::vector<std::pair<std::string, std::string>>{{"PRIVACY_TOKENIZATION_ENABLED", "false"}});
  // The two ids take different paths in load_inputs: "" skips the user lookup, "nobody" runs it
  // and finds no row. The rows of "u1" are still in the database, so finding its style or name in
  // the prompt would mean the wrong creator was read.
  for (const char* creator : {"", "nobody"}) {
    SCOPED_TRACE(creator);
    campaign_.created_by_user_id = std::string(creator);
    model_.requests.clear();
    generate();
    const core::llm::ChatRequest& q = first_drafting();
    EXPECT_EQ(q.user.find("Frasi brevi e dirette."), std::string::npos);
    EXPECT_EQ(q.user.find("Giulia"), std::string::npos);
  }
}

// A prospect deleted while its draft was being written gets none: nobody would own it.
TEST_F(GenerationAdapter, AProspectDeletedMeanwhileGetsNoDraft) {
  // Removing the row beforehand stands in for a deletion during the model calls, because
  // generate_draft works from the in-memory prospect and checks the row only when storing.
  db::session_scope([&](db::Session& s) { s.remove(prospect_); });
  EXPECT_THROW(generate(), research::ProspectGoneError);
  // The model was called, so the refusal came at the write and not before the generation.
  EXPECT_FALSE(model_.requests.empty());
  EXPECT_EQ(db::read_scope([](db::Session& s) { return s.count<models::Draft>(); }), 0);
}

}  // namespace
}  // namespace vokmar::pipeline
