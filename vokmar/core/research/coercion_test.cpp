/*
 * Feeds the readers of the model's answer with good, odd and wrong JSON and checks what survives.
 * Most inputs are JSON text run through parse, so the kinds match what a real answer would carry;
 * values that JSON cannot write, or that are long, are built in C++. Each list reader is also
 * given an object, a text, a number and null, and must return an empty list for them.
 */
#include "vokmar/core/research/coercion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vokmar::core::research {
namespace {

using boost::json::parse;
using boost::json::value;

// The numeric rows cover truncation, then clamping: 72.9 gives 72 and -3.5 gives 0. The text rows
// follow Python's int(), which takes a sign, blanks around, an underscore between digits and
// digits of other scripts, so the two escaped Arabic-Indic digits read as 85. It refuses a
// fraction, and "85.0" as text gives nothing while the number 85.0 gives 85.
TEST(ResearchCoerceScore, ReadsWholeNumbersAndClamps) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"null", std::nullopt},
      {"72", 72},
      {"72.9", 72},
      {"85.0", 85},
      {"-3.5", 0},
      {"-1", 0},
      {"101", 100},
      {"1e300", 100},
      {"-1e300", 0},
      {"18446744073709551615", 100},
      {"true", 1},
      {"false", 0},
      {"\"64\"", 64},
      {"\" 92 \"", 92},
      {"\"+7\"", 7},
      {"\"250\"", 100},
      {"\"-5\"", 0},
      {"\"64.5\"", std::nullopt},
      {"\"85.0\"", std::nullopt},
      {"\"85%\"", std::nullopt},
      {"\"ottanta\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"1_0\"", 10},
      {"\"\\u0668\\u0665\"", 85},
      {"[80]", std::nullopt},
      {"{\"score\": 80}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(coerce_score(parse(c.json)), c.want) << c.json;
  // JSON has no spelling for infinity or not-a-number, so these values are built directly.
  EXPECT_EQ(coerce_score(value(std::numeric_limits<double>::infinity())), std::nullopt);
  EXPECT_EQ(coerce_score(value(std::nan(""))), std::nullopt);
}

// Three of the seven elements remain, and the repeated "no_website" stays twice. Another letter
// case, a leading blank, an unknown name and a number each lose their element.
TEST(ResearchCoerceFlags, KeepsCanonicalNamesInOrder) {
  EXPECT_EQ(
      coerce_flags(parse(
          R"(["no_website", "No_Website", "unknown", 3, "no_website", " no_linkedin", "outdated_info"])")),
      (std::vector<std::string>{"no_website", "no_website", "outdated_info"}));
  // A bare "no_website" is not taken as a list of one.
  for (const char* json : {R"({"a": 1})", "\"no_website\"", "3", "null"})
    EXPECT_TRUE(coerce_flags(parse(json)).empty()) << json;
}

// Shortens the calls below; text that is not valid JSON makes parse throw rather than return an
// empty list.
boost::json::array facts(const char* json) { return coerce_inferred_facts(parse(json)); }

TEST(ResearchCoerceFacts, OneFactPerFieldTheMostConfident) {
  // Torino arrives third and wins with 0.7 over 0.4, yet stands first: it takes the place where
  // "work_city" first appeared, ahead of "company_size".
  EXPECT_EQ(facts(R"([{"field":"work_city","value":"Milano","confidence":0.4,"source":"inferred"},
                      {"field":"company_size","value":"PMI","confidence":0.5,"source":"website"},
                      {"field":"work_city","value":"Torino","confidence":0.7,"source":"linkedin"}])"),
            parse(R"([{"field":"work_city","value":"Torino","confidence":0.7,"source":"linkedin"},
                      {"field":"company_size","value":"PMI","confidence":0.5,"source":"website"}])"));
  // On a tie at 0.7 the earlier fact stays, whatever the two sources are.
  EXPECT_EQ(facts(R"([{"field":"work_city","value":"Milano","confidence":0.7,"source":"explicit"},
                      {"field":"work_city","value":"Torino","confidence":0.7,"source":"linkedin"}])"),
            parse(R"([{"field":"work_city","value":"Milano","confidence":0.7,"source":"explicit"}])"));
  // Member order of each fact: field, value, confidence, source.
  const auto one = facts(R"([{"source":"website","confidence":1,"value":"x","field":"team_size"}])");
  // An assertion that stops the test, because one[0] is read next.
  ASSERT_EQ(one.size(), 1u);
  // Boost.JSON compares objects without regard to member order, so the comparisons above cannot
  // see it. The keys are therefore collected and checked as a list; the input gives them in
  // reverse.
  std::vector<std::string> keys;
  for (const auto& kv : one[0].as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"field", "value", "confidence", "source"}));
  // The input had the integer 1. It must be stored as a double, because coerce_inferred_facts
  // reads it back with get_double when the same field turns up again.
  EXPECT_TRUE(one[0].at("confidence").is_double());
}

// Rows with a result show what is repaired: confidence given as text or true, a value out of
// range, blanks around the value, an unknown source replaced by "inferred". Rows with "" show what
// costs the whole fact: no usable confidence, a field name that does not match exactly, a value
// that is blank or not text, an element that is not an object.
TEST(ResearchCoerceFacts, EachElementReadDefensively) {
  struct Case {
    const char* element;
    const char* want;  // the single fact kept, or "" for none
  } cases[] = {
      {R"({"field":"work_city","value":"Roma","confidence":"0.8","source":"explicit"})",
       R"({"field":"work_city","value":"Roma","confidence":0.8,"source":"explicit"})"},
      {R"({"field":"work_city","value":"Roma","confidence":" 8e-1 "})",
       R"({"field":"work_city","value":"Roma","confidence":0.8,"source":"inferred"})"},
      {R"({"field":"work_city","value":"Roma","confidence":".75","source":"guess"})",
       R"({"field":"work_city","value":"Roma","confidence":0.75,"source":"inferred"})"},
      {R"({"field":"work_city","value":"  Roma  ","confidence":1.7,"source":["explicit"]})",
       R"({"field":"work_city","value":"Roma","confidence":1.0,"source":"inferred"})"},
      {R"({"field":"work_city","value":"Roma","confidence":-0.2,"source":null})",
       R"({"field":"work_city","value":"Roma","confidence":0.0,"source":"inferred"})"},
      {R"({"field":"work_city","value":"Roma","confidence":true})",
       R"({"field":"work_city","value":"Roma","confidence":1.0,"source":"inferred"})"},
      {R"({"field":"work_city","value":"Roma","confidence":"inf"})",
       R"({"field":"work_city","value":"Roma","confidence":1.0,"source":"inferred"})"},
      {R"({"field":"work_city","value":"Roma","confidence":"-infinity"})",
       R"({"field":"work_city","value":"Roma","confidence":0.0,"source":"inferred"})"},
      {R"({"field":"work_city","value":"Roma","confidence":1})",
       R"({"field":"work_city","value":"Roma","confidence":1.0,"source":"inferred"})"},
      {R"({"field":"work_city","value":"Roma","confidence":"nan"})", ""},
      {R"({"field":"work_city","value":"Roma"})", ""},
      {R"({"field":"work_city","value":"Roma","confidence":null})", ""},
      {R"({"field":"work_city","value":"Roma","confidence":"alta"})", ""},
      {R"({"field":"work_city","value":"Roma","confidence":[0.9]})", ""},
      {R"({"field":"city","value":"Roma","confidence":0.9})", ""},
      {R"({"field":"Work_City","value":"Roma","confidence":0.9})", ""},
      {R"({"field":7,"value":"Roma","confidence":0.9})", ""},
      {R"({"field":"work_city","value":" \u00a0\u2003 ","confidence":0.9})", ""},
      {R"({"field":"company_founded","value":2014,"confidence":0.9})", ""},
      {R"(["work_city","Roma",0.9])", ""},
      {R"("work_city")", ""},
  };
  for (const auto& c : cases) {
    // The reader takes lists, so every element is wrapped in a list of one.
    const std::string list = std::string("[") + c.element + "]";
    const auto got = coerce_inferred_facts(parse(list));
    if (*c.want == '\0') {
      EXPECT_TRUE(got.empty()) << c.element;
    } else {
      // Kinds count in this comparison: an integer 1 does not equal 1.0, which is why the expected
      // texts write 1.0 and 0.0.
      EXPECT_EQ(got, parse(std::string("[") + c.want + "]")) << c.element;
    }
  }
  for (const char* json : {R"({"a": 1})", "\"x\"", "3", "null"}) EXPECT_TRUE(facts(json).empty()) << json;
}

TEST(ResearchCoerceFacts, ValueCutToEightyCodePoints) {
  std::string long_value;
  // 120 letters make 240 bytes, so a cut by bytes and a cut by code points give different results.
  for (int i = 0; i < 120; ++i) long_value += "\xc3\xa8";  // è, two bytes each
  boost::json::array list{
      boost::json::object{{"field", "industry_focus"}, {"value", long_value}, {"confidence", 0.9}}};
  const auto got = coerce_inferred_facts(list);
  ASSERT_EQ(got.size(), 1u);
  // 80 code points of two bytes each are 160 bytes; a cut at 80 bytes would leave only 40 letters.
  EXPECT_EQ(got[0].at("value").as_string(), long_value.substr(0, 160));
}

// Of eleven elements four are skipped: a blank label, no label, a text and a numeric label. They
// use up no places, so five are still found and the list ends at D, leaving out E and F. The
// candidate whose detail is 42 stays, with an empty detail.
TEST(ResearchCoerceCandidates, ValidatedCutAndCapped) {
  EXPECT_EQ(coerce_candidates(parse(R"([
      {"label":"  Mario Rossi - CEO  ","detail":"  Milano, Rossi Spa ","linkedin_url":" https://linkedin.com/in/mario "},
      {"label":"   ","detail":"skipped"},
      {"label":"Mario Rossi","detail":42,"linkedin_url":null},
      {"detail":"no label"},
      "not an object",
      {"label":5},
      {"label":"B"}, {"label":"C"}, {"label":"D"}, {"label":"E"}, {"label":"F"}])")),
            parse(R"([
      {"label":"Mario Rossi - CEO","detail":"Milano, Rossi Spa","linkedin_url":"https://linkedin.com/in/mario"},
      {"label":"Mario Rossi","detail":"","linkedin_url":""},
      {"label":"B","detail":"","linkedin_url":""},
      {"label":"C","detail":"","linkedin_url":""},
      {"label":"D","detail":"","linkedin_url":""}])"));
  // A single candidate outside a list is not accepted either.
  for (const char* json : {R"({"label": "x"})", "\"x\"", "3", "null"}) {
    EXPECT_TRUE(coerce_candidates(parse(json)).empty()) << json;
  }
}

// The texts are plain ASCII, where one code point is one byte, so size() can be compared with the
// limits directly.
TEST(ResearchCoerceCandidates, LengthLimitsInCodePoints) {
  const std::string label(100, 'L'), detail(600, 'D'),
      url = "https://linkedin.com/in/" + std::string(300, 'u');
  boost::json::array list{boost::json::object{{"label", label}, {"detail", detail}, {"linkedin_url", url}}};
  const auto got = coerce_candidates(list);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("label").as_string().size(), 80u);
  EXPECT_EQ(got[0].at("detail").as_string().size(), 500u);
  // The link is longer than the label limit and must come back whole.
  EXPECT_EQ(got[0].at("linkedin_url").as_string(), url);
}

}  // namespace
}  // namespace vokmar::core::research
