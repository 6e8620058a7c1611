/*
 * Checks the drafting loop from the outside by running it to the end against a scripted model and
 * then looking at what was sent, captured, waited for, logged and returned. DraftRun holds what
 * one run needs and replaces prompt loading, the clock and the retry wait. Scripted replies are
 * used up in the order they were queued: drafting answers first, one per model call, then the
 * judge's answer. Tests adjust the options or the input views before go() and inspect the recorded
 * requests after it.
 */
#include "vokmar/core/drafts/generation_loop.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/scripted_llm_client.h"
#include "vokmar/core/drafts/generation_prompt.h"
#include "vokmar/core/drafts/lints.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/privacy/errors.h"

namespace vokmar::core::drafts::generation {
namespace {

using vokmar::testing::LogCapture;
using vokmar::testing::run_coroutine;
using vokmar::testing::ScriptedLLMClient;

const std::string kSystemText = "# version: 2026-07-29-v11\nScrivi per conto di {{S_COMPANY}}.";
const std::string kJudgeText = "# version: j1\nGiudica.";

// Words are separated by single spaces with none at the ends, so a caller can count them: words(3)
// is "parola parola parola" and words(0) is empty.
std::string words(std::size_t n, std::string_view word = "parola") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out.append(word);
  }
  return out;
}

const std::string kSubject = "Una domanda sul vostro impianto";
// One greeting word plus 99 makes 100 words. Together with kSubject it passes the hard rules and
// lints unchanged, and many tests rest on that: a new rule that rejects the pair would trigger
// extra attempts and use up the scripted replies in the wrong places.
const std::string kBody = "Buongiorno, " + words(99);

std::string reply(std::string_view subject, std::string_view body) {
  return boost::json::serialize(boost::json::object{{"subject", subject}, {"body", body}});
}
std::string clean_reply() { return reply(kSubject, kBody); }
// The score is pasted in raw, so a caller chooses its JSON type: 81 gives a number, true a
// boolean, and a value that brings its own quotes a string.
std::string judge_reply(std::string_view score = "81") {
  return std::string("{\"score\": ") + std::string(score) + ", \"verdict\": \"offerta pertinente\"}";
}

// The surname is part of both the person's and the company's name, so one search for it in a
// prompt reveals a leak of either.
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
  c.description = "Audit energetico";
  return c;
}

ResearchRecord research() {
  ResearchRecord r;
  r.summary = "Tessuti tecnici.";
  r.role = "Buyer";
  r.reliability = 80;
  r.signals = {"nuovo stabilimento"};
  return r;
}

struct Captured {
  std::string system;
  std::string user;
  bool tokenized;
};

// One generation against a scripted model, with the waits and prompt texts replaced.
struct DraftRun {
  ScriptedLLMClient llm;
  GenerationOptions options;
  std::vector<Captured> captures;
  std::vector<std::chrono::seconds> waits;
  ProspectView p = prospect();
  CampaignView c = campaign();
  ResearchRecord r = research();

  // The callbacks set here hold this object's address, so a DraftRun must stay where it was built;
  // a copy would record into the original.
  DraftRun() {
    options.privacy_on = true;
    options.llm_model_generation = "m-gen";
    options.company_name = "Ardesia Consulenze";
    // A fixed instant keeps the greeting independent of when the tests run.
    options.now = Instant{};
    // Any name but the generation prompt's yields the judge text, so both prompts of a run are
    // served here.
    options.read_prompt = [](std::string_view name) {
      return name == GENERATION_PROMPT ? kSystemText : kJudgeText;
    };
    options.capture_prompt = [this](std::string_view s, std::string_view u, bool t) {
      captures.push_back({std::string(s), std::string(u), t});
    };
    // Records the wait and completes at once, so retry tests take no real time. The closure lives
    // in options for the whole run, which the coroutine needs because it reaches waits through the
    // captured pointer.
    options.retry_sleep = [this](std::chrono::seconds w) -> boost::asio::awaitable<void> {
      waits.push_back(w);
      co_return;
    };
  }
  // The operation refers to its arguments instead of owning them, so it is run to completion
  // inside this one expression. Holding it for later would risk outliving a temporary made while
  // converting an argument.
  GeneratedDraft go() { return run_coroutine(generate_draft_core(p, r, c, llm, options)); }
  // The drafting requests (the judge's, with its own purpose, left out).
  std::vector<llm::ChatRequest> drafting() const {
    std::vector<llm::ChatRequest> out;
    // Purpose alone tells drafting requests from the judge's, so a test must not set "research" as
    // its own drafting purpose, or both counts go wrong.
    for (const auto& q : llm.requests)
      if (q.purpose != "research") out.push_back(q);
    return out;
  }
  std::size_t judge_calls() const { return llm.requests.size() - drafting().size(); }
};

std::vector<std::string> codes(const std::vector<ValidationError>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.code);
  return out;
}

TEST(GenerationLoop, CleanFirstAttemptMakesOneDraftingCallAndOneJudgeCall) {
  DraftRun run;
  // The placeholder must come back as the prospect's first name, which shows that the reply is
  // restored before it is returned. The expected body goes through the same capitalisation the
  // loop applies.
  run.llm.answer(reply(kSubject, "Buongiorno {{P_FIRST}}, " + words(99))).answer(judge_reply());
  LogCapture logs;
  const GeneratedDraft d = run.go();

  EXPECT_EQ(d.subject, kSubject);
  EXPECT_EQ(d.body, drafts::validation::normalize_capitalization("Buongiorno Elio, " + words(99)));
  EXPECT_EQ(d.prompt_version, "2026-07-29-v11");
  EXPECT_EQ(d.offer_relevance_score, 81);
  EXPECT_EQ(d.offer_relevance_verdict, "offerta pertinente");
  EXPECT_TRUE(d.findings.empty());

  ASSERT_EQ(run.drafting().size(), 1u);
  EXPECT_EQ(run.judge_calls(), 1u);
  const llm::ChatRequest q = run.drafting()[0];
  EXPECT_EQ(q.system, "# version: 2026-07-29-v11\nScrivi per conto di Ardesia Consulenze.");
  EXPECT_EQ(q.model, "m-gen");
  EXPECT_EQ(q.max_tokens, 8192);
  EXPECT_EQ(q.purpose, "initial_generation");
  EXPECT_EQ(q.unit_key, "c-1:p-7");
  EXPECT_EQ(q.reasoning_effort, std::nullopt);
  EXPECT_EQ(q.user.find("Zambrin"), std::string::npos) << "real values left the process";
  EXPECT_NE(q.user.find("{{P_COMPANY}}"), std::string::npos);

  ASSERT_EQ(run.captures.size(), 1u);
  EXPECT_EQ(run.captures[0].system, q.system);
  EXPECT_EQ(run.captures[0].user, q.user);
  EXPECT_TRUE(run.captures[0].tokenized);
  // The full list is compared, so an unexpected warning or a second attempt would fail here.
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"generation.language", "generation.privacy.tokenized",
                                                    "offer_relevance.scored"}));
  EXPECT_EQ(logs.events()[1].text("prospect_id"), "p-7");
}

TEST(GenerationLoop, PrivacyOffSendsRealValuesAndSkipsRestoration) {
  DraftRun run;
  run.options.privacy_on = false;
  run.options.custom_privacy_terms = {"Progetto Aurora"};
  run.options.unit_key = "u-1";
  run.options.purpose = std::string(llm::PURPOSE_REGENERATION);
  run.llm.answer(reply(kSubject, "{{P_FIRST}} " + words(100))).answer(judge_reply());
  LogCapture logs;
  const GeneratedDraft d = run.go();
  EXPECT_NE(d.body.find("{{P_FIRST}}"), std::string::npos) << "nothing to restore without privacy";
  // One capture also means one attempt: the braces left in the body did not count as a finding.
  ASSERT_EQ(run.captures.size(), 1u);
  EXPECT_FALSE(run.captures[0].tokenized);
  EXPECT_NE(run.drafting()[0].user.find("Zambrin Tessuti"), std::string::npos);
  EXPECT_EQ(run.drafting()[0].unit_key, "u-1");
  EXPECT_EQ(run.drafting()[0].purpose, "regeneration");
  // The judge is asked last, so back() is its request; with privacy off it gets the real names
  // too.
  EXPECT_NE(run.llm.requests.back().user.find("Zambrin Tessuti"), std::string::npos);
  for (const auto& name : logs.names()) EXPECT_EQ(name.find("privacy"), std::string::npos) << name;
}

// The system prompt: the rules block and the sender-company placeholder.
struct SystemCase {
  const char* name;
  std::vector<std::string> default_rules;
  std::vector<std::string> operator_rules;
  std::string company_name;
  std::string sender_company;
  std::string want_prefix;
};

class SystemPrompt : public ::testing::TestWithParam<SystemCase> {};

TEST_P(SystemPrompt, IsPreparedOnce) {
  const auto& c = GetParam();
  DraftRun run;
  run.options.default_rules = c.default_rules;
  run.options.operator_rules = c.operator_rules;
  run.options.company_name = c.company_name;
  run.options.sender_company = c.sender_company;
  run.llm.answer(clean_reply()).answer(judge_reply());
  run.go();
  std::string want = c.want_prefix;
  // The block is rebuilt with the production formatter, so the test fixes its place and the blank
  // line before it, not its wording.
  if (!c.default_rules.empty() || !c.operator_rules.empty())
    want += "\n\n" + format_rules_block(c.default_rules, c.operator_rules);
  EXPECT_EQ(run.drafting().at(0).system, want);
}

// Three company outcomes are covered: company_name alone is filled in, both names empty give the
// fallback phrase, and a set sender_company leaves the placeholder standing. In the two rules
// cases one list is empty, since either list alone is enough to add the block. The case names
// become part of the test names, so they must be unique and use only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    GenerationLoop, SystemPrompt,
    ::testing::Values(SystemCase{"no_rules_company",
                                 {},
                                 {},
                                 "Ardesia",
                                 "",
                                 "# version: 2026-07-29-v11\nScrivi per conto di Ardesia."},
                      SystemCase{"no_company_at_all",
                                 {},
                                 {},
                                 "",
                                 "",
                                 "# version: 2026-07-29-v11\nScrivi per conto di la nostra azienda."},
                      SystemCase{"sender_tokenized", {}, {}, "Ardesia", "Ardesia", kSystemText},
                      SystemCase{"default_rules_only",
                                 {"Niente emoji"},
                                 {},
                                 "Ardesia",
                                 "",
                                 "# version: 2026-07-29-v11\nScrivi per conto di Ardesia."},
                      SystemCase{"operator_rules_only",
                                 {},
                                 {"Dai del lei"},
                                 "Ardesia",
                                 "",
                                 "# version: 2026-07-29-v11\nScrivi per conto di Ardesia."}),
    [](const auto& info) { return std::string(info.param.name); });

// A first reply of each shape: parsed as the object, or a parse failure with its structural code.
struct ShapeCase {
  const char* name;
  std::string raw;
  std::optional<std::string> shape;  // none: parsed
  std::string error_type;
};

class RawShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RawShapes, ParseOrFailWithItsShape) {
  const auto& c = GetParam();
  DraftRun run;
  run.llm.answer(c.raw);
  // A failed parse costs one more drafting call, so a clean reply is queued between the raw one
  // and the judge's. Both paths therefore end in the same clean draft.
  if (c.shape) run.llm.answer(clean_reply());
  run.llm.answer(judge_reply());
  LogCapture logs;
  const GeneratedDraft d = run.go();
  EXPECT_EQ(d.subject, kSubject);
  EXPECT_TRUE(d.findings.empty());
  const auto events = logs.events();
  // The pointers lead into events, so that vector has to stay unchanged while they are used.
  std::vector<const vokmar::testing::CapturedEvent*> parse_errors;
  for (const auto& e : events)
    if (e.name() == "generation.json_parse_error") parse_errors.push_back(&e);
  if (!c.shape) {
    EXPECT_TRUE(parse_errors.empty());
    EXPECT_EQ(run.drafting().size(), 1u);
    return;
  }
  ASSERT_EQ(parse_errors.size(), 1u);
  EXPECT_EQ(parse_errors[0]->level, "warning");
  EXPECT_EQ(parse_errors[0]->text("raw_shape"), *c.shape);
  EXPECT_EQ(parse_errors[0]->text("error_type"), c.error_type);
  EXPECT_EQ(parse_errors[0]->all_text().find("parola"), std::string::npos) << "reply text logged";
  ASSERT_EQ(run.drafting().size(), 2u);
  EXPECT_NE(run.drafting()[1].user.find("- [body] JSON parse error: "), std::string::npos);
}

// The array is valid JSON but not an object, hence its own error type, while its shape code
// describes the text, which has no opening brace. A brace inside closed reasoning does not mislead
// the parser, but reasoning that never closes is a failure. Single quotes make the fenced object
// malformed.
INSTANTIATE_TEST_SUITE_P(
    GenerationLoop, RawShapes,
    ::testing::Values(
        ShapeCase{"plain_object", clean_reply(), std::nullopt, ""},
        ShapeCase{"reasoning_then_object", "<think>{ bozza }</think>\n" + clean_reply(), std::nullopt, ""},
        ShapeCase{"fenced_object", "Ecco:\n```json\n" + clean_reply() + "\n```\nFine.", std::nullopt, ""},
        ShapeCase{"array", "[1, 2]", "prose+no_open_brace", "not_an_object"},
        ShapeCase{"empty", "  \n", "empty", "malformed_json"},
        ShapeCase{"prose", "Non posso aiutarti.", "prose+no_open_brace", "malformed_json"},
        ShapeCase{"cut_off", "{\"subject\": \"Una", "brace+unterminated", "malformed_json"},
        ShapeCase{"bad_fenced", "```json\n{\"subject\": 'x'}\n```", "fence", "malformed_json"},
        ShapeCase{"open_reasoning", "<think> {", "markup+unterminated", "malformed_json"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GenerationFeedback, LinesAndCombinedText) {
  const std::vector<ValidationError> two = {{"body", "Troppo corto", "body_too_short"},
                                            {"subject", "Manca", ""}};
  EXPECT_EQ(validation_feedback({}), "");
  EXPECT_EQ(validation_feedback(two), "- [body] Troppo corto\n- [subject] Manca");
  EXPECT_EQ(finding_codes(two), (std::vector<std::string>{"body:body_too_short", "subject:unspecified"}));
  EXPECT_EQ(combined_feedback("", ""), "");
  EXPECT_EQ(combined_feedback("Più breve", ""), "Più breve");
  EXPECT_EQ(combined_feedback("", "- [body] x"), "- [body] x");
  EXPECT_EQ(
      combined_feedback("Più breve", "- [body] x"),
      "Più breve\n\nCORREZIONI TECNICHE OBBLIGATORIE (dal validatore, da rispettare INSIEME all'istruzione "
      "sopra):\n- [body] x");
}

TEST(GenerationFeedback, OfferingAndKnownNames) {
  CampaignView c = campaign();
  c.description = " \n ";
  EXPECT_EQ(offering_for_score(c, ""), "");
  EXPECT_EQ(offering_for_score(c, " brief "), "brief");
  c.description = " Audit ";
  EXPECT_EQ(offering_for_score(c, ""), "Audit");
  EXPECT_EQ(offering_for_score(c, "brief\n"), "Audit\n\nbrief");
  GenerationOptions o;
  o.company_name = "Ardesia";
  // Given a value here, yet absent from the expected list: the sender company is not one of the
  // known names. The unset tagline, in contrast, keeps its place as an empty string.
  o.sender_company = "Ardesia Srl";
  o.sender_domain = "ardesia.example";
  o.custom_privacy_terms = {"Aurora"};
  EXPECT_EQ(lint_known_names(prospect(), campaign(), o),
            (std::vector<std::string>{"Elio Zambrin", "Zambrin Tessuti", "Ardesia", "Autunno",
                                      "ardesia.example", "", "Aurora"}));
}

// Attempt 2 is told the findings of attempt 1 (and only those), after the reviewer's instruction.
TEST(GenerationFeedback, FindingsOfOneAttemptAreTheNextAttemptsCorrections) {
  for (const std::string instruction : {"", "Tono più caldo"}) {
    DraftRun run;
    run.options.user_feedback = instruction;
    run.llm.answer(reply("Ciao", "Breve.")).answer(clean_reply()).answer(judge_reply());
    LogCapture logs;
    const GeneratedDraft d = run.go();
    EXPECT_TRUE(d.findings.empty());
    const auto want_findings = drafts::validation::validate_draft("Ciao", "Breve.");
    ASSERT_EQ(codes(want_findings), (std::vector<std::string>{"body_too_short", "subject_too_short"}));
    ASSERT_EQ(run.drafting().size(), 2u);
    const std::string first = run.drafting()[0].user;
    const std::string second = run.drafting()[1].user;
    EXPECT_EQ(first.find("- [body]"), std::string::npos);
    if (!instruction.empty()) {
      EXPECT_NE(first.find(instruction), std::string::npos);
    }
    // The hard-rule findings lead the list, so this text would still be found if a lint added
    // lines after them.
    EXPECT_NE(second.find(combined_feedback(instruction, validation_feedback(want_findings))),
              std::string::npos)
        << instruction;
    EXPECT_EQ(logs.names(),
              (std::vector<std::string>{"generation.language", "generation.privacy.tokenized",
                                        "generation.validation_failed", "generation.privacy.tokenized",
                                        "offer_relevance.scored"}));
  }
}

TEST(GenerationLoop, ThreeFlawedAttemptsReturnTheLastWithItsFindings) {
  DraftRun run;
  // The third reply mends only the body, so exactly one finding should be left. Had findings piled
  // up over the attempts, body_too_short would still be there.
  run.llm.answer(reply("Ciao", "Breve.")).answer(reply("Ciao", "Breve.")).answer(reply("Ciao", kBody));
  run.llm.answer(judge_reply());
  LogCapture logs;
  const GeneratedDraft d = run.go();
  EXPECT_EQ(d.subject, "Ciao");
  EXPECT_EQ(d.body, kBody);
  EXPECT_EQ(codes(d.findings), (std::vector<std::string>{"subject_too_short"}));
  EXPECT_EQ(run.judge_calls(), 1u);
  int failed = 0;
  int max_retries = 0;
  for (const auto& e : logs.events()) {
    // The comparison adds 0 or 1. The third attempt logs both events, which is why the failures
    // come to 3 and max_retries to 1.
    failed += e.name() == "generation.validation_failed";
    if (e.name() == "generation.max_retries") {
      ++max_retries;
      EXPECT_EQ(e.level, "warning");
      ASSERT_TRUE(e.value("errors") != nullptr);
      EXPECT_EQ(log::str(*e.value("errors")), log::str(log::Value(log::List{"subject:subject_too_short"})));
    }
  }
  EXPECT_EQ(failed, 3);
  EXPECT_EQ(max_retries, 1);
}

TEST(GenerationLoop, UnrestorablePlaceholderIsRetriedWithTheCorrection) {
  DraftRun run;
  // The fixture sets no city, so this placeholder has no value to go back to and the reply cannot
  // be restored.
  run.llm.answer(reply(kSubject, "{{P_CITY}} " + kBody)).answer(clean_reply()).answer(judge_reply());
  LogCapture logs;
  const GeneratedDraft d = run.go();
  EXPECT_EQ(d.body.find("{{"), std::string::npos);
  ASSERT_EQ(run.drafting().size(), 2u);
  // The correction itself contains a pair of double braces and must pass through the next
  // tokenizing unchanged.
  EXPECT_NE(run.drafting()[1].user.find(std::string("- [body] ") + std::string(TOKEN_LEAK_MESSAGE)),
            std::string::npos);
  bool leak_logged = false;
  for (const auto& e : logs.events())
    if (e.name() == "generation.privacy.token_leak") {
      leak_logged = true;
      EXPECT_NE(e.text("error").find("{{P_CITY}}"), std::string::npos);
      EXPECT_EQ(e.all_text().find("parola"), std::string::npos);
    }
  EXPECT_TRUE(leak_logged);
}

// No usable draft after the last attempt: a failure carrying the last findings, never a draft.
struct FailureCase {
  const char* name;
  std::vector<std::string> replies;
  std::vector<std::string> want_codes;
};

class MendedFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MendedFailure, NoDraftAndNoJudge) {
  DraftRun run;
  for (const auto& r : GetParam().replies) run.llm.answer(r);
  // Queued though it must not be used: if the judge were called, it would get an answer and show
  // up in the count below.
  run.llm.answer(judge_reply());
  LogCapture logs;
  try {
    run.go();
    FAIL() << "a draft was returned";
  } catch (const GenerationFailedError& e) {
    EXPECT_EQ(codes(e.findings()), GetParam().want_codes);
  }
  EXPECT_EQ(run.drafting().size(), 3u);
  EXPECT_EQ(run.judge_calls(), 0u);
  // Parse failures and leaks move on to the next attempt before the point where max_retries is
  // logged, so a run that ends in one of them must not show that event.
  for (const auto& name : logs.names()) EXPECT_NE(name, "generation.max_retries");
}

// In the last case attempt 2 leaves its placeholder in the held text and attempt 3 does not parse.
// The text is therefore still attempt 2's and unusable, while the reported code comes from attempt
// 3. Each case expects a single code, because the findings of earlier attempts are replaced.
INSTANTIATE_TEST_SUITE_P(
    GenerationLoop, MendedFailure,
    ::testing::Values(FailureCase{"three_unparsable", {"no", "[1]", "{\"subject\":"}, {"json_parse_error"}},
                      FailureCase{"placeholder_left_at_last",
                                  {"no", "no", reply(kSubject, "{{P_CITY}} " + kBody)},
                                  {"privacy_token_leak"}},
                      FailureCase{"placeholder_then_unparsable",
                                  {"no", reply(kSubject, "{{P_CITY}} " + kBody), "no"},
                                  {"json_parse_error"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GenerationLoop, EmptyBodyOnEveryAttemptIsAFailure) {
  DraftRun run;
  // A reply without a body still parses, with the body left empty. The validators report it each
  // time, and after the third attempt the empty body turns the run into a failure instead of a
  // flawed draft.
  for (int i = 0; i < 3; ++i) run.llm.answer(R"({"subject": "Una domanda sul vostro impianto"})");
  LogCapture logs;
  try {
    run.go();
    FAIL() << "a draft was returned";
  } catch (const GenerationFailedError& e) {
    EXPECT_EQ(codes(e.findings()), codes(drafts::validation::validate_draft(kSubject, "")));
  }
  EXPECT_EQ(run.judge_calls(), 0u);
}

TEST(GenerationLoop, LaterParseFailureKeepsTheEarlierDraftWithTheLastFindings) {
  DraftRun run;
  // Only attempt 1 yields text. Its short subject is kept, the findings are those of attempt 3,
  // and the judge still rates the draft.
  run.llm.answer(reply("Ciao", kBody)).answer("no").answer("no").answer(judge_reply());
  const GeneratedDraft d = run.go();
  EXPECT_EQ(d.subject, "Ciao");
  EXPECT_EQ(codes(d.findings), (std::vector<std::string>{"json_parse_error"}));
  EXPECT_EQ(d.offer_relevance_score, 81);
}

TEST(GenerationLoop, ModelErrorsRetriedOrRaised) {
  {
    DraftRun run;
    // The transient error is repeated within one attempt, so there is one wait and the prompt is
    // neither rebuilt nor captured again.
    run.llm.fail(llm::LLMTransientError("503")).answer(clean_reply()).answer(judge_reply());
    run.go();
    EXPECT_EQ(run.waits, (std::vector<std::chrono::seconds>{std::chrono::seconds(2)}));
    EXPECT_EQ(run.captures.size(), 1u) << "one capture per attempt, not per try";
  }
  {
    DraftRun run;
    // Status 401 is not retried: the queued clean reply stays unused and a single request is
    // recorded.
    run.llm.fail(llm::APIStatusError(llm::LLMRoute::direct, 401, "{}")).answer(clean_reply());
    EXPECT_THROW(run.go(), llm::APIStatusError);
    EXPECT_EQ(run.llm.requests.size(), 1u);
    EXPECT_EQ(run.captures.size(), 1u) << "captured before the failing call";
  }
}

TEST(GenerationLoop, FailuresBeforeTheCallStopEverything) {
  {
    // A real value glued to another survives the substitution: nothing is sent.
    DraftRun run;
    run.p.company_name = "Acme S.r.l.";
    run.c.event_reference = "Roma";
    // The brief joins the company and the event reference without a gap. Tokenizing throws on it
    // before the capture port is reached, so captures stays empty too.
    run.options.brief_context = "Acme S.r.l.Roma";
    run.llm.answer(clean_reply());
    EXPECT_THROW(run.go(), privacy::RealDataLeakError);
    EXPECT_TRUE(run.llm.requests.empty());
    EXPECT_TRUE(run.captures.empty());
  }
  {
    DraftRun run;
    run.options.capture_prompt = [](std::string_view, std::string_view, bool) {
      throw std::runtime_error("capture full");
    };
    run.llm.answer(clean_reply());
    EXPECT_THROW(run.go(), std::runtime_error);
    EXPECT_TRUE(run.llm.requests.empty());
  }
}

// The judge's number rules as the loop hands them on.
struct JudgeCase {
  const char* name;
  std::string judge;
  std::optional<std::int64_t> score;
  std::string verdict;
};

class JudgeNumbers : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeNumbers, ScoreAndVerdict) {
  DraftRun run;
  run.llm.answer(clean_reply()).answer(GetParam().judge);
  const GeneratedDraft d = run.go();
  EXPECT_EQ(d.offer_relevance_score, GetParam().score);
  EXPECT_EQ(d.offer_relevance_verdict, GetParam().verdict);
  const llm::ChatRequest& judge = run.llm.requests.back();
  EXPECT_EQ(judge.model, "m-gen");
  EXPECT_EQ(judge.max_tokens, 400);
  EXPECT_EQ(judge.user.find("Zambrin"), std::string::npos) << "the judge's prompt is tokenized too";
}

// Fractions are cut, not rounded, so 64.9 gives 64; numbers outside 0 to 100 are pulled to the
// nearer end, 150 to 100 and -3 to 0. A quoted 72 or a boolean does not count as a number, and the
// verdict beside it is dropped as well. A placeholder in the verdict is restored just as in a
// draft.
INSTANTIATE_TEST_SUITE_P(
    GenerationLoop, JudgeNumbers,
    ::testing::Values(JudgeCase{"integer", judge_reply("81"), 81, "offerta pertinente"},
                      JudgeCase{"fraction_truncated", judge_reply("64.9"), 64, "offerta pertinente"},
                      JudgeCase{"above_range", judge_reply("150"), 100, "offerta pertinente"},
                      JudgeCase{"below_range", judge_reply("-3"), 0, "offerta pertinente"},
                      JudgeCase{"text_score", judge_reply("\"72\""), std::nullopt, ""},
                      JudgeCase{"boolean_score", judge_reply("true"), std::nullopt, ""},
                      JudgeCase{"restored_verdict", R"({"score": 40, "verdict": "{{P_COMPANY}} lontana"})",
                                40, "Zambrin Tessuti lontana"},
                      JudgeCase{"not_json", "boh", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GenerationLoop, BlankOfferMakesNoJudgeCall) {
  DraftRun run;
  // Two spaces strip to nothing and no brief is set, so there is no offer to rate and no judge
  // answer needs to be queued.
  run.c.description = "  ";
  run.llm.answer(clean_reply());
  const GeneratedDraft d = run.go();
  EXPECT_EQ(run.judge_calls(), 0u);
  EXPECT_EQ(d.offer_relevance_score, std::nullopt);
}

TEST(GenerationLoop, SuspectNamesAreCountedOnly) {
  DraftRun run;
  // This name belongs to none of the inputs, so it counts as one suspect. It stays in the draft,
  // and the log gets the number without the name.
  run.llm.answer(reply(kSubject, "Ho parlato con Marcello Fontana. " + kBody)).answer(judge_reply());
  LogCapture logs;
  const GeneratedDraft d = run.go();
  EXPECT_NE(d.body.find("Marcello Fontana"), std::string::npos);
  bool seen = false;
  for (const auto& e : logs.events())
    if (e.name() == "generation.privacy.suspect_inventions") {
      seen = true;
      EXPECT_EQ(log::str(*e.value("suspect_count")), "1");
      EXPECT_EQ(e.all_text().find("Marcello"), std::string::npos);
    }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vokmar::core::drafts::generation
