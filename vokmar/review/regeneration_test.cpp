#include "vokmar/review/regeneration.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <functional>
#include <future>

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_database.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/research/research_prospect.h"
#include "vokmar/review/seed_for_tests.h"
#include "vokmar/review/service.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::review {
namespace {

namespace asio = boost::asio;
using namespace review::testing;
using models::Draft;
using vokmar::testing::LogCapture;
using vokmar::testing::run_coroutine;
using vokmar::testing::TempDatabase;

const std::string REGENERATED = "Rifiutata automaticamente: sostituita da una nuova rigenerazione.";

// Drafting calls get one fixed draft, the relevance judge a score. A held model keeps every
// drafting call waiting until released; a failing one throws its error from the drafting call.
class FakeModel final : public core::llm::LLMClient {
 public:
  std::vector<core::llm::ChatRequest> requests;
  bool hold = false;
  std::function<void()> fail;

  std::size_t drafting_calls() const {
    std::size_t n = 0;
    for (const auto& r : requests) n += r.purpose != std::optional<std::string>("research");
    return n;
  }
  void release() {
    hold = false;
    if (gate_) gate_->cancel();
  }

  asio::awaitable<core::llm::ChatMessage> complete(core::llm::ChatRequest request) override {
    const bool judge = request.purpose == std::optional<std::string>("research");
    requests.push_back(std::move(request));
    if (judge) co_return core::llm::ChatMessage{R"({"score": 70, "verdict": "pertinente"})", {}};
    if (hold) {
      asio::steady_timer gate(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      gate_ = &gate;
      co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
      gate_ = nullptr;
    }
    if (fail) fail();
    co_return core::llm::ChatMessage{boost::json::serialize(boost::json::object{
                                    {"subject", "Una proposta per il vostro stabilimento di Brescia"},
                                    {"body", "Buongiorno Anna,\n\nparola parola"}}),
                                {}};
  }

 private:
  asio::steady_timer* gate_ = nullptr;
};

models::Research research_for(const std::string& prospect_id, const std::string& summary,
                              std::optional<std::int64_t> score = 64) {
  models::Research r;
  r.prospect_id = prospect_id;
  r.company_summary = summary;
  r.reliability_score = score;
  r.inferred_role = std::string("Direttrice acquisti");
  r.sources = R"(["https://acme.example"])";
  return r;
}

class Regeneration : public ::testing::Test {
 protected:
  void SetUp() override {
    add_campaign("c1", "op-1");
    add_prospect("p1", "c1");
    add_link("c1", "p1", "approved");
    put(research_for("p1", "Officina meccanica."));
  }
  Draft regenerate(const std::string& id, const std::string& feedback = "Più breve") {
    return run_coroutine(regenerate_draft_with(id, "op-1", feedback, model_));
  }
  std::int64_t draft_count() {
    return db::read_scope([](db::Session& s) { return s.count<Draft>(); });
  }

  TempDatabase database_;
  std::shared_ptr<FakeModel> model_ = std::make_shared<FakeModel>();
};

TEST_F(Regeneration, WritesTheNextIterationAndRetiresTheLiveDrafts) {
  struct Case {
    const char* name;
    std::string old_status;
    bool other_pending;  // another pending draft of the prospect in the campaign
    bool old_rejected_now;
  };
  const Case cases[] = {
      {"pending", "pending", false, true},
      {"approved", "approved", true, true},
      {"already rejected", "rejected", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::session_scope([](db::Session& s) {
      s.execute("DELETE FROM draft");
      s.execute("DELETE FROM audit_log");
      s.execute("UPDATE campaign_prospect SET status = 'approved'");
    });
    model_->requests.clear();
    const std::string old = add_draft("p1", "c1", {.status = c.old_status});
    const std::string other = c.other_pending ? add_draft("p1", "c1") : "";
    LogCapture logs;
    const Draft created = regenerate(old);

    EXPECT_EQ(created.review_status, "pending");
    EXPECT_EQ(created.iteration, 2);
    EXPECT_EQ(created.campaign_id, std::optional<std::string>("c1"));
    EXPECT_EQ(created.reliability_score, std::optional<std::int64_t>(64));
    EXPECT_EQ(draft(created.id).review_status, "pending");
    const Draft o = draft(old);
    EXPECT_EQ(o.review_status, "rejected");
    if (c.old_rejected_now) {
      EXPECT_EQ(o.review_notes, std::optional<std::string>(REGENERATED));
      EXPECT_EQ(o.reviewer_user_id, std::optional<std::string>("op-1"));
    }
    if (c.other_pending) {
      EXPECT_EQ(draft(other).review_status, "rejected");
    }
    EXPECT_EQ(link_status("c1", "p1"), "drafted");

    std::vector<std::string> rejected;
    if (c.old_rejected_now) rejected.push_back(old);
    if (c.other_pending) rejected.push_back(other);
    std::string list;
    for (const auto& id : rejected) list += (list.empty() ? "\"" : ", \"") + id + "\"";
    const auto rows = audit_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].action.get(), "regenerate");
    EXPECT_EQ(rows[0].entity_type.get(), "draft");
    EXPECT_EQ(rows[0].entity_id.get(), old);
    EXPECT_EQ(rows[0].actor_user_id.get(), "op-1");
    EXPECT_EQ(rows[0].diff, std::optional<std::string>(R"({"feedback": "Più breve", "new_draft_id": ")" + created.id +
                                                       R"(", "auto_rejected_drafts": [)" + list + "]}"));

    ASSERT_GE(model_->drafting_calls(), 1u);
    for (const auto& r : model_->requests) {
      if (r.purpose == std::optional<std::string>("research")) continue;
      EXPECT_EQ(r.purpose, std::optional<std::string>("regeneration"));
      EXPECT_EQ(r.unit_key, std::optional<std::string>(old + ":2"));
      EXPECT_NE(r.user.find("Più breve"), std::string::npos);
    }
    bool logged = false;
    for (const auto& e : logs.events()) {
      if (e.name() != "review.regenerate") continue;
      logged = true;
      EXPECT_EQ(e.text("old_draft_id"), old);
      EXPECT_EQ(e.text("new_draft_id"), created.id);
      EXPECT_EQ(e.value("iteration")->as<std::int64_t>(), 2);
      EXPECT_EQ(e.text("actor"), "op-1");
      EXPECT_EQ(e.value("auto_rejected")->as<std::int64_t>(), static_cast<std::int64_t>(rejected.size()));
    }
    EXPECT_TRUE(logged);
  }
}

TEST_F(Regeneration, ADraftWithoutCampaignIsRewrittenForTheProspectsCampaignAndKept) {
  const std::string old = add_draft("p1", std::nullopt, {.iteration = 3});
  const Draft created = regenerate(old, "");
  EXPECT_EQ(created.campaign_id, std::optional<std::string>("c1"));
  EXPECT_EQ(created.iteration, 4);
  EXPECT_EQ(draft(old).review_status, "pending");
  EXPECT_EQ(audit_rows()[0].diff, std::optional<std::string>(R"({"feedback": "", "new_draft_id": ")" + created.id +
                                                             R"(", "auto_rejected_drafts": []})"));
}

TEST_F(Regeneration, ANewestResearchWinsOverOlderOnes) {
  models::Research older = research_for("p1", "Riassunto vecchio");
  older.generated_at = *core::parse_stored_instant("2020-01-01 00:00:00");
  put(older);
  const std::string old = add_draft("p1", "c1");
  regenerate(old);
  ASSERT_FALSE(model_->requests.empty());
  EXPECT_NE(model_->requests.front().user.find("Officina meccanica."), std::string::npos);
  EXPECT_EQ(model_->requests.front().user.find("Riassunto vecchio"), std::string::npos);
}

TEST_F(Regeneration, AProspectWithoutResearchBorrowsItsTwinsResearch) {
  add_prospect("p2", "c1", "Anna Bianchi", "Acme Srl");
  add_prospect("twin", "c1", " anna bianchi ", "ACME SRL");
  models::Prospect twin = *db::read_scope([](db::Session& s) { return s.get<models::Prospect>("twin"); });
  models::Research found = research_for("twin", "Ricerca del gemello.", 80);
  found.cache_key = research::prospect_cache_key(twin);
  found.model = "m";
  put(found);
  const std::string old = add_draft("p2", "c1");

  LogCapture logs;
  const Draft created = regenerate(old);
  EXPECT_EQ(created.reliability_score, std::nullopt);
  const auto copies = db::read_scope(
      [](db::Session& s) { return s.select<models::Research>("WHERE prospect_id = ?", std::string("p2")); });
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].company_summary.get(), "Ricerca del gemello.");
  EXPECT_EQ(copies[0].inferred_role, std::optional<std::string>("Direttrice acquisti"));
  EXPECT_EQ(copies[0].sources, R"(["https://acme.example"])");
  EXPECT_EQ(copies[0].cache_key, found.cache_key);
  EXPECT_EQ(copies[0].model, "");
  EXPECT_EQ(copies[0].reliability_score, std::nullopt);
  bool cloned = false;
  for (const auto& e : logs.events())
    if (e.name() == "review.regenerate.research_cloned") {
      cloned = true;
      EXPECT_EQ(e.text("prospect_id"), "p2");
      EXPECT_EQ(e.text("source_prospect_id"), "twin");
    }
  EXPECT_TRUE(cloned);
}

TEST_F(Regeneration, ABlankOfferPassesWithAnActiveBrief) {
  add_campaign("c2", "op-1", std::string("   "));
  add_prospect("p2", "c2");
  put(research_for("p2", "x"));
  models::Brief brief;
  brief.campaign_id = "c2";
  brief.title = "Listino";
  brief.file_name = "listino.pdf";
  brief.file_path = "briefs/listino.pdf";
  brief.file_type = "pdf";
  brief.extracted_text = "Audit energetico per officine";
  put(brief);
  EXPECT_EQ(regenerate(add_draft("p2", "c2")).review_status, "pending");
}

// A refusal reaches no model, stores no draft and leaves no trail.
TEST(RegenerationRefusals, NothingIsGeneratedOrChanged) {
  struct Case {
    const char* name;
    std::function<std::string()> arrange;  // returns the id of the draft to regenerate
    std::string message;                   // "{id}" stands for that id
    bool research_copy_stays = false;
  };
  auto model_research = [](const std::string& prospect) { put(research_for(prospect, "r")); };
  const Case cases[] = {
      {"unknown draft", [] { return std::string("nope"); }, "Draft {id} not found"},
      {"sent draft", [&] { model_research("p1"); return add_draft("p1", "c1", {.status = "sent"}); },
       "Draft {id} già inviato"},
      {"prospect reached in the campaign",
       [&] {
         model_research("p1");
         add_draft("p1", "c1", {.status = "sent"});
         return add_draft("p1", "c1", {.status = "rejected"});
       },
       "Mail già inviata a questo prospect per questa campagna"},
      {"missing prospect", [] { return add_draft("ghost", "c1"); }, "Prospect ghost not found"},
      {"no research, no twin", [] { return add_draft("p1", "c1"); }, "Research non trovata per prospect p1"},
      {"missing campaign", [&] { model_research("p1"); return add_draft("p1", "c9"); }, "Campaign c9 not found"},
      {"no offer",
       [&] {
         add_campaign("c3", "op-1", std::string(""));
         add_prospect("p3", "c3", "Anna Bianchi", "Acme Srl");
         models::Research twin = research_for("p1", "r");
         twin.cache_key = research::prospect_cache_key(
             *db::read_scope([](db::Session& s) { return s.get<models::Prospect>("p3"); }));
         put(twin);
         return add_draft("p3", "c3");
       },
       NO_OFFER_MESSAGE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDatabase db;
    add_campaign("c1", "op-1");
    add_prospect("p1", "c1");
    add_link("c1", "p1", "approved");
    const std::string id = c.arrange();
    const auto drafts_before = db::read_scope([](db::Session& s) { return s.select<Draft>("ORDER BY rowid"); });
    const auto research_before = db::read_scope([](db::Session& s) { return s.count<models::Research>(); });
    auto model = std::make_shared<FakeModel>();
    std::string message = c.message;
    if (const auto at = message.find("{id}"); at != std::string::npos) message.replace(at, 4, id);
    try {
      run_coroutine(regenerate_draft_with(id, "op-1", "f", model));
      ADD_FAILURE() << "not refused";
    } catch (const ReviewError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_TRUE(model->requests.empty());
    const auto drafts_after = db::read_scope([](db::Session& s) { return s.select<Draft>("ORDER BY rowid"); });
    ASSERT_EQ(drafts_after.size(), drafts_before.size());
    for (std::size_t i = 0; i < drafts_after.size(); ++i)
      EXPECT_EQ(drafts_after[i].review_status, drafts_before[i].review_status);
    EXPECT_EQ(db::read_scope([](db::Session& s) { return s.count<models::Research>(); }),
              research_before + (c.research_copy_stays ? 1 : 0));
    EXPECT_EQ(link_status("c1", "p1"), "approved");
    EXPECT_TRUE(audit_rows().empty());
  }
}

TEST_F(Regeneration, AModelFailurePassesThroughAndLeavesEverythingAsItWas) {
  const std::string old = add_draft("p1", "c1", {.status = "approved"});
  model_->fail = [] { throw core::llm::LLMResponseError("risposta inutilizzabile"); };
  EXPECT_THROW(regenerate(old), core::llm::LLMResponseError);
  EXPECT_EQ(draft_count(), 1);
  EXPECT_EQ(draft(old).review_status, "approved");
  EXPECT_EQ(link_status("c1", "p1"), "approved");
  EXPECT_TRUE(audit_rows().empty());
  // The pair is free again.
  model_->fail = nullptr;
  EXPECT_EQ(regenerate(old).iteration, 2);
}

TEST_F(Regeneration, AFailingAuditRowLeavesTheNewDraftPendingAndUndoesTheRest) {
  const std::string old = add_draft("p1", "c1", {.status = "approved"});
  break_audit_table();
  LogCapture logs;
  EXPECT_THROW(regenerate(old), db::DatabaseError);
  EXPECT_EQ(draft_count(), 2);
  EXPECT_EQ(draft(old).review_status, "approved");
  EXPECT_EQ(link_status("c1", "p1"), "approved");
  for (const auto& name : logs.names()) EXPECT_NE(name, "review.regenerate");
}

// Runs a regeneration on `io` until the model holds its first drafting call.
std::future<Draft> start_held(asio::io_context& io, const std::string& id, const std::shared_ptr<FakeModel>& model) {
  model->hold = true;
  auto done = asio::co_spawn(io, regenerate_draft_with(id, "op-1", "f", model), asio::use_future);
  while (model->drafting_calls() == 0 && done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    io.run_one();
  // The worker that handed back the last step may still be letting go of the loop: a caller that
  // destroys `io` next must not race it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runtime::worker_pool().calls_in_flight() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  return done;
}

TEST_F(Regeneration, ASecondRegenerationOfTheSamePairWaitsForNone) {
  const std::string old = add_draft("p1", "c1");
  asio::io_context io;
  std::future<Draft> first = start_held(io, old, model_);
  ASSERT_EQ(model_->drafting_calls(), 1u);

  // The same draft, or another draft of the same prospect and campaign, is refused at once.
  const std::string sibling = add_draft("p1", "c1");
  auto free_model = std::make_shared<FakeModel>();
  for (const auto& id : {old, sibling}) {
    try {
      run_coroutine(regenerate_draft_with(id, "op-2", "g", free_model));
      ADD_FAILURE() << "not refused";
    } catch (const RegenerationInProgress& e) {
      EXPECT_STREQ(e.what(), "Rigenerazione già in corso per questo prospect");
    }
  }
  EXPECT_EQ(model_->drafting_calls(), 1u);
  EXPECT_TRUE(free_model->requests.empty());

  // Another prospect is not held up.
  add_prospect("p2", "c1");
  put(research_for("p2", "r"));
  auto other_model = std::make_shared<FakeModel>();
  EXPECT_EQ(run_coroutine(regenerate_draft_with(add_draft("p2", "c1"), "op-1", "", other_model)).iteration, 2);

  model_->release();
  io.run();
  const Draft created = first.get();
  EXPECT_EQ(draft(created.id).review_status, "pending");
  EXPECT_EQ(draft(sibling).review_status, "rejected");
  EXPECT_EQ(regenerate(created.id).iteration, 3);
}

TEST_F(Regeneration, AnAbandonedRegenerationFreesThePair) {
  const std::string old = add_draft("p1", "c1");
  {
    asio::io_context io;
    std::future<Draft> abandoned = start_held(io, old, model_);
    ASSERT_EQ(model_->drafting_calls(), 1u);
  }  // the loop goes away with the regeneration suspended in the model call
  model_->hold = false;
  EXPECT_EQ(draft_count(), 1);
  EXPECT_EQ(regenerate(old).iteration, 2);
}

// While the pair is being regenerated, every decision on its drafts is refused: the new draft
// would undo it. An approval that slipped in before the regeneration took its turn stands.
TEST_F(Regeneration, DecisionsOnThePairWaitAndAnApprovalThatSlippedInStands) {
  const std::string old = add_draft("p1", "c1");
  const std::string sibling = add_draft("p1", "c1");
  const std::string outside = add_draft("p1", std::nullopt);  // the prospect's campaign is c1
  add_prospect("p2", "c1");
  const std::string elsewhere = add_draft("p2", "c1");
  asio::io_context io;
  std::future<Draft> running = start_held(io, old, model_);
  ASSERT_EQ(model_->drafting_calls(), 1u);

  struct Case {
    const char* name;
    std::function<Draft()> action;
    bool refused;
  };
  const Case cases[] = {
      {"approve the regenerated draft", [&] { return approve_draft(old, "op-2"); }, true},
      {"approve a sibling", [&] { return approve_draft(sibling, "op-2"); }, true},
      {"reject a sibling", [&] { return reject_draft(sibling, "op-2"); }, true},
      {"edit and approve a sibling", [&] { return edit_and_approve_draft(sibling, "op-2", "s", "b"); }, true},
      {"approve a draft without campaign", [&] { return approve_draft(outside, "op-2"); }, true},
      {"approve another prospect's draft", [&] { return approve_draft(elsewhere, "op-2"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.refused) {
      EXPECT_EQ(c.action().review_status, "approved");
      continue;
    }
    try {
      c.action();
      ADD_FAILURE() << "not refused";
    } catch (const RegenerationInProgress& e) {
      EXPECT_STREQ(e.what(), "Rigenerazione già in corso per questo prospect");
    }
  }
  for (const auto& id : {old, sibling, outside}) EXPECT_EQ(draft(id).review_status, "pending") << id;
  EXPECT_EQ(audit_rows().size(), 1u);  // the other prospect's approval only

  // An approval committed just before the regeneration took its turn.
  db::session_scope([&](db::Session& s) {
    Draft d = draft(sibling);
    d.review_status = "approved";
    s.update(d);
  });
  model_->release();
  io.run();
  const Draft created = running.get();
  EXPECT_EQ(draft(created.id).review_status, "pending");
  EXPECT_EQ(draft(old).review_status, "rejected");
  EXPECT_EQ(draft(sibling).review_status, "approved");
  EXPECT_EQ(link_status("c1", "p1"), "approved");
  const auto rows = audit_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[1].diff.value_or("").find(R"("auto_rejected_drafts": [")" + old + R"("]})"), std::string::npos)
      << rows[1].diff.value_or("");

  // The pair is free again.
  EXPECT_EQ(reject_draft(created.id, "op-2").review_status, "rejected");
}

}  // namespace
}  // namespace vokmar::review
