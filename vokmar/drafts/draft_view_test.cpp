/*
 * Checks the JSON views of drafts and research records, and the word count they rely on. Records
 * are filled in memory and never saved, so no database is needed. The views are compared by key
 * order as well as by value, and a parameterized suite breaks one research list at a time to show
 * that the others still decode.
 */
#include "vokmar/drafts/draft_view.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace vokmar::drafts {
namespace {

namespace json = boost::json;

struct WordCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::string body;
  std::int64_t words;
};

class WordCount : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordCount, CountsRunsOfNonWhiteSpace) { EXPECT_EQ(word_count(GetParam().body), GetParam().words); }

// Runs of separators count once: the comma, two line breaks and double space in "mixed_separators"
// still leave 5 words. Two literals are split on purpose: a hex escape takes in all hex digits
// after it, so "\xa0" followed directly by the 'f' of "fisso", or "\x1f" by 'b', would be read as
// one longer escape.
INSTANTIATE_TEST_SUITE_P(
    Bodies, WordCount,
    ::testing::Values(WordCase{"empty", "", 0}, WordCase{"white_space_only", " \t\n \r\n ", 0},
                      WordCase{"mixed_separators", "Buongiorno  dottor Rossi,\n\nle scrivo\n", 5},
                      WordCase{"leading_and_trailing", "  uno due  ", 2},
                      // Python's white space includes the no-break space and the unit separator.
                      WordCase{"no_break_space", "prezzo\xc2\xa0" "fisso", 2},
                      WordCase{"unit_separator", "a\x1f" "b", 2},
                      WordCase{"accented_words", "perché così è", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DraftView, AddsTheWordCountAfterEveryStoredField) {
  models::Draft d;
  d.prospect_id = "p1";
  d.subject = "Oggetto";
  d.body = "tre parole qui";
  const json::object view = serialize_draft(d);
  std::vector<std::string> keys;
  // The object iterates in insertion order, so this list also fixes where a field appears. A field
  // added to the model must be added to the expected list too.
  for (const auto& kv : view) keys.emplace_back(kv.key());
  const std::vector<std::string> expected = {
      "id", "prospect_id", "campaign_id", "subject", "body", "body_html", "iteration", "prompt_version", "model",
      "review_status", "review_notes", "reviewer_user_id", "reviewed_at", "created_at", "reliability_score",
      "offer_relevance_score", "offer_relevance_verdict", "word_count"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(view.at("word_count").as_int64(), 3);
  // A field that was not set is shown as null, not left out.
  EXPECT_TRUE(view.at("campaign_id").is_null());
  // created_at was not set here either, yet it has a value, shown with its UTC offset.
  EXPECT_TRUE(std::string(view.at("created_at").as_string()).ends_with("+00:00"));
}

// Takes the lists as the raw text stored in the record, so a test can pass text that does not
// decode. Only the last three may be null.
models::Research research_with(std::string signals, std::string sources, std::optional<std::string> flags,
                               std::optional<std::string> facts, std::optional<std::string> candidates) {
  models::Research r;
  r.prospect_id = "p1";
  r.company_summary = "Sintesi";
  r.relevant_signals = std::move(signals);
  r.sources = std::move(sources);
  r.reliability_flags = std::move(flags);
  r.inferred_facts = std::move(facts);
  r.candidates = std::move(candidates);
  return r;
}

TEST(ResearchView, AddsThreeListsAfterTheFieldsAndReplacesTwoInPlace) {
  // Facts and candidates hold one object and one item of another type; only the object is expected
  // back, so two stored items give a list of one.
  const json::object view = serialize_research(research_with(
      R"(["nuovo stabilimento"])", R"([{"url": "https://a.example"}])", R"(["omonimo"])",
      R"([{"fact": "x"}, "non un oggetto"])", R"([{"name": "Rossi"}, 3])"));
  std::vector<std::string> keys;
  for (const auto& kv : view) keys.emplace_back(kv.key());
  const std::vector<std::string> expected = {
      "id", "prospect_id", "company_summary", "company_website", "inferred_role", "linkedin_url",
      "relevant_signals", "sources", "raw_search_results", "generated_at", "model", "cache_key",
      "reliability_score", "interest_score", "reliability_flags", "inferred_facts", "candidates",
      "selected_candidate", "signals", "flags", "facts"};
  EXPECT_EQ(keys, expected);
  // The stored field stays a JSON string holding the text, while `signals` is the array parsed
  // from it; the same goes for reliability_flags and `flags`.
  EXPECT_EQ(view.at("relevant_signals"), json::value(R"(["nuovo stabilimento"])"));
  EXPECT_EQ(view.at("signals"), json::parse(R"(["nuovo stabilimento"])"));
  // Here the key is shared, so the array takes the place of the text and the key keeps its
  // position.
  EXPECT_EQ(view.at("sources"), json::parse(R"([{"url": "https://a.example"}])"));
  EXPECT_EQ(view.at("reliability_flags"), json::value(R"(["omonimo"])"));
  EXPECT_EQ(view.at("flags"), json::parse(R"(["omonimo"])"));
  EXPECT_EQ(view.at("facts"), json::parse(R"([{"fact": "x"}])"));
  EXPECT_EQ(view.at("candidates"), json::parse(R"([{"name": "Rossi"}])"));
}

// One record with a single undecodable list, and a second list that must come through unharmed.
struct BrokenCase {
  const char* name;
  models::Research research;
  const char* empty_key;   // the list shown empty
  const char* intact_key;  // another list, unaffected
  json::value intact;
};

class ResearchViewBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ResearchViewBroken, ShowsTheUndecodableListEmptyAndLeavesTheOthers) {
  const json::object view = serialize_research(GetParam().research);
  // at() throws when the key is missing, so the list must be present and empty, not left out.
  EXPECT_EQ(view.at(GetParam().empty_key), json::array());
  EXPECT_EQ(view.at(GetParam().intact_key), GetParam().intact);
}

// The lists fail in different ways: malformed text, text cut short, null, valid JSON of the wrong
// kind, and empty text. In "facts_not_a_list" the stored {"a": 1} parses but is an object, so
// `facts` is [] while `candidates` still shows [{"n": 1}].
INSTANTIATE_TEST_SUITE_P(
    Lists, ResearchViewBroken,
    ::testing::Values(
        BrokenCase{"signals_not_json", research_with("{non json", R"(["s"])", "[]", "[]", "[]"), "signals", "sources",
                   json::parse(R"(["s"])")},
        BrokenCase{"sources_not_json", research_with(R"(["a"])", "[", "[]", "[]", "[]"), "sources", "signals",
                   json::parse(R"(["a"])")},
        BrokenCase{"flags_null", research_with(R"(["a"])", "[]", std::nullopt, "[]", "[]"), "flags", "signals",
                   json::parse(R"(["a"])")},
        BrokenCase{"facts_not_a_list", research_with("[]", "[]", "[]", R"({"a": 1})", R"([{"n": 1}])"), "facts",
                   "candidates", json::parse(R"([{"n": 1}])")},
        BrokenCase{"candidates_empty_text", research_with("[]", "[]", "[]", R"([{"f": 1}])", ""), "candidates",
                   "facts", json::parse(R"([{"f": 1}])")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResearchView, KeepsTheStoredTextOfAnUndecodableList) {
  const json::object view = serialize_research(research_with("{non json", "[]", "[]", "[]", "[]"));
  // Only the decoded `signals` list falls back to empty; the stored text stays visible as it is.
  EXPECT_EQ(view.at("relevant_signals"), json::value("{non json"));
}

}  // namespace
}  // namespace vokmar::drafts
