/*
 * Checks the research of one prospect from the prompt text to the final result, without network
 * access or long waits. Scripted model clients replay a queue of replies and failures and record
 * the requests they get, while Waits stands in for the timer and records each requested pause.
 * Three value tables cover the prompt, the announced wait and the retry schedule, and a fourth
 * covers the score with its flags and log events. The remaining tests look at closing, real
 * timers, roles, candidates and the completion event. The closing test changes process-wide state
 * and must restore it for those that follow.
 */
#include "vokmar/core/research/compute.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/scripted_llm_client.h"
#include "tests/support/tool_llm_client.h"
#include "vokmar/core/cancellation.h"
#include "vokmar/core/closing.h"

namespace vokmar::core::research {
namespace {

namespace json = boost::json;
using testing::run_coroutine;
using testing::ToolLLMClient;

// The default prospect has a company, a role and a company mail domain, so a test names only what
// it changes. The values fill ProspectView by position: a change in the order of its fields must
// be followed here.
ProspectView mario(std::string company = "Acme Srl", std::optional<std::string> role = "CTO",
                   std::string email = "mario@acme.it") {
  return ProspectView{"p1", "Mario Rossi", std::move(company), std::move(email), std::move(role), "cliente"};
}

// The expected prompt texts are written out again here instead of being shared with the code, so
// any change of wording there fails until it is repeated here. This one has "ultimi 6 mesi" filled
// in as the window label and no newline at its end, since the filter block adds the separators.
const std::string kChrono =
    "- CRONOLOGIA: privilegia le informazioni degli ultimi 6 mesi. Marca come datate (flag outdated_info) e "
    "NON "
    "usarle per la personalizzazione le informazioni più vecchie della finestra, salvo dati anagrafici "
    "stabili "
    "(anno di fondazione, sede).";
// Holds both rules that cross_validate switches on, joined by the single newline the filter block
// puts between filters.
const std::string kCross =
    "- MATCHING INCROCIATO: considera un'informazione CONFERMATA solo se compare in ALMENO DUE fonti/canali "
    "DISTINTI del prospect (es. sito ufficiale + LinkedIn, oppure news + sito). Un solo riscontro → "
    "confidence ≤ "
    "0.5 e source 'inferred'/'speculative'. Solo con ≥2 conferme indipendenti usa confidence alta e source "
    "'explicit'.\n"
    "- I dati dai canali [Social/marketing] valgono SOLO se trovano MATCH con il [Sito ufficiale] (fonte "
    "autoritativa): se un'informazione è solo sui social e NON confermata dal sito ufficiale, NON darla per "
    "certa "
    "— confidence ≤ 0.5, source 'speculative', esclusa dalla personalizzazione.";
// Ends with a newline, as does kDomain, because the message builder adds none after these two
// lines.
const std::string kRole =
    "Ruolo dichiarato: CTO — AUTOREVOLE: riporta questo ruolo in inferred_role, non dedurne un altro dai "
    "frammenti "
    "web.\n";
const std::string kDomain =
    "Dominio email aziendale: acme.it — forte indizio del sito e dell'identità dell'azienda; usalo per "
    "ancorare "
    "l'azienda giusta e scartare gli omonimi.\n";

// The middle entry is complete and the last has no detail, which gives one index for the normal
// identity line and one for the empty brackets.
json::array three_pinned() {
  return {json::object{{"label", "A"}, {"detail", "a"}},
          json::object{{"label", "Mario Rossi"}, {"detail", "CTO Acme"}}, json::object{{"label", "C"}}};
}

// One prompt check: the inputs of research_user_message and the whole message expected from it.
struct MessageCase {
  std::string name;
  ProspectView prospect;
  ResearchOptionsView options;
  std::optional<json::array> pinned;
  std::int64_t index;
  std::string expected;
};

class UserMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(UserMessage, IsAssembledExactly) {
  const MessageCase& c = GetParam();
  // The newline inside the raw results shows that they are passed on unaltered.
  EXPECT_EQ(research_user_message(c.prospect, c.options, "RAW\ntext", c.pinned, c.index), c.expected);
}

// Each row switches some optional parts on or off. The blank role "  " must read like a missing
// one, the free mail account must give no domain line, and index 3 of three pinned entries must
// give no identity line. As the whole message is compared, a stray blank line or a changed order
// fails too.
INSTANTIATE_TEST_SUITE_P(
    Research, UserMessage,
    ::testing::Values(
        MessageCase{"CompanyRoleDomainAndBothFilters",
                    mario(),
                    {true, "qdr:m6", "ultimi 6 mesi"},
                    std::nullopt,
                    0,
                    "Prospect: Mario Rossi\nAzienda: Acme Srl\n" + kRole + kDomain +
                        "Categoria: cliente\n\nFILTRI DI RICERCA ATTIVI:\n" + kChrono + "\n" + kCross +
                        "\n\nRisultati ricerca web:\nRAW\ntext"},
        MessageCase{
            "NoCompanyFreeMailNoRoleNoFilters",
            mario("privato", std::nullopt, "mario@gmail.com"),
            {false, std::nullopt, "nessun limite temporale"},
            std::nullopt,
            0,
            "Prospect: Mario Rossi\nAzienda: NESSUNA — il prospect è un privato o un libero professionista, "
            "non ha una società da analizzare.\nRuolo dichiarato: non disponibile\nCategoria: "
            "cliente\n\nRisultati ricerca web:\nRAW\ntext"},
        MessageCase{
            "OnlyTheTimeFilter",
            mario("Acme Srl", "  ", "x@acme.it"),
            {false, "qdr:m6", "ultimi 6 mesi"},
            std::nullopt,
            0,
            "Prospect: Mario Rossi\nAzienda: Acme Srl\nRuolo dichiarato: non disponibile\nDominio email "
            "aziendale: acme.it — forte indizio del sito e dell'identità dell'azienda; usalo per ancorare "
            "l'azienda giusta e scartare gli omonimi.\nCategoria: cliente\n\nFILTRI DI RICERCA ATTIVI:\n" +
                kChrono + "\n\nRisultati ricerca web:\nRAW\ntext"},
        MessageCase{
            "PinnedIdentity",
            mario(),
            {false, std::nullopt, "x"},
            three_pinned(),
            1,
            "Prospect: Mario Rossi\nAzienda: Acme Srl\nIDENTITÀ CONFERMATA DALL'UTENTE — il prospect è "
            "SPECIFICAMENTE questa persona: Mario Rossi (CTO Acme). Analizza SOLO lei, ignorando del tutto "
            "gli eventuali omonimi presenti nei risultati.\n" +
                kRole + kDomain + "Categoria: cliente\n\nRisultati ricerca web:\nRAW\ntext"},
        MessageCase{
            "PinnedWithoutDetail",
            mario(),
            {false, std::nullopt, "x"},
            three_pinned(),
            2,
            "Prospect: Mario Rossi\nAzienda: Acme Srl\nIDENTITÀ CONFERMATA DALL'UTENTE — il prospect è "
            "SPECIFICAMENTE questa persona: C (). Analizza SOLO lei, ignorando del tutto gli eventuali "
            "omonimi presenti nei risultati.\n" +
                kRole + kDomain + "Categoria: cliente\n\nRisultati ricerca web:\nRAW\ntext"},
        MessageCase{"PinnedIndexOutOfRange",
                    mario(),
                    {false, std::nullopt, "x"},
                    three_pinned(),
                    3,
                    "Prospect: Mario Rossi\nAzienda: Acme Srl\n" + kRole + kDomain +
                        "Categoria: cliente\n\nRisultati ricerca web:\nRAW\ntext"}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// --- the announced wait ---

std::exception_ptr rate_limited(const std::string& body) {
  // Wraps the error without throwing it, in the same form in which the retry loop holds a caught
  // failure.
  return std::make_exception_ptr(llm::RateLimitError(llm::LLMRoute::direct, 429, body));
}

// A failure and the seconds that must be read from it, before any bounding.
struct AnnouncedCase {
  std::string name;
  std::exception_ptr failure;
  double expected;
};

class AnnouncedWait : public ::testing::TestWithParam<AnnouncedCase> {};

TEST_P(AnnouncedWait, IsReadFromTheBody) {
  const double got = retry_after_seconds(GetParam().failure);
  // EXPECT_DOUBLE_EQ allows a few units in the last place and so would accept the largest finite
  // double as infinity; isinf does not.
  if (std::isinf(GetParam().expected))
    EXPECT_TRUE(std::isinf(got));
  else
    EXPECT_DOUBLE_EQ(got, GetParam().expected);
}

// Covers the accepted forms (whole, fraction, padded text, "inf") and the ways to end at 0.
// OtherStatus carries a readable 9 in its body but is not a RateLimitError, so the type alone
// decides there.
INSTANTIATE_TEST_SUITE_P(
    Research, AnnouncedWait,
    ::testing::Values(
        AnnouncedCase{"Number", rate_limited(R"({"error":{"metadata":{"retry_after_seconds":12}}})"), 12.0},
        AnnouncedCase{"Fraction", rate_limited(R"({"error":{"metadata":{"retry_after_seconds":1.5}}})"), 1.5},
        AnnouncedCase{"NumericText", rate_limited(R"({"error":{"metadata":{"retry_after_seconds":" 7 "}}})"),
                      7.0},
        AnnouncedCase{"Infinite", rate_limited(R"({"error":{"metadata":{"retry_after_seconds":"inf"}}})"),
                      std::numeric_limits<double>::infinity()},
        AnnouncedCase{"NotNumeric", rate_limited(R"({"error":{"metadata":{"retry_after_seconds":"soon"}}})"),
                      0.0},
        AnnouncedCase{"MissingKey", rate_limited(R"({"error":{"metadata":{}}})"), 0.0},
        AnnouncedCase{"MetadataNotObject", rate_limited(R"({"error":{"metadata":3}})"), 0.0},
        AnnouncedCase{"NotJson", rate_limited("Too Many Requests"), 0.0},
        AnnouncedCase{"OtherFailure", std::make_exception_ptr(std::runtime_error("x")), 0.0},
        AnnouncedCase{"OtherStatus",
                      std::make_exception_ptr(llm::APIStatusError(
                          llm::LLMRoute::direct, 503, R"({"error":{"metadata":{"retry_after_seconds":9}}})")),
                      0.0}),
    [](const ::testing::TestParamInfo<AnnouncedCase>& info) { return info.param.name; });

// Infinity is tested apart from 1e12 because retry_after_seconds can return it for the text "inf".
TEST(ResearchRetry, AnnouncedWaitIsBounded) {
  testing::LogCapture logs;
  EXPECT_EQ(bounded_announced_wait(std::nan("")), 0.0);
  EXPECT_EQ(bounded_announced_wait(-4), 0.0);
  EXPECT_EQ(bounded_announced_wait(30), 30.0);
  // Neither the values turned into 0 nor an accepted 30 may log anything; only a shortened wait is
  // worth a warning.
  EXPECT_TRUE(logs.names().empty());
  EXPECT_EQ(bounded_announced_wait(1e12), MAX_ANNOUNCED_WAIT_SECONDS);
  EXPECT_EQ(bounded_announced_wait(std::numeric_limits<double>::infinity()), MAX_ANNOUNCED_WAIT_SECONDS);
  // One warning for 1e12 and one for infinity.
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"research.rate_limited.wait_capped",
                                                    "research.rate_limited.wait_capped"}));
}

// --- retries ---

struct Waits {
  // The requested pauses in milliseconds, in the order in which they were asked for.
  std::vector<std::int64_t> ms;
  // Returns a sleep that records and finishes at once. The lambda keeps a pointer to this object,
  // so the Waits must outlive the coroutine that uses it.
  SleepFor sleep() {
    return [this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
      ms.push_back(d.count());
      co_return;
    };
  }
};

// A small answer for the retry tests. research_with_retry returns the model's object as it is, so
// it can be compared whole.
const json::object kAnswer{{"company_summary", "Acme"}, {"reliability_score", 80}};

std::exception_ptr kTimeoutFailure() {
  return std::make_exception_ptr(llm::APITimeoutError("Request timed out.", llm::LLMRoute::gateway));
}

TEST(ResearchRetry, TextRepliesFailAfterFourAttemptsWithThreeWaits) {
  ToolLLMClient llm;
  // A plain text reply is no tool call and counts as a failure like any other, so all four replies
  // are used up.
  for (int i = 0; i < 4; ++i) llm.text("non uso strumenti");
  Waits waits;
  EXPECT_THROW(run_coroutine(research_with_retry(llm, "s", "u", waits.sleep())), llm::ToolUseExpectedError);
  EXPECT_EQ(llm.requests.size(), 4u);
  // Three pauses for four attempts: none follows the last one, as a text reply announces no wait.
  EXPECT_EQ(waits.ms, (std::vector<std::int64_t>{5000, 5000, 5000}));
  // The first request stands for the four: right kind of model, token limit and purpose, and
  // save_research as its only tool.
  const auto& r = llm.requests.front();
  EXPECT_EQ(r.model_kind, llm::ModelKind::research);
  EXPECT_EQ(r.max_tokens, 8192);
  EXPECT_EQ(r.purpose, "research");
  ASSERT_TRUE(r.tools);
  EXPECT_EQ(r.tools->size(), 1u);
  EXPECT_EQ(r.tools->at(0).as_object(), research_tool());
}

// Closing ends the retries: a failure before a wait is raised after the wait, a closing before
// the first attempt makes no call at all.
TEST(ResearchRetry, NoAttemptStartsOnceTheProcessIsClosing) {
  // The destructor clears the closing state even when an assertion or an exception ends the test
  // early. Left set, it would make every later research in this process refuse to start.
  struct Reset {
    ~Reset() { core::reset_closing_for_testing(); }
  } reset;
  ToolLLMClient llm;
  // The first attempt fails and a good answer waits behind it, so a wrongly started second attempt
  // would succeed and be noticed.
  llm.script.push_back([]() -> llm::ChatMessage { std::rethrow_exception(kTimeoutFailure()); });
  llm.tool(kAnswer);
  Waits waits;
  // Begins closing in the middle of the retry wait, which reaches the check made after that pause.
  SleepFor closing_sleep = [&](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
    waits.ms.push_back(d.count());
    core::begin_closing();
    co_return;
  };
  // The caller must see the timeout of the attempt that ran, not a cancellation.
  EXPECT_THROW(run_coroutine(research_with_retry(llm, "s", "u", closing_sleep)), llm::APITimeoutError);
  EXPECT_EQ(llm.requests.size(), 1u);
  EXPECT_EQ(waits.ms, (std::vector<std::int64_t>{5000}));

  // The process is still closing from the part above, so this part depends on running second.
  ToolLLMClient idle;
  idle.tool(kAnswer);
  // The inner lambda turns the thrown failure into an exception_ptr, the form is_cancellation
  // takes.
  EXPECT_TRUE(core::is_cancellation([&] {
    try {
      run_coroutine(research_with_retry(idle, "s", "u", waits.sleep()));
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  }()));
  // The refusal comes before the model is called, so the queued answer stays unused.
  EXPECT_TRUE(idle.requests.empty());
}

// One retry schedule: the failures to replay and the pauses and warnings they must cause.
struct RetryCase {
  std::string name;
  std::vector<std::exception_ptr> failures;  // before the answer (4 failures: no answer)
  std::vector<std::int64_t> waits_ms;
  std::vector<double> warned;  // retry_after of each research.rate_limited event
};

class RetryTable : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryTable, WaitsAsAnnounced) {
  const RetryCase& c = GetParam();
  testing::LogCapture logs;
  ToolLLMClient llm;
  // Each failure is copied into its own script entry, which throws it when the model is called.
  for (const auto& f : c.failures)
    llm.script.push_back([f]() -> llm::ChatMessage { std::rethrow_exception(f); });
  // With four failures every attempt is spent, so no answer is queued and the call must throw.
  if (c.failures.size() < 4) llm.tool(kAnswer);
  Waits waits;
  if (c.failures.size() < 4) {
    EXPECT_EQ(run_coroutine(research_with_retry(llm, "s", "u", waits.sleep())), kAnswer);
  } else {
    EXPECT_ANY_THROW(run_coroutine(research_with_retry(llm, "s", "u", waits.sleep())));
  }
  EXPECT_EQ(waits.ms, c.waits_ms);
  // Filters by event name because a shortened wait also logs research.rate_limited.wait_capped,
  // which is not counted here.
  std::vector<double> warned;
  for (const auto& e : logs.events())
    if (e.name() == "research.rate_limited") warned.push_back(e.value("retry_after")->as<double>());
  EXPECT_EQ(warned, c.warned);
}

// The bodies differ in how they give the value: 12 and 0 as numbers, 3 as text, and 1e300 as a
// finite number far above the bound.
const auto kTwelve = rate_limited(R"({"error":{"metadata":{"retry_after_seconds":12}}})");
const auto kZero = rate_limited(R"({"error":{"metadata":{"retry_after_seconds":0}}})");
const auto kThree = rate_limited(R"({"error":{"metadata":{"retry_after_seconds":"3"}}})");
const auto kHuge = rate_limited(R"({"error":{"metadata":{"retry_after_seconds":1e300}}})");
const auto kTimeout =
    std::make_exception_ptr(llm::APITimeoutError("Request timed out.", llm::LLMRoute::gateway));

// An announced 12 s is slept first and then the usual 5 s, giving 12000 and 5000. The 1e300 case
// sleeps 120000 and also logs 120, since the warning carries the bounded value. In the last row
// the fourth failure still causes its 3000, but no further 5000 follows.
INSTANTIATE_TEST_SUITE_P(
    Research, RetryTable,
    ::testing::Values(RetryCase{"FirstTimeSucceeds", {}, {}, {}},
                      RetryCase{"AnnouncedThenRetryWait", {kTwelve}, {12000, 5000}, {12.0}},
                      RetryCase{"ZeroAnnouncedIsJustTheRetryWait", {kZero}, {5000}, {}},
                      RetryCase{"AnyFailureIsRetried", {kTimeout, kTimeout}, {5000, 5000}, {}},
                      RetryCase{"AbsurdWaitIsCapped", {kHuge}, {120000, 5000}, {120.0}},
                      RetryCase{"LastAttemptStillSleepsTheAnnouncedWait",
                                {kTimeout, kTimeout, kTimeout, kThree},
                                {5000, 5000, 5000, 3000},
                                {3.0}}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

TEST(ResearchRetry, RealTimersDoNotBlockOtherWork) {
  // Two researches on one loop, each waiting out a rate limit on a shortened timer: both finish,
  // and the loop's thread was never put to sleep by one of them.
  boost::asio::io_context loop;
  // Both clients are declared before the coroutines and must live until the loop has finished,
  // because the coroutines hold them by reference.
  ToolLLMClient a, b;
  a.fail(
       llm::RateLimitError(llm::LLMRoute::direct, 429, R"({"error":{"metadata":{"retry_after_seconds":2}}})"))
      .tool(kAnswer);
  b.fail(
       llm::RateLimitError(llm::LLMRoute::direct, 429, R"({"error":{"metadata":{"retry_after_seconds":2}}})"))
      .tool(kAnswer);
  // Divides each pause by 1000, so 2000 ms becomes 2 ms, and still uses the real timer.
  SleepFor scaled = [](std::chrono::milliseconds d) { return sleep_on_timer_for(d / 1000); };
  const auto start = std::chrono::steady_clock::now();
  // co_spawn only queues the work; both coroutines start once loop.run() is called below.
  auto fa = boost::asio::co_spawn(loop, research_with_retry(a, "s", "u", scaled), boost::asio::use_future);
  auto fb = boost::asio::co_spawn(loop, research_with_retry(b, "s", "u", scaled), boost::asio::use_future);
  // Returns when no work is left, which means that both researches have ended and the futures are
  // ready.
  loop.run();
  // get() would throw again any failure of the coroutine, so a research that gave up is noticed
  // here.
  EXPECT_EQ(fa.get(), kAnswer);
  EXPECT_EQ(fb.get(), kAnswer);
  // 2 s + 5 s scaled down: 7 ms each, run side by side.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// --- the result ---

// co_spawn's future needs a default-constructible result.
boost::asio::awaitable<std::optional<ResearchResult>> optional_result(
    boost::asio::awaitable<ResearchResult> call) {
  co_return co_await std::move(call);
}

// Runs the whole research with no filters switched on. The pauses are recorded and then dropped,
// so even a test with four failures ends quickly. The temporary options live until the end of the
// full expression, which covers the complete run of the coroutine that refers to them.
ResearchResult compute(ToolLLMClient& llm, const ProspectView& p, std::string raw = "",
                       std::vector<SearchResult> web = {}, std::optional<json::array> pinned = std::nullopt,
                       std::int64_t index = 0) {
  Waits waits;
  return *run_coroutine(optional_result(
      research_prospect_core(p, ResearchOptionsView{false, std::nullopt, "x"}, llm, std::move(raw),
                             std::move(web), std::move(pinned), index, waits.sleep())));
}

// Taken as it is, this answer gives a score of 80, no flags and a role equal to the default one,
// so any difference in a test comes from extra.
json::object complete_answer(json::object extra = {}) {
  json::object a{{"company_summary", "Acme produce viti a Milano."},
                 {"company_website", "https://acme.it"},
                 {"linkedin_url", "https://linkedin.com/in/mario"},
                 {"relevant_signals", json::array{"assunzioni", "nuova sede"}},
                 {"sources", json::array{"https://acme.it", "https://linkedin.com/in/mario"}},
                 {"reliability_score", 80},
                 {"reliability_flags", json::array{}},
                 {"inferred_role", "CTO"}};
  // Replaces or adds keys but cannot remove one. The case with a missing score therefore builds
  // its own object.
  for (auto& [k, v] : extra) a[k] = v;
  return a;
}

// One scoring case: the model's answer, the declared role and the raw results, then the expected
// score, flags and events in order.
struct ScoreCase {
  std::string name;
  json::object answer;
  std::optional<std::string> role;
  std::string raw;
  std::int64_t score;
  std::vector<std::string> flags;
  std::vector<std::string> events;
};

class ScoreTable : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreTable, ScoreAndFlags) {
  const ScoreCase& c = GetParam();
  testing::LogCapture logs;
  ToolLLMClient llm;
  llm.tool(c.answer);
  const ResearchResult r = compute(llm, mario("Acme Srl", c.role), c.raw);
  EXPECT_EQ(r.reliability_score, c.score);
  EXPECT_EQ(r.reliability_flags, c.flags);
  std::vector<std::string> events;
  // Keeps only events that start with "research." and leaves out the completion event, which every
  // successful run logs.
  for (const auto& n : logs.names())
    if (n.rfind("research.", 0) == 0 && n != "research.complete") events.push_back(n);
  EXPECT_EQ(events, c.events);
}

// Raw results that point to a people directory for the name, which detect_omonymy takes as a sign
// of homonyms.
const std::string kOmonymy = "Vedi https://www.linkedin.com/pub/dir/Mario/Rossi";

// The flags are compared in order. Without a score, no_linkedin from the model comes first and
// appears only once, though the heuristic works on the same answer. Homonyms lower 80 to 45 but
// leave 30 alone, a different role lowers 80 to 55, and with both the result is 45. A model role
// that contains the declared one, in another case and with blanks around it, is no divergence.
INSTANTIATE_TEST_SUITE_P(
    Research, ScoreTable,
    ::testing::Values(
        ScoreCase{"TextScore", complete_answer({{"reliability_score", "85"}}), "CTO", "", 85, {}, {}},
        ScoreCase{"FractionTruncated", complete_answer({{"reliability_score", 85.9}}), "CTO", "", 85, {}, {}},
        ScoreCase{"Clamped", complete_answer({{"reliability_score", 150}}), "CTO", "", 100, {}, {}},
        ScoreCase{"MissingScoreUsesTheHeuristic",
                  json::object{{"company_summary", "x"}, {"reliability_flags", json::array{"no_linkedin"}}},
                  "CTO",
                  "",
                  10,
                  {"no_linkedin", "no_website", "role_inferred", "company_info_sparse"},
                  {"research.reliability.heuristic_fallback"}},
        ScoreCase{"HomonymsCapTheScore",
                  complete_answer({{"reliability_flags", json::array{"ambiguous_match"}}}),
                  "CTO",
                  kOmonymy,
                  45,
                  {"ambiguous_match"},
                  {"research.mitigation.omonymy"}},
        ScoreCase{"LowScoreStaysUnderTheCap",
                  complete_answer({{"reliability_score", 30}}),
                  "CTO",
                  kOmonymy,
                  30,
                  {"ambiguous_match"},
                  {"research.mitigation.omonymy"}},
        ScoreCase{"RoleDivergence",
                  complete_answer({{"inferred_role", "Direttore commerciale"}}),
                  "CTO",
                  "",
                  55,
                  {"role_inferred"},
                  {"research.mitigation.role_divergence"}},
        ScoreCase{"RoleContainedIsNoDivergence",
                  complete_answer({{"inferred_role", " cto e co-founder "}}),
                  "CTO",
                  "",
                  80,
                  {},
                  {}},
        ScoreCase{"BothMitigations",
                  complete_answer({{"inferred_role", "Medico"}}),
                  "CTO",
                  kOmonymy,
                  45,
                  {"ambiguous_match", "role_inferred"},
                  {"research.mitigation.omonymy", "research.mitigation.role_divergence"}}),
    [](const ::testing::TestParamInfo<ScoreCase>& info) { return info.param.name; });

TEST(ResearchCompute, ResolvedRoleAndTolerantFields) {
  ToolLLMClient llm;
  // The three replies are used in this order, one for each compute call below, so the calls cannot
  // be swapped.
  llm.tool(complete_answer({{"inferred_role", " Founder "}, {"relevant_signals", "testo"}, {"sources", 3}}))
      .tool(complete_answer({{"inferred_role", 7}, {"company_summary", nullptr}}))
      .tool(complete_answer({{"inferred_role", "Medico"}}));
  const ResearchResult no_declared = compute(llm, mario("Acme Srl", std::nullopt));
  // Without a declared role the model's text is kept with its blanks; only a declared role is
  // stripped.
  EXPECT_EQ(no_declared.inferred_role, " Founder ");
  // The reply held a string for the signals and a number for the sources; neither is an array, so
  // both lists end up empty.
  EXPECT_TRUE(no_declared.relevant_signals.empty());
  EXPECT_TRUE(no_declared.sources.empty());
  const ResearchResult not_text = compute(llm, mario("Acme Srl", std::nullopt));
  // A role of 7 is dropped instead of becoming the text "7", while the null summary becomes an
  // empty text.
  EXPECT_EQ(not_text.inferred_role, std::nullopt);
  EXPECT_EQ(not_text.company_summary, "");
  const ResearchResult declared = compute(llm, mario("Acme Srl", "  CTO "));
  // The declared role wins over "Medico" and loses its blanks.
  EXPECT_EQ(declared.inferred_role, "CTO");
}

TEST(ResearchCompute, PinnedCandidatesAreKeptAsGiven) {
  ToolLLMClient llm;
  llm.tool(complete_answer()).tool(complete_answer()).tool(complete_answer());
  // A profile that matches the prospect, so a result that looked at the web in spite of the pinned
  // list would differ from it.
  const std::vector<SearchResult> web = {
      {"Mario Rossi | LinkedIn", "", "https://linkedin.com/in/mr", 1, "organic"}};
  const ResearchResult r = compute(llm, mario(), "", web, three_pinned(), 1);
  EXPECT_EQ(r.candidates, three_pinned());
  EXPECT_EQ(r.selected_candidate, 1);
  // A negative index falls back to the first candidate.
  EXPECT_EQ(compute(llm, mario(), "", web, three_pinned(), -1).selected_candidate, 0);
  // An empty pinned list still counts as given: no candidate may be taken from the web result.
  const ResearchResult empty = compute(llm, mario(), "", web, json::array{}, 0);
  EXPECT_TRUE(empty.candidates.empty());
  EXPECT_EQ(empty.selected_candidate, 0);
}

TEST(ResearchCompute, WebCandidatesComeFirstAndAreRanked) {
  ToolLLMClient llm;
  // The first entry is the profile of the second web result under another form of its address. The
  // second repeats a label found on the web, and the third has another name.
  json::array model_candidates{
      json::object{{"label", "Mario Rossi - CTO Acme Srl"},
                   {"linkedin_url", "https://it.linkedin.com/in/mr/"}},
      json::object{
          {"label", "Mario Rossi"}, {"detail", "medico"}, {"linkedin_url", "https://linkedin.com/in/x"}},
      json::object{{"label", "Luigi Bianchi"}, {"linkedin_url", "https://linkedin.com/in/lb"}}};
  llm.tool(complete_answer({{"candidates", model_candidates}}));
  // The better match, with the right role and company, stands second here, so it can come first
  // only through the ranking.
  const std::vector<SearchResult> web = {
      {"Mario Rossi - LinkedIn", "Ingegnere", "https://linkedin.com/in/other", 1, "organic"},
      {"Mario Rossi - CTO - Acme Srl | LinkedIn", "CTO", "https://www.linkedin.com/in/mr?x=1", 2, "organic"}};
  const ResearchResult r = compute(llm, mario(), "", web);
  // The model's copy of a web profile and its repeated label are merged away; the other name is
  // dropped by the ranking.
  ASSERT_EQ(r.candidates.size(), 2u);
  // The address comes from the web result, without its query part, and not from the model's
  // regional form.
  EXPECT_EQ(r.candidates[0].as_object().at("linkedin_url"), "https://www.linkedin.com/in/mr");
  EXPECT_TRUE(r.candidates[0].as_object().contains("match_score"));
  EXPECT_EQ(r.selected_candidate, 0);
}

TEST(ResearchCompute, CompletionEventCountsAndLanguage) {
  testing::LogCapture logs;
  ToolLLMClient llm;
  // An object instead of an array, so the event below must count 0 signals.
  llm.tool(complete_answer({{"relevant_signals", json::object{{"a", 1}}}}));
  const ResearchResult r = compute(llm, mario());
  EXPECT_EQ(r.detected_language, "it");
  EXPECT_GT(r.detected_language_confidence, 0.0);
  const auto events = logs.events();
  const auto done = std::find_if(events.begin(), events.end(),
                                 [](const auto& e) { return e.name() == "research.complete"; });
  ASSERT_NE(done, events.end());
  EXPECT_EQ(done->value("signals")->as<std::int64_t>(), 0);
  EXPECT_EQ(done->text("detected_lang"), "it");
  EXPECT_EQ(done->text("prospect_id"), "p1");
  // No field of the event may hold the summary text; the log gets only counts, scores, flags and
  // the language.
  EXPECT_EQ(done->all_text().find("Acme produce"), std::string::npos);
}

// The last failure passes through research_prospect_core with its type unchanged, and no result is
// built from defaults.
TEST(ResearchCompute, FourFailuresLeaveNoResult) {
  ToolLLMClient llm;
  for (int i = 0; i < 4; ++i) llm.fail(llm::APIConnectionError("Connection error.", llm::LLMRoute::gateway));
  EXPECT_THROW(compute(llm, mario()), llm::APIConnectionError);
  EXPECT_EQ(llm.requests.size(), 4u);
}

}  // namespace
}  // namespace vokmar::core::research
