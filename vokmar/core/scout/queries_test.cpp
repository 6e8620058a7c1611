/*
 * Runs one round of query generation and its text helpers against a scripted model, a prompt
 * reader that records the names it is asked for, and a captured log. The first tests call the
 * block builders, the answer reader and the fallback directly, with literal expected strings. The
 * later ones go through Round, which wires the scripted model and reader into the coroutine and
 * runs it to its end, so that the prompt received, the queries returned and the events logged can
 * be compared. The last test covers the pool kept in the search state, on which the duplicate
 * checks of a round depend.
 */
#include "vokmar/core/scout/queries.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/scripted_llm_client.h"
#include "vokmar/core/llm/errors.h"

namespace vokmar::core::scout {
namespace {

using testing::LogCapture;
using testing::run_coroutine;
using testing::ScriptedLLMClient;
using Queries = std::vector<std::string>;

// It ends without a line feed, so the blank line before the next block in an expected prompt comes
// from that block's own leading "\n\n".
const std::string kPromptText = "Istruzioni del prompt.\nRispondi in JSON.";

// Takes the texts untrimmed and leaves them so: the trimming seen in the expected strings is the
// work of the code under test.
ScoutParams icp(std::string text, std::string zone = "", std::string role = "") {
  ScoutParams p{std::move(text)};
  p.zone = std::move(zone);
  p.target_role = std::move(role);
  return p;
}

// One round with the scripted model: the round's queries, the prompts the model received and
// the names of the prompts asked for.
struct Round {
  // Script an answer or a failure here before calling run; the prompts received are read back from
  // its requests afterwards.
  ScriptedLLMClient model;
  std::vector<std::string> prompt_names;

  // The callbacks capture this object and the coroutine takes its arguments by reference. That
  // holds because run_coroutine delivers the result before run returns, while the locals and the
  // caller's temporaries still exist.
  Queries run(const ScoutParams& params, const _SearchState& state, int n_queries) {
    LlmComplete complete = [this](std::string prompt) { return model.generate("", std::move(prompt)); };
    ReadPrompt read = [this](std::string_view name) {
      prompt_names.emplace_back(name);
      return kPromptText;
    };
    return run_coroutine(_generate_queries(params, complete, read, state, n_queries));
  }
  // at() throws when the model received fewer requests, so a missing call fails the test instead
  // of reading past the end.
  std::string prompt(std::size_t i = 0) const { return model.requests.at(i).user; }
};

TEST(ScoutQueries, IcpBlock) {
  EXPECT_EQ(_icp_block(icp("  studi dentistici ", " Torino ", " titolare ")),
            "\n\nPROFILO DEL PROSPECT IDEALE (ICP):\nstudi dentistici\nZona geografica: Torino\n"
            "Ruolo target (solo per orientare il TIPO di azienda): titolare");
  // The zone is a no-break space between plain ones and the role a tab: both count as blank, and
  // their lines vanish together with their line feeds.
  EXPECT_EQ(_icp_block(icp("studi dentistici", " \u00a0 ", "\t")),
            "\n\nPROFILO DEL PROSPECT IDEALE (ICP):\nstudi dentistici");
  // A blank description keeps the heading. Its line stays empty, which gives two line feeds before
  // the zone line.
  EXPECT_EQ(_icp_block(icp("   ", "Torino")), "\n\nPROFILO DEL PROSPECT IDEALE (ICP):\n\nZona geografica: Torino");
}

TEST(ScoutQueries, RequestBlock) {
  // With an empty pool the heading of the earlier queries is left out too.
  EXPECT_EQ(_request_block(12, {}), "\n\nNUMERO DI QUERY RICHIESTE: 12");
  EXPECT_EQ(_request_block(3, {"dentisti Torino", "Ortodonzia Torino"}),
            "\n\nNUMERO DI QUERY RICHIESTE: 3\n\nQUERY GI\u00c0 GENERATE (non ripeterle n\u00e9 parafrasarle):\n"
            "- dentisti Torino\n- Ortodonzia Torino");
}

TEST(ScoutQueries, FallbackQuery) {
  EXPECT_EQ(_fallback_query(icp("  studi dentistici  ", "Torino")), "studi dentistici Torino");
  EXPECT_EQ(_fallback_query(icp("  studi dentistici  ", "  ")), "studi dentistici");
  // No joining space is left over when one of the two parts is blank.
  EXPECT_EQ(_fallback_query(icp("", " Torino ")), "Torino");
  EXPECT_EQ(_fallback_query(icp(" ", "")), "");
}

// Each raw answer is paired with what may survive of it. In the first, the object inside the
// thinking block is ignored, the second spelling of "dentisti torino" is a duplicate once trimmed
// and lower-cased, and the empty string and the number 42 are dropped, so two of five elements
// remain, in the spelling first met.
TEST(ScoutQueries, ParseAnswers) {
  struct Case {
    std::string name;
    std::string raw;
    Queries queries;
  };
  const std::vector<Case> cases = {
      {"thinking block and fence",
       "<think>penso {\"queries\": [\"no\"]}</think>Ecco:\n```json\n{\"queries\": [\"Dentisti Torino\", "
       "\"  dentisti torino \", \"\", 42, \"ortodonzia Torino\"]}\n```",
       {"Dentisti Torino", "ortodonzia Torino"}},
      {"preamble and trailing text", "Certo! {\"queries\": [\" a \", \"b\"]} Fine.", {"a", "b"}},
      {"unicode lower case decides", "{\"queries\": [\"\u00c0rea Nord\", \"\u00e0REA nord\"]}", {"\u00c0rea Nord"}},
      {"top level array", "[\"dentisti\", \"ortodonzia\"]", {}},
      {"queries is a string", "{\"queries\": \"dentisti\"}", {}},
      {"no queries member", "{\"query\": [\"dentisti\"]}", {}},
      {"invalid json", "{\"queries\": [\"dentisti\",]}", {}},
      {"unbalanced", "{\"queries\": [\"dentisti\"]", {}},
      {"empty", "", {}},
      {"only unusable elements", "{\"queries\": [\" \", null, {\"q\": 1}, [\"x\"]]}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(_parse_queries(c.raw), c.queries) << c.name;
}

TEST(ScoutQueries, AtMostFortyQueriesAreKept) {
  std::string raw = "{\"queries\": [";
  // The separator goes before every element but the first, since a trailing comma would make the
  // whole answer invalid JSON.
  for (int i = 1; i <= 55; ++i) raw += (i > 1 ? ", \"q" : "\"q") + std::to_string(i) + "\"";
  raw += "]}";
  const Queries parsed = _parse_queries(raw);
  // Fatal on a mismatch, because front() and back() on an empty vector would be undefined.
  ASSERT_EQ(parsed.size(), 40u);
  EXPECT_EQ(parsed.front(), "q1");
  EXPECT_EQ(parsed.back(), "q40");
}

TEST(ScoutQueries, KnownQueriesAreRefusedCaseInsensitivelyAndLeftUnchanged) {
  // The known set holds lower-case forms, so "Dentisti Torino" is lower-cased before the lookup.
  // The size check below shows that accepted queries are not written into the caller's set.
  const std::unordered_set<std::string> known = {"dentisti torino"};
  EXPECT_EQ(_parse_queries(R"({"queries": ["Dentisti Torino", "ortodonzia"]})", &known), Queries{"ortodonzia"});
  EXPECT_EQ(known.size(), 1u);
}

// Markers are found as substrings in either case, so "FACEBOOKpagine" counts although no word ends
// after the marker. Of seven queries six are dropped, each with its own warning of count 1 rather
// than one warning of count 6.
TEST(ScoutQueries, QueriesAimedAtSocialNetworksAreDroppedOneEventEach) {
  LogCapture log;
  const Queries parsed = _parse_queries(
      R"({"queries": ["commercialisti milano linkedin", "studi FACEBOOKpagine", "dentisti site:X.com",
                      "dentisti site:x.company", "Instagram dentisti", "twitter", "ortodonzia"]})");
  // "site:x.company" holds the marker "site:x.com" as a substring.
  EXPECT_EQ(parsed, Queries{"ortodonzia"});
  int dropped = 0;
  for (const auto& e : log.events()) {
    if (e.name() != "scout.queries.forbidden_dropped") continue;
    ++dropped;
    EXPECT_EQ(e.level, "warning");
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(e.value("n_dropped"), nullptr);
    EXPECT_EQ(e.value("n_dropped")->as<std::int64_t>(), 1);
    EXPECT_EQ(e.event.size(), 2u);  // the name and the count: never the query
  }
  EXPECT_EQ(dropped, 6);
}

TEST(ScoutQueries, FirstRoundPromptByteForByte) {
  Round round;
  round.model.answer(R"({"queries": ["dentisti Torino", "ortodonzia Torino centro"]})");
  const _SearchState state;
  const Queries queries = round.run(icp(" studi dentistici ", "Torino", "titolare"), state, 3);
  EXPECT_EQ(queries, (Queries{"dentisti Torino", "ortodonzia Torino centro"}));
  EXPECT_EQ(round.prompt_names, std::vector<std::string>{"scout_queries.txt"});
  ASSERT_EQ(round.model.requests.size(), 1u);
  // Compares the whole prompt, so a changed line feed or a changed order of the blocks fails here.
  EXPECT_EQ(round.prompt(),
            kPromptText +
                "\n\nPROFILO DEL PROSPECT IDEALE (ICP):\nstudi dentistici\nZona geografica: Torino\n"
                "Ruolo target (solo per orientare il TIPO di azienda): titolare"
                "\n\nNUMERO DI QUERY RICHIESTE: 3");
}

TEST(ScoutQueries, LaterRoundsListThePoolInOrder) {
  _SearchState state;
  // Two calls make two rounds and one pool of three queries, listed in the prompt in the order
  // they were added.
  state.add_queries({"dentisti Torino", "ortodonzia Torino"});
  state.add_queries({"studi dentistici Moncalieri"});
  Round round;
  // The first query is pooled already in another case and is removed from the answer. One new
  // query is left, which is enough to keep the fallback out.
  round.model.answer(R"({"queries": ["ORTODONZIA torino", "implantologia Rivoli"]})");
  const Queries queries = round.run(icp("studi dentistici", "Torino"), state, 12);
  EXPECT_EQ(queries, Queries{"implantologia Rivoli"});
  EXPECT_EQ(round.prompt(), kPromptText +
                                "\n\nPROFILO DEL PROSPECT IDEALE (ICP):\nstudi dentistici\nZona geografica: Torino"
                                "\n\nNUMERO DI QUERY RICHIESTE: 12"
                                "\n\nQUERY GI\u00c0 GENERATE (non ripeterle n\u00e9 parafrasarle):"
                                "\n- dentisti Torino\n- ortodonzia Torino\n- studi dentistici Moncalieri");
  EXPECT_EQ(state.rounds, 2);  // the round reads the state and leaves it alone
  EXPECT_EQ(state.queries.size(), 3u);
}

TEST(ScoutQueries, ModelErrorLogsItsTextAndFallsBack) {
  LogCapture log;
  Round round;
  round.model.fail(llm::LLMTransientError("servizio non disponibile"));
  const Queries queries = round.run(icp(" studi dentistici ", "Torino"), _SearchState{}, 3);
  EXPECT_EQ(queries, Queries{"studi dentistici Torino"});
  const auto events = log.events();
  // A model failure logs this single event; no fallback event follows it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "scout.queries.llm_error");
  EXPECT_EQ(events[0].level, "warning");
  EXPECT_EQ(events[0].text("error"), "servizio non disponibile");
  // The logged round is the number of finished rounds plus one: 0 + 1 here.
  EXPECT_EQ(events[0].value("round")->as<std::int64_t>(), 1);
}

TEST(ScoutQueries, ModelErrorWithoutDescriptionOrZoneGivesNothing) {
  Round round;
  round.model.fail(std::runtime_error("boom"));
  // An empty fallback gives an empty list, not a list holding one empty string.
  EXPECT_EQ(round.run(icp("  ", ""), _SearchState{}, 3), Queries{});
}

TEST(ScoutQueries, UnusableAnswersFallBackWithTheirLength) {
  struct Case {
    std::string raw;
    std::int64_t response_len;
  };
  // The lengths count characters, not bytes: the last answer has 29 characters but takes 30 bytes
  // in UTF-8, because its accented letter needs two.
  const std::vector<Case> cases = {{"", 0},
                                   {"[\"dentisti\"]", 12},
                                   {"{\"queries\": \"dentisti\"}", 23},
                                   {"Non so rispondere \u00e8 difficile", 29}};
  for (const auto& c : cases) {
    LogCapture log;
    Round round;
    round.model.answer(c.raw);
    _SearchState state;
    // Two finished rounds make this the third, the number expected in the event.
    state.rounds = 2;
    EXPECT_EQ(round.run(icp("studi dentistici"), state, 3), Queries{"studi dentistici"}) << c.raw;
    const auto events = log.events();
    ASSERT_EQ(events.size(), 1u) << c.raw;
    EXPECT_EQ(events[0].name(), "scout.queries.fallback");
    EXPECT_EQ(events[0].value("response_len")->as<std::int64_t>(), c.response_len) << c.raw;
    EXPECT_EQ(events[0].value("round")->as<std::int64_t>(), 3);
  }
}

// An answer that reads well but brings nothing new ends like an unusable one.
TEST(ScoutQueries, AKnownAnswerEndsInTheFallbackPath) {
  _SearchState state;
  state.add_queries({"dentisti torino"});
  Round round;
  round.model.answer(R"({"queries": ["Dentisti Torino"]})");
  EXPECT_EQ(round.run(icp("studi dentistici", "Torino"), state, 3), Queries{"studi dentistici Torino"});
}

// The fallback is held against the pool as well, without regard to case, so a round may end with
// no query at all.
TEST(ScoutQueries, APooledFallbackIsNotRepeated) {
  _SearchState state;
  state.add_queries({"Studi Dentistici TORINO"});
  Round round;
  round.model.answer("niente");
  EXPECT_EQ(round.run(icp("studi dentistici", "Torino"), state, 3), Queries{});
}

TEST(ScoutQueries, PromptLoaderFailureAndCancellationPassThrough) {
  const LlmComplete unused = [](std::string) -> boost::asio::awaitable<std::string> { co_return ""; };
  // Thrown while the prompt is being read, this error must reach the caller, unlike a model error
  // of the same type, which is replaced by the fallback.
  const ReadPrompt missing = [](std::string_view) -> std::string { throw std::runtime_error("no prompt"); };
  EXPECT_THROW(run_coroutine(_generate_queries(icp("x"), unused, missing, _SearchState{}, 3)), std::runtime_error);

  const LlmComplete cancelled = [](std::string) -> boost::asio::awaitable<std::string> {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
    // Not reached, but the co_return makes the lambda a coroutine: the exception then appears when
    // the result is awaited, as with a real cancelled call, and not at the call itself.
    co_return "";
  };
  const ReadPrompt read = [](std::string_view) { return std::string("p"); };
  EXPECT_THROW(run_coroutine(_generate_queries(icp("x"), cancelled, read, _SearchState{}, 3)),
               boost::system::system_error);
}

TEST(ScoutQueries, AddQueriesCountsEmptyRounds) {
  _SearchState state;
  // A round without queries still counts as a round.
  state.add_queries({});
  EXPECT_EQ(state.rounds, 1);
  state.add_queries({"Dentisti \u00c0osta"});
  EXPECT_EQ(state.rounds, 2);
  EXPECT_EQ(state.queries, Queries{"Dentisti \u00c0osta"});
  // The pool keeps the original spelling while the known set holds the lower-case form, accented
  // letters included.
  EXPECT_TRUE(state.known.contains("dentisti \u00e0osta"));
}

}  // namespace
}  // namespace vokmar::core::scout
