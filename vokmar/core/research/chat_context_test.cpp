/*
 * Checks the context block and the reading of replies against texts fixed in advance. The golden
 * suite loads its cases from a JSON file, fills the two input structs from each and compares the
 * block with a text file named after the case. The remaining tests are tables of small inputs,
 * printing the input or a case name on failure, and cover value spelling, the brace span, the
 * answer fields and which values count as set.
 */
#include "vokmar/core/research/chat_context.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vokmar::core::research {
namespace {

namespace json = boost::json;

// The directory comes from a macro that the build must define.
std::string data_path(const std::string& name) { return std::string(VOKMAR_TEST_DATA_DIR) + "/research_chat/" + name; }

// Binary mode keeps line ends as stored, which a byte-for-byte comparison needs. A file that
// cannot be opened reads as an empty string; the block is never empty, so a missing golden text
// fails its test.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// at() throws on a missing key, so every case must spell the key out and use null for no value.
std::optional<std::string> opt_text(const json::object& o, const char* key) {
  const json::value& v = o.at(key);
  return v.is_null() ? std::nullopt : std::optional<std::string>(std::string(v.as_string()));
}
// as_int64 does not convert: a case must write 80, not 80.0.
std::optional<std::int64_t> opt_int(const json::object& o, const char* key) {
  const json::value& v = o.at(key);
  return v.is_null() ? std::nullopt : std::optional<std::int64_t>(v.as_int64());
}

// The golden texts were written by make_golden.py beside them, an independent Python version of
// the block over the same cases.
class ChatContextGolden : public ::testing::TestWithParam<json::object> {};

TEST_P(ChatContextGolden, MatchesThePythonTextByteForByte) {
  const json::object& c = GetParam().at("contact").as_object();
  const json::object& r = GetParam().at("research").as_object();
  // Aggregate initialisation goes by position, so this order must match the declaration of
  // ChatContact. All four members are strings, and a swap would still compile.
  ChatContact contact{std::string(c.at("full_name").as_string()), std::string(c.at("company_name").as_string()),
                      std::string(c.at("category").as_string()), std::string(c.at("email").as_string())};
  ChatResearch research;
  research.inferred_role = opt_text(r, "inferred_role");
  research.company_website = opt_text(r, "company_website");
  research.linkedin_url = opt_text(r, "linkedin_url");
  research.reliability_score = opt_int(r, "reliability_score");
  research.company_summary = std::string(r.at("company_summary").as_string());
  research.selected_candidate = opt_int(r, "selected_candidate");
  research.flags = r.at("flags").as_array();
  research.signals = r.at("signals").as_array();
  for (const auto& f : r.at("facts").as_array()) research.facts.push_back(f.as_object());
  research.sources = r.at("sources").as_array();
  // Only the number of candidates reaches the block, so their contents play no part here.
  research.candidate_count = r.at("candidates").as_array().size();

  const std::string name(GetParam().at("name").as_string());
  EXPECT_EQ(research_context_block(contact, research), read_file(data_path(name + ".txt")));
}

// The objects are copied out because the parsed document ends with this function. It runs before
// any test body, and an unreadable case list makes json::parse throw there.
std::vector<json::object> golden_cases() {
  std::vector<json::object> out;
  const json::value cases = json::parse(read_file(data_path("cases.json")));
  for (const auto& v : cases.as_array()) out.push_back(v.as_object());
  return out;
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which binds the "name" of every case.
INSTANTIATE_TEST_SUITE_P(Cases, ChatContextGolden, ::testing::ValuesIn(golden_cases()),
                         [](const auto& info) { return std::string(info.param.at("name").as_string()); });

// Nine lines need eight line feeds between them. The candidate count of 1 also shows that a single
// profile adds no disambiguation line.
TEST(ChatContextBlock, BareResearchHasNineLinesAndNoFinalLineFeed) {
  ChatResearch research;
  research.candidate_count = 1;
  const std::string block = research_context_block({"A", "", "", "a@b.example"}, research);
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 8);
  EXPECT_NE(block.back(), '\n');
}

// The pairs "1.0" and "1" guard the split between fractions and integers; 18446744073709551615
// does not fit a signed 64-bit integer and so takes the unsigned branch. The list shows the blank
// after the comma that Python writes.
TEST(ChatValueText, WritesValuesAsPythonsStr) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"\"Torino\"", "Torino"}, {"null", "None"},  {"true", "True"},      {"false", "False"},
      {"0.8", "0.8"},           {"1.0", "1.0"},    {"0.75", "0.75"},      {"1", "1"},
      {"-3", "-3"},             {"1e-05", "1e-05"}, {"18446744073709551615", "18446744073709551615"},
      {"[\"a\",1]", "[\"a\", 1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_value_text(json::parse(c.json)), c.want) << c.json;
}

// The span runs from the first brace to the last, which explains the less obvious rows. An array
// around an object loses its brackets and the object is read; a stray brace in the preamble
// becomes the start of the span and spoils it; a reply cut short has no closing brace at all.
TEST(ParseChatJson, ReadsOneSpanOnce) {
  struct Case {
    const char* name;
    std::string raw;
    const char* want;  // JSON text of the result
  } cases[] = {
      {"plain object", R"({"reply": "Ok"})", R"({"reply":"Ok"})"},
      {"code fence", "```json\n{\"reply\": \"Ok\", \"correzione\": false, \"istruzione\": \"\"}\n```",
       R"({"reply":"Ok","correzione":false,"istruzione":""})"},
      {"sentences around", "Ecco la risposta: {\"reply\": \"Sì\"} Spero aiuti.", R"({"reply":"Sì"})"},
      {"no brace", "Nessun JSON qui.", "{}"},
      {"closing before opening", "} prima {", "{}"},
      {"two objects", R"({"a": 1} {"b": 2})", "{}"},
      {"brace in the preamble", R"(Uso { così: {"reply": "x"})", "{}"},
      {"array holding an object", R"([{"reply": "x"}])", R"({"reply":"x"})"},
      {"cut short", R"({"reply": "tronc)", "{}"},
      {"braces inside strings", R"({"reply": "usa {x} e }"})", R"({"reply":"usa {x} e }"})"},
      {"NaN refused", R"({"reply": NaN})", "{}"},
      {"Infinity refused", R"({"reply": Infinity})", "{}"},
      {"empty", "", "{}"},
      {"not UTF-8", "{\"reply\": \"\xff\"}", "{}"},
  };
  // serialize writes no blanks, so the expected texts have none even where the input does.
  for (const Case& c : cases) EXPECT_EQ(json::serialize(parse_chat_json(c.raw)), c.want) << c.name;
}

// Boost.JSON keeps the last value of a repeated key, as Python's json module does.
TEST(ParseChatJson, ALaterDuplicateKeyWins) {
  EXPECT_EQ(json::serialize(parse_chat_json(R"({"reply": "a", "reply": "b"})")), R"({"reply":"b"})");
}

// The row with an empty "reply" expects the whole JSON text as the answer. The text "false" as
// "correzione" does ask for a new text, because any non-empty string is set, while 0 does not. In
// the last row the no-break space is an escape that JSON decodes first and the trimming then
// removes.
TEST(ResearchChatAnswer, ReadsTheReply) {
  struct Case {
    const char* name;
    std::string reply;
    const char* answer;
    bool regenerate;
    const char* feedback;
  } cases[] = {
      {"code fence", "```json\n{\"reply\": \"Ok\", \"correzione\": false, \"istruzione\": \"\"}\n```", "Ok", false, ""},
      {"prose", "  Il ruolo non è nella ricerca.\n", "Il ruolo non è nella ricerca.", false, ""},
      {"empty reply value", R"({"reply": "", "correzione": false})", R"({"reply": "", "correzione": false})", false, ""},
      {"blank everything", " \n ", "\u2014", false, ""},
      {"correction without instruction", R"({"reply": "Ok", "correzione": true, "istruzione": " "})", "Ok", false, ""},
      {"instruction without correction", R"({"reply": "Ok", "correzione": false, "istruzione": " Togli il prezzo "})",
       "Ok", false, "Togli il prezzo"},
      {"correction as the text false", R"({"reply": "Ok", "correzione": "false", "istruzione": "Tono formale"})", "Ok",
       true, "Tono formale"},
      {"correction 0", R"({"reply": "Ok", "correzione": 0, "istruzione": "x"})", "Ok", false, "x"},
      {"correction 1", R"({"reply": "Ok", "correzione": 1, "istruzione": "x"})", "Ok", true, "x"},
      {"values that are not text", R"({"reply": 42, "correzione": [1], "istruzione": {"a": "è"}})", "42", true,
       R"({"a": "è"})"},
      {"reply trimmed", "{\"reply\": \"\\u00a0Sì \"}", "Sì", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::object out = chat_answer(c.reply);
    EXPECT_EQ(out.at("answer"), c.answer);
    // The JSON kind is compared too: a 1 in place of true would fail.
    EXPECT_EQ(out.at("regenerate"), c.regenerate);
    EXPECT_EQ(out.at("feedback"), c.feedback);
  }
}

// "[0]" and "{\"a\":0}" are set although what they hold is not: only emptiness is looked at.
TEST(ResearchChatAnswer, TruthinessIsPythons) {
  struct Case {
    const char* json;
    bool set;
  } cases[] = {{"null", false}, {"false", false}, {"true", true},  {"0", false},   {"0.0", false}, {"-1", true},
               {"\"\"", false}, {"\"false\"", true}, {"[]", false}, {"[0]", true}, {"{}", false}, {"{\"a\":0}", true}};
  for (const Case& c : cases) EXPECT_EQ(counts_as_set(json::parse(c.json)), c.set) << c.json;
}

}  // namespace
}  // namespace vokmar::core::research
