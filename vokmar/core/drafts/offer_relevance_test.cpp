/*
 * Tests the prompt text, the reading of replies and the full scoring run. Small builders supply
 * the same prospect, campaign and research, and a test changes single fields where its case needs
 * it. The full runs queue answers or throwing steps in a scripted model, run the coroutine to its
 * end and then check the result, the requests the model recorded or the log lines. A log capture
 * is created before the run whose events it must catch. A fixture adds a tokenizer and a
 * detokenizer for the privacy cases.
 */
#include "vokmar/core/drafts/offer_relevance.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/scripted_llm_client.h"
#include "vokmar/core/log/log.h"

namespace vokmar::core::drafts::generation {
namespace {

using ScriptedModel = vokmar::testing::ScriptedLLMClient;

// Runs the coroutine to its end and hands back its result or its exception. The coroutine takes
// most arguments by reference; temporaries such as prospect() live long enough because they last
// until the caller's whole expression ends, and by then the result is there.
template <class... A>
OfferRelevance judge(A&&... args) {
  return vokmar::testing::run_coroutine(score_offer_relevance(std::forward<A>(args)...));
}

// "level event key=value ..." of each captured event, values as text.
std::vector<std::string> lines(const vokmar::testing::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    std::string line = e.level;
    // The event's name is printed without its key, so a line reads "info offer_relevance.scored
    // prospect_id=p-7 score=81". The fields keep the order in which the event holds them.
    for (const auto& [k, v] : e.event) line += " " + (k == "event" ? "" : k + "=") + log::str(v);
    out.push_back(line);
  }
  return out;
}

// No role is set here, so prompts built from this prospect take the role from the research.
ProspectView prospect() {
  ProspectView p;
  p.id = "p-7";
  p.full_name = "Elio Zambrin";
  p.company_name = "Zambrin Tessuti";
  p.email = "elio@zambrin.example";
  p.category = "Tessile";
  return p;
}

CampaignView campaign() {
  CampaignView c;
  c.id = "c-1";
  c.name = "Autunno";
  return c;
}

// Six signals, one more than the limit of five, so that the cut after s5 shows in the prompt.
ResearchRecord research() {
  ResearchRecord r;
  r.summary = "Tessuti tecnici.";
  r.role = "Buyer";
  r.signals = {"s1", "s2", "s3", "s4", "s5", "s6"};
  return r;
}

// The prompt reader puts the requested name into its text, which lets a test see from the system
// prompt which file was asked for. The tokenizer stays null, so requests carry the real values.
OfferRelevanceOptions plain_options() {
  OfferRelevanceOptions o;
  o.model = "m-gen";
  o.read_prompt = [](std::string_view name) { return "# version: j1\nGiudica " + std::string(name); };
  return o;
}

TEST(OfferRelevancePrompt, PiecesAndFallbacks) {
  EXPECT_EQ(
      offer_relevance_user_prompt("  Audit energetico \n", prospect(), research()),
      "OFFERTA DEL MITTENTE:\nAudit energetico\n\nPROSPECT (destinatario):\n- Azienda: Zambrin Tessuti\n- "
      "Ruolo: Buyer\n- Settore / sintesi: Tessuti tecnici.\n- Segnali: s1; s2; s3; s4; s5\n");
  // The role is present but empty, which must count the same as a missing one. With an empty
  // research record, each line then shows its own fallback.
  ProspectView p = prospect();
  p.company_name = "";
  p.role_from_excel = "";
  EXPECT_EQ(offer_relevance_user_prompt("X", p, ResearchRecord{}),
            "OFFERTA DEL MITTENTE:\nX\n\nPROSPECT (destinatario):\n- Azienda: non specificata\n- Ruolo: non "
            "specificato\n- Settore / sintesi: non disponibile\n- Segnali: nessuno\n");
  // A company name that looks like a filler word is still printed as it stands, and the prospect's
  // CEO wins over the research's Buyer.
  p.company_name = "privato";
  p.role_from_excel = "CEO";
  const std::string prompt = offer_relevance_user_prompt("X", p, research());
  EXPECT_NE(prompt.find("- Azienda: privato\n- Ruolo: CEO\n"), std::string::npos);
}

TEST(OfferRelevancePrompt, UnreadableSignalsCountAsNone) {
  // Only the signals throw. The other overrides return plain values, so the fallback seen below
  // can come from nothing else.
  struct Broken final : ResearchView {
    std::string company_summary() const override { return "S"; }
    std::optional<std::string> inferred_role() const override { return {}; }
    std::optional<std::int64_t> reliability_score() const override { return {}; }
    std::vector<std::string> signals_list() const override { throw std::runtime_error("bad JSON"); }
    std::vector<std::string> sources_list() const override { return {}; }
    std::vector<std::string> flags_list() const override { return {}; }
    std::vector<boost::json::object> facts_list() const override { return {}; }
  };
  EXPECT_TRUE(offer_relevance_user_prompt("X", prospect(), Broken{}).ends_with("- Segnali: nessuno\n"));
}

// The expected value separates two outcomes: none for a reply that is not a JSON object, and an
// empty OfferRelevance for an object whose score is missing or not a number.
struct ReplyCase {
  const char* name;
  std::string reply;
  std::optional<OfferRelevance> expected;
};

class ReadReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReadReplyTest, NumberRules) {
  EXPECT_EQ(read_offer_relevance_reply(GetParam().reply), GetParam().expected);
}

// 143 code points, of which 140 are kept: 139 letters and the accented one. That letter takes two
// bytes in UTF-8, so a cut at 140 bytes would split it. The case that uses this text puts a blank
// before it; if the cut came before the stripping, the accented letter would be lost.
const std::string kLongVerdict = std::string(139, 'a') + "èzzz";

// Each case's name becomes part of its test name, so names must be unique and hold only letters,
// digits and underscores. The numeric cases cover the three JSON number kinds: signed, unsigned
// beyond the signed range, and floating point.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadReplyTest,
    ::testing::Values(
        ReplyCase{"plain", R"({"score": 72, "verdict": "buona affinità"})",
                  OfferRelevance{72, "buona affinità"}},
        ReplyCase{"truncated", R"({"score": 72.9, "verdict": "x"})", OfferRelevance{72, "x"}},
        ReplyCase{"above", R"({"score": 140, "verdict": "x"})", OfferRelevance{100, "x"}},
        ReplyCase{"below", R"({"score": -3, "verdict": "x"})", OfferRelevance{0, "x"}},
        ReplyCase{"small_negative", R"({"score": -0.5, "verdict": "x"})", OfferRelevance{0, "x"}},
        ReplyCase{"huge", R"({"score": 1e300, "verdict": "x"})", OfferRelevance{100, "x"}},
        ReplyCase{"huge_unsigned", R"({"score": 18446744073709551615})", OfferRelevance{100, ""}},
        ReplyCase{"text_score", R"({"score": "72", "verdict": "x"})", OfferRelevance{}},
        ReplyCase{"bool_score", R"({"score": true, "verdict": "x"})", OfferRelevance{}},
        ReplyCase{"null_score", R"({"score": null, "verdict": "x"})", OfferRelevance{}},
        ReplyCase{"no_score", R"({"verdict": "x"})", OfferRelevance{}},
        ReplyCase{"no_verdict", R"({"score": 50})", OfferRelevance{50, ""}},
        ReplyCase{"blank_verdict", R"({"score": 50, "verdict": "   "})", OfferRelevance{50, ""}},
        ReplyCase{"number_verdict", R"({"score": 50, "verdict": 7})", OfferRelevance{50, "7"}},
        ReplyCase{"long_verdict", R"({"score": 50, "verdict": " )" + kLongVerdict + "\"}",
                  OfferRelevance{50, std::string(139, 'a') + "è"}},
        ReplyCase{"around_text", "Ecco il giudizio: {\"score\": 10, \"verdict\": \"debole\"} fine.",
                  OfferRelevance{10, "debole"}},
        ReplyCase{"fenced", "```json\n{\"score\": 10, \"verdict\": \"v\"}\n```", OfferRelevance{10, "v"}},
        ReplyCase{"bare_number", "42", std::nullopt}, ReplyCase{"list", "[1, 2]", std::nullopt},
        ReplyCase{"prose", "non saprei", std::nullopt}, ReplyCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScoreOfferRelevance, BlankOfferMakesNoCall) {
  ScriptedModel model;
  vokmar::testing::LogCapture logs;
  EXPECT_EQ(judge(" \n ", prospect(), research(), campaign(), model, plain_options()), OfferRelevance{});
  EXPECT_TRUE(model.requests.empty());
  EXPECT_TRUE(lines(logs).empty());
}

TEST(ScoreOfferRelevance, OneCallWithItsFixedSettings) {
  ScriptedModel model;
  model.answer(R"({"score": 81, "verdict": "offerta pertinente"})");
  vokmar::testing::LogCapture logs;
  const auto result = judge("Audit", prospect(), research(), campaign(), model, plain_options());
  EXPECT_EQ(result, (OfferRelevance{81, "offerta pertinente"}));
  ASSERT_EQ(model.requests.size(), 1u);
  const vokmar::core::llm::ChatRequest& r = model.requests[0];
  EXPECT_EQ(r.system, "# version: j1\nGiudica offer_relevance.txt");
  // Without a tokenizer, the text sent is exactly the prompt with its real values.
  EXPECT_EQ(r.user, offer_relevance_user_prompt("Audit", prospect(), research()));
  EXPECT_EQ(r.model, "m-gen");
  EXPECT_EQ(r.max_tokens, 400);
  EXPECT_EQ(r.purpose, "research");
  EXPECT_EQ(r.reasoning_effort, "low");
  EXPECT_EQ(r.unit_key, std::nullopt);
  EXPECT_EQ(lines(logs), std::vector<std::string>{"info offer_relevance.scored prospect_id=p-7 score=81"});
}

TEST(ScoreOfferRelevance, FailedCallIsNotRetried) {
  ScriptedModel model;
  // The step throws when the model reaches it. The request is recorded all the same, so a count of
  // one proves that no second attempt was made.
  model.script.push_back([]() -> std::string { throw std::runtime_error("gateway down"); });
  vokmar::testing::LogCapture logs;
  EXPECT_EQ(judge("Audit", prospect(), research(), campaign(), model, plain_options()), OfferRelevance{});
  EXPECT_EQ(model.requests.size(), 1u);
  EXPECT_EQ(lines(logs),
            std::vector<std::string>{"warning offer_relevance.llm_error prospect_id=p-7 error=gateway down"});
}

TEST(ScoreOfferRelevance, CancellationEndsTheJudgeWithoutAScore) {
  ScriptedModel model;
  model.script.push_back([]() -> std::string {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  });
  vokmar::testing::LogCapture logs;
  // Written as try and catch instead of EXPECT_THROW because the error code matters too: it must
  // still be operation_aborted when it reaches the caller.
  try {
    judge("Audit", prospect(), research(), campaign(), model, plain_options());
    ADD_FAILURE() << "the cancellation was turned into an answer";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
  }
  EXPECT_EQ(model.requests.size(), 1u);
  EXPECT_TRUE(lines(logs).empty());
}

TEST(ScoreOfferRelevance, MissingSystemPromptIsAFailedCall) {
  ScriptedModel model;
  OfferRelevanceOptions o = plain_options();
  // The reader throws before the model is called, so no request is recorded, yet the outcome and
  // the warning are those of a failed call.
  o.read_prompt = [](std::string_view) -> std::string { throw std::runtime_error("no such prompt"); };
  vokmar::testing::LogCapture logs;
  EXPECT_EQ(judge("Audit", prospect(), research(), campaign(), model, o), OfferRelevance{});
  EXPECT_TRUE(model.requests.empty());
  EXPECT_EQ(lines(logs), std::vector<std::string>{
                             "warning offer_relevance.llm_error prospect_id=p-7 error=no such prompt"});
}

// The array is not an object and logs a parse error. The object with a text score gives the same
// empty result but logs nothing, hence one line for two runs.
TEST(ScoreOfferRelevance, UnusableReplies) {
  ScriptedModel model;
  model.answer("[72]");
  model.answer(R"({"score": "72"})");
  vokmar::testing::LogCapture logs;
  EXPECT_EQ(judge("Audit", prospect(), research(), campaign(), model, plain_options()), OfferRelevance{});
  EXPECT_EQ(judge("Audit", prospect(), research(), campaign(), model, plain_options()), OfferRelevance{});
  EXPECT_EQ(lines(logs), std::vector<std::string>{"warning offer_relevance.parse_error prospect_id=p-7"});
}

// The options hold plain pointers to the fixture's members, so they may be used only while the
// fixture lives, that is, within one test.
class PrivateJudge : public ::testing::Test {
 protected:
  privacy::Tokenizer tokenizer;
  privacy::Detokenizer detokenizer;
  OfferRelevanceOptions options() {
    OfferRelevanceOptions o = plain_options();
    o.tokenizer = &tokenizer;
    o.detokenizer = &detokenizer;
    o.custom_terms = {"Progetto Aurora"};
    return o;
  }
};

// Covers both directions: the company name and the custom term must be absent from the request,
// and the placeholder in the answer must come back as the real company name.
TEST_F(PrivateJudge, PromptIsTokenizedAndTheVerdictRestored) {
  ScriptedModel model;
  model.answer(R"({"score": 64, "verdict": "{{P_COMPANY}} cerca fornitori"})");
  const auto result =
      judge("Audit per Progetto Aurora", prospect(), research(), campaign(), model, options());
  EXPECT_EQ(result, (OfferRelevance{64, "Zambrin Tessuti cerca fornitori"}));
  ASSERT_EQ(model.requests.size(), 1u);
  const std::string& sent = model.requests[0].user;
  EXPECT_EQ(sent.find("Zambrin"), std::string::npos);
  EXPECT_EQ(sent.find("Aurora"), std::string::npos);
  EXPECT_NE(sent.find("{{P_COMPANY}}"), std::string::npos);
}

// The prospect has no city, so this placeholder has no value to restore. The verdict is emptied,
// the score of 64 stays, and the run is still logged as scored.
TEST_F(PrivateJudge, InventedPlaceholderEmptiesTheVerdictOnly) {
  ScriptedModel model;
  model.answer(R"({"score": 64, "verdict": "{{P_CITY}} lontana"})");
  vokmar::testing::LogCapture logs;
  EXPECT_EQ(judge("Audit", prospect(), research(), campaign(), model, options()), (OfferRelevance{64, ""}));
  EXPECT_EQ(lines(logs), std::vector<std::string>{"info offer_relevance.scored prospect_id=p-7 score=64"});
}

TEST_F(PrivateJudge, VerdictIsCutBeforeRestoring) {
  ScriptedModel model;
  // Cut at 140 code points: the placeholder stays whole, " coda" goes.
  const std::string verdict = std::string(125, 'v') + " {{P_COMPANY}} coda";
  model.answer(R"({"score": 5, "verdict": ")" + verdict + "\"}");
  const auto result = judge("Audit", prospect(), research(), campaign(), model, options());
  // 125 letters, a space, the 13-character placeholder and one more space make exactly 140, so the
  // last space survives. Restoring puts 15 characters in place of 13, which gives 142; a cut made
  // after restoring would fail the size check below.
  EXPECT_EQ(result.verdict, std::string(125, 'v') + " Zambrin Tessuti ");
  EXPECT_GT(result.verdict.size(), OFFER_RELEVANCE_MAX_VERDICT_CHARS);
}

// An answer is queued on purpose: if the run went on after the tokenizer's failure, it would
// return a score instead of throwing, and the model would have recorded a request.
TEST_F(PrivateJudge, TokenizerFailureReachesTheCaller) {
  ScriptedModel model;
  model.answer(R"({"score": 5})");
  // A value glued to another one survives the whole-word substitution: fail closed, no call.
  ProspectView p = prospect();
  p.company_name = "Acme S.r.l.";
  CampaignView c = campaign();
  c.event_reference = "Roma";
  EXPECT_THROW(judge("Acme S.r.l.Roma", p, research(), c, model, options()), privacy::RealDataLeakError);
  EXPECT_TRUE(model.requests.empty());
}

}  // namespace
}  // namespace vokmar::core::drafts::generation
