/*
 * Checks the shared vocabulary of the research: the tool definition, the canonical names, the
 * patterns, the retry waits and the result record. The definition and the pattern outcomes are
 * compared with JSON files read from the test data directory, while the other tests carry their
 * expected values inline. The definition is walked recursively, so a difference is reported with
 * the path of the member where it lies.
 */
#include "vokmar/core/research/record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <type_traits>

namespace vokmar::core::research {
namespace {

// A file that cannot be opened raises nothing here: the buffer stays empty and the parser throws
// on the empty text, so a wrong name or directory shows up as a parse error.
boost::json::value read_json(const std::string& name) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/research/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return boost::json::parse(buffer.str());
}

// Boost.JSON compares objects without regard to order; the tool's member order matters.
void expect_same_order(const boost::json::value& got, const boost::json::value& want,
                       const std::string& path) {
  // An ASSERT leaves only the current call, so after a mismatch in one member the caller still
  // goes on to its siblings. The kind check is stricter than the equality used for leaves, where a
  // signed and an unsigned 1 are equal.
  ASSERT_EQ(got.kind(), want.kind()) << path;
  if (got.is_object()) {
    const auto& g = got.get_object();
    const auto& w = want.get_object();
    // Equal sizes are what allow `gi` to advance in step with `wi` without a check of its own end.
    ASSERT_EQ(g.size(), w.size()) << path;
    auto gi = g.begin();
    for (auto wi = w.begin(); wi != w.end(); ++wi, ++gi) {
      ASSERT_EQ(gi->key(), wi->key()) << path;
      expect_same_order(gi->value(), wi->value(), path + "/" + std::string(wi->key()));
    }
  } else if (got.is_array()) {
    ASSERT_EQ(got.get_array().size(), want.get_array().size()) << path;
    for (std::size_t i = 0; i < got.get_array().size(); ++i) {
      expect_same_order(got.get_array()[i], want.get_array()[i], path + "/" + std::to_string(i));
    }
  } else {
    EXPECT_EQ(got, want) << path;
  }
}

TEST(ResearchTool, MatchesTheRecordedDefinitionMemberByMember) {
  expect_same_order(research_tool(), read_json("save_research_tool.json"), "");
}

TEST(ResearchTool, RequiredPropertiesTypesAndBounds) {
  const auto& schema = research_tool().at("input_schema").as_object();
  const auto& props = schema.at("properties").as_object();
  EXPECT_EQ(props.size(), 10u);
  // Arrays compare element by element, so the order of the required names counts too.
  EXPECT_EQ(schema.at("required"), boost::json::parse(R"(["company_summary","relevant_signals","sources",
      "reliability_score","reliability_flags"])"));
  EXPECT_EQ(props.at("reliability_score").at("type"), "integer");
  EXPECT_EQ(props.at("reliability_score").at("minimum"), 0);
  EXPECT_EQ(props.at("reliability_score").at("maximum"), 100);
  const auto& fact = props.at("inferred_facts").at("items").as_object();
  EXPECT_EQ(fact.at("required"), boost::json::parse(R"(["field","value","confidence","source"])"));
  EXPECT_EQ(fact.at("properties").at("confidence").at("type"), "number");
  EXPECT_EQ(fact.at("properties").at("confidence").at("minimum"), 0);
  EXPECT_EQ(fact.at("properties").at("confidence").at("maximum"), 1);
  const auto& candidate = props.at("candidates").at("items").as_object();
  EXPECT_EQ(candidate.at("required"), boost::json::parse(R"(["label","detail"])"));
  EXPECT_TRUE(candidate.at("properties").as_object().contains("linkedin_url"));
  // The enumerations are the canonical sets.
  const auto& flags = props.at("reliability_flags").at("items").at("enum").as_array();
  // The loop indexes the canonical array by schema position, so the sizes must agree first. The
  // field and source enumerations are compared by size alone here; their names are held by the
  // comparison with the recorded definition.
  ASSERT_EQ(flags.size(), RELIABILITY_FLAGS.size());
  for (std::size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(flags[i].as_string(), RELIABILITY_FLAGS[i]);
  EXPECT_EQ(fact.at("properties").at("field").at("enum").as_array().size(), INFERRED_FACT_FIELDS.size());
  EXPECT_EQ(fact.at("properties").at("source").at("enum").as_array().size(), INFERRED_FACT_SOURCES.size());
  // Nothing beyond what the model is asked for: no length limits, no additionalProperties.
  const std::string all = boost::json::serialize(research_tool());
  // Searching the serialized text finds the word at any depth, and would also find it inside a
  // description.
  for (const char* absent : {"additionalProperties", "maxItems", "maxLength", "minItems"}) {
    EXPECT_EQ(all.find(absent), std::string::npos) << absent;
  }
}

TEST(ResearchVocabulary, CanonicalSetsAreExactAndCaseSensitive) {
  // The refused variants differ by letter case or one trailing space, so a caller must pass the
  // exact name: nothing is trimmed or folded.
  EXPECT_TRUE(is_reliability_flag("no_website"));
  EXPECT_FALSE(is_reliability_flag("No_Website"));
  EXPECT_FALSE(is_reliability_flag("no_website "));
  EXPECT_TRUE(is_inferred_fact_field("team_size"));
  EXPECT_FALSE(is_inferred_fact_field("city"));
  EXPECT_TRUE(is_inferred_fact_source("speculative"));
  EXPECT_FALSE(is_inferred_fact_source("guess"));
  EXPECT_EQ(FREE_EMAIL_DOMAINS.size(), 43u);
}

// Outputs of python3's re on the same patterns (tests/data/research/make_expected.py).
TEST(ResearchPatterns, AgreeWithPython) {
  const auto expected = read_json("expected.json").as_object();
  for (const auto& c : expected.at("multi_profile").as_array()) {
    const std::string text(c.at("text").as_string());
    SCOPED_TRACE("multi_profile: " + text);
    const auto m = multi_profile_re().search(text);
    if (c.at("match").is_null()) {
      EXPECT_FALSE(m.has_value());
    } else {
      // The match is dereferenced next, so its presence is asserted rather than expected; a
      // missing match ends the whole test, not just this case.
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->group(0), c.at("match").as_string());
    }
  }
  for (const auto& c : expected.at("pub_dir").as_array()) {
    const std::string text(c.at("text").as_string());
    EXPECT_EQ(pub_dir_re().search(text).has_value(), c.at("found").as_bool()) << text;
  }
  for (const auto& c : expected.at("linkedin_person").as_array()) {
    const std::string text(c.at("text").as_string());
    SCOPED_TRACE("linkedin_person: " + text);
    const auto m = linkedin_person_re().search(text);
    if (c.at("id").is_null()) {
      EXPECT_FALSE(m.has_value());
    } else {
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->group(1), c.at("id").as_string());
    }
  }
}

TEST(ResearchRetry, WaitsFiveSecondsBetweenTheFourAttempts) {
  EXPECT_EQ(RESEARCH_MAX_ATTEMPTS, 4);
  struct Case {
    int failed;
    double wait;
  } cases[] = {{1, 5}, {2, 5}, {3, 5}, {4, 8}, {6, 32}, {7, 60}, {20, 60}};
  // The wait doubles and is then held between 5 and 60. Failure 3 gives 2^2 = 4, raised to 5;
  // failure 4 gives 8; failure 7 gives 64, lowered to 60. With four attempts only failures 1 to 3
  // are followed by a wait, so the later rows test the formula alone.
  for (const auto& c : cases) EXPECT_EQ(research_retry_wait_seconds(c.failed), c.wait) << c.failed;
}

TEST(ResearchResultRecord, EveryFieldGivenAndNoneChangeable) {
  // These hold at compile time: the constructor with arguments suppresses the default one, and the
  // const members delete assignment.
  static_assert(!std::is_default_constructible_v<ResearchResult>);
  static_assert(!std::is_copy_assignable_v<ResearchResult>);
  static_assert(std::is_const_v<decltype(ResearchResult::reliability_score)>);
  // The arguments go by position: 72 is the reliability score, 0 the selected candidate and 55 the
  // interest score. The constructor does not compare the index with the candidates, which are
  // empty here.
  const ResearchResult r("summary", std::nullopt, "CEO", std::nullopt, boost::json::array{"a"}, {}, 72,
                         {"no_website"}, {}, {}, 0, 55, "it", 0.7);
  EXPECT_EQ(r.inferred_role, "CEO");
  EXPECT_EQ(r.reliability_score, 72);
  EXPECT_EQ(r.detected_language_confidence, 0.7);
}

}  // namespace
}  // namespace vokmar::core::research
