/*
 * Runs the reply reader through recorded expectations, hand-written tables and hostile input. The
 * recorded cases fix which object is extracted and which shape code is given. The tables then
 * spell out the shape codes, the version line and both results of parse_draft_reply, a DraftReply
 * or a ReplyParseFailure. In between, the hostile tests check how the time grows and what happens
 * to broken UTF-8. The tests share no state and can run in any order, but the recorded cases need
 * the fixture directory that the build passes in as VOKMAR_TEST_DATA_DIR.
 */
#include "vokmar/core/drafts/reply.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace vokmar::core::drafts::generation {
namespace {

// --- the extraction and the shapes against python3's re (tests/data/draft_reply) ---

TEST(DraftReplyExpected, ObjectAndShapeMatchPython) {
  // Binary mode keeps the fixture's bytes exactly as stored on every platform, with no line-ending
  // translation.
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/draft_reply/expected.json", std::ios::binary);
  ASSERT_TRUE(in) << "missing fixture";
  std::stringstream buffer;
  buffer << in.rdbuf();
  const auto cases = boost::json::parse(buffer.str()).as_array();
  // Guards against a fixture cut down to a few entries or none, for which the loop below would
  // pass while checking next to nothing.
  ASSERT_GT(cases.size(), 40u);
  for (const auto& entry : cases) {
    const auto& c = entry.as_object();
    const std::string text(c.at("text").as_string());
    const auto object = extract_json_object(text);
    // A null "object" records that no balanced object exists. It differs from an object that is
    // found but is not valid JSON, which is recorded as text because extraction does not validate.
    if (c.at("object").is_null()) {
      EXPECT_FALSE(object) << text;
    } else {
      // Has to be the fatal form: the next line dereferences the optional, which is undefined when
      // it is empty.
      ASSERT_TRUE(object) << text;
      EXPECT_EQ(*object, c.at("object").as_string()) << text;
    }
    EXPECT_EQ(raw_shape(text), c.at("shape").as_string()) << text;
  }
}

// --- the twelve codes ---

struct ShapeCase {
  // Becomes the suffix of the generated test name, so it must be unique within the table and hold
  // only letters, digits and underscores.
  const char* name;
  std::string reply;
  const char* shape;
};

class RawShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RawShapeTest, Code) { EXPECT_EQ(raw_shape(GetParam().reply), GetParam().shape); }

// Each kind of start is paired with the endings it can have; a reply starting with "{" cannot lack
// an open brace, so "brace" has two rows and the others three. "{\"a\": nope}" gives plain "brace"
// because its braces balance, although it is not JSON. "<think>{ dentro</think>" gives
// "+unterminated" and not "+no_open_brace": a "{" inside a reasoning block still counts for the
// shape, even though extraction drops that block.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, RawShapeTest,
    ::testing::Values(ShapeCase{"empty", "", "empty"}, ShapeCase{"blanks", " \n\u3000", "empty"},
                      ShapeCase{"fence", "```json\n{\"a\": 1,}\n```", "fence"},
                      ShapeCase{"fence_no_brace", "```\ntesto\n```", "fence+no_open_brace"},
                      ShapeCase{"fence_unterminated", "```json\n{\"a\": \"b\n```", "fence+unterminated"},
                      ShapeCase{"brace", "{\"a\": nope}", "brace"},
                      ShapeCase{"brace_unterminated", "{\"subject\": \"ciao\", \"body\": \"tes",
                                "brace+unterminated"},
                      ShapeCase{"markup", "<think>x</think>{'a': 1}", "markup"},
                      ShapeCase{"markup_no_brace", "<think>solo pensieri</think>", "markup+no_open_brace"},
                      ShapeCase{"markup_unterminated", "<think>{ dentro</think>", "markup+unterminated"},
                      ShapeCase{"prose", "Ecco: {a: 1}", "prose"},
                      ShapeCase{"prose_no_brace", "Non posso scrivere questa mail.", "prose+no_open_brace"},
                      ShapeCase{"prose_unterminated", "Ecco: {\"a\": 1", "prose+unterminated"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- hostile replies stay linear ---

double seconds_for(const std::string& reply) {
  // The reply is built by the caller before the clock starts, so only the two scans are timed. The
  // steady clock cannot jump backwards when the system time is adjusted.
  const auto start = std::chrono::steady_clock::now();
  (void)extract_json_object(reply);
  (void)raw_shape(reply);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// With no closing tag there is no reasoning block, so 20000 openings must stay in the text and
// must not hide the object behind them. The shape is "markup" without a suffix because that object
// closes.
TEST(DraftReplyHostile, ManyUnclosedTagsAreNotRemovedAndTheObjectAfterThemIsFound) {
  const std::string reply = repeat("<think>x", 20000) + "{\"a\": 1}";
  EXPECT_EQ(extract_json_object(reply), "{\"a\": 1}");
  EXPECT_EQ(raw_shape(reply), "markup");
  EXPECT_EQ(remove_reasoning_blocks(reply), reply);
}

TEST(DraftReplyHostile, WorkGrowsLinearly) {
  // Each input doubles; quadratic work would quadruple the time. A generous factor keeps the
  // test stable on a loaded, sanitized build while still catching a quadratic pass.
  const std::vector<std::string> pieces = {"<think>x", "<thinking ", "</think",
                                           "```",      "{\"\\",      "<reasoning>{"};
  for (const auto& piece : pieces) {
    const double small = seconds_for(repeat(piece, 20000));
    const double large = seconds_for(repeat(piece, 80000));
    // The large input is four times the small one, so linear work takes about 4 times as long and
    // quadratic work about 16 times. A factor of 12 lies between the two, and the extra 0.05
    // seconds absorbs timer noise when the small run takes almost no time.
    EXPECT_LT(large, small * 12 + 0.05) << piece;
  }
  // The fence pattern can divide a run of blanks between its leading white space and its content
  // in many ways. Without a closing fence, a backtracking search would try them all before
  // failing.
  const double small = seconds_for("```" + std::string(50000, ' ') + "x");
  const double large = seconds_for("```" + std::string(200000, ' ') + "x");
  EXPECT_LT(large, small * 12 + 0.05);
}

TEST(DraftReplyHostile, InvalidUtf8NeverThrows) {
  const std::string reply = "<think>\xff\xfe{</think>\xc3{\"a\": \"\xe2\x82\"}";
  // The "{" between the tags goes away with its block, and the stray \xc3 does not swallow the
  // brace after it. The two bytes \xe2\x82 begin a three-byte sequence that never ends and come
  // back as a single U+FFFD.
  EXPECT_EQ(extract_json_object(reply), "{\"a\": \"\uFFFD\"}");
  const auto parsed = parse_draft_reply(reply);
  ASSERT_TRUE(std::holds_alternative<DraftReply>(parsed));
  // The object parses but holds only "a", so both missing members give empty text and the result
  // is still a DraftReply, not a failure.
  EXPECT_EQ(std::get<DraftReply>(parsed), (DraftReply{"", ""}));
  EXPECT_EQ(raw_shape("\xff{"), "prose+unterminated");
}

// --- the prompt version ---

struct VersionCase {
  const char* name;
  std::string prompt;
  std::string version;
};

class PromptVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(PromptVersionTest, FirstLine) { EXPECT_EQ(prompt_version(GetParam().prompt), GetParam().version); }

// Only the first line counts, so the marker on line two of "no_marker" is ignored and the stripped
// first line itself becomes the version. "marker_twice" shows that each marker on the line is
// removed, not just the first. In "crlf" the "\r" left before the line feed goes with the
// stripping.
INSTANTIATE_TEST_SUITE_P(
    Lines, PromptVersionTest,
    ::testing::Values(VersionCase{"shipped", "# version: 2026-07-29-v11\n# altro\nSei un...",
                                  "2026-07-29-v11"},
                      VersionCase{"no_marker", "  Sei un assistente  \n# version: x", "Sei un assistente"},
                      VersionCase{"empty", "", ""}, VersionCase{"no_line_break", "# version: v2 ", "v2"},
                      VersionCase{"marker_twice", "# version: # version: a", "a"},
                      VersionCase{"crlf", "# version: v3\r\nx", "v3"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the subject and body of a reply ---

struct ReplyCase {
  const char* name;
  std::string raw;
  std::string subject;
  std::string body;
};

class ParseDraftReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ParseDraftReplyTest, Members) {
  const auto parsed = parse_draft_reply(GetParam().raw);
  // Fatal, because std::get on the wrong alternative throws and would hide the real reason for the
  // failure.
  ASSERT_TRUE(std::holds_alternative<DraftReply>(parsed));
  EXPECT_EQ(std::get<DraftReply>(parsed), (DraftReply{GetParam().subject, GetParam().body}));
}

// In "reasoning_then_fence" the text "{ bozza }" is balanced and would be extracted first if the
// block were not removed. A null member becomes "None", while a missing one becomes empty text, so
// the two cases stay distinct.
INSTANTIATE_TEST_SUITE_P(
    Replies, ParseDraftReplyTest,
    ::testing::Values(
        ReplyCase{"plain", R"({"subject": " un saluto ", "body": "\nTesto\n"})", "un saluto", "Testo"},
        ReplyCase{"reasoning_then_fence",
                  "<think>{ bozza }</think>\n```json\n{\"subject\": \"s\", \"body\": \"b\"}\n```", "s", "b"},
        ReplyCase{"missing_subject", R"({"body": "solo corpo"})", "", "solo corpo"},
        ReplyCase{"non_text_members", R"({"subject": 42, "body": null})", "42", "None"},
        ReplyCase{"list_member", R"({"subject": ["a", "è"], "body": true})", "['a', 'è']", "True"},
        ReplyCase{"fallback_whole_reply", "  {\"subject\": \"a\", \"body\": \"b\"}  ", "a", "b"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  std::string raw;
  const char* error_type;
  const char* shape;
};

class ParseDraftReplyFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ParseDraftReplyFailureTest, Failure) {
  const auto parsed = parse_draft_reply(GetParam().raw);
  ASSERT_TRUE(std::holds_alternative<ReplyParseFailure>(parsed));
  const auto& failure = std::get<ReplyParseFailure>(parsed);
  EXPECT_EQ(failure.error_type, GetParam().error_type);
  // Only checked for being present: the wording comes from the parser and may change without
  // breaking the reader.
  EXPECT_FALSE(failure.error.empty());
  EXPECT_EQ(failure.raw_shape, GetParam().shape);
}

// "[1, 2]" and "42" hold no object, so the whole reply is parsed; it is valid JSON of the wrong
// kind, hence "not_an_object". "single_quotes", "nan" and "trailing_comma" have balanced braces,
// so their shapes carry no suffix and the strict parser is what rejects them.
INSTANTIATE_TEST_SUITE_P(
    Replies, ParseDraftReplyFailureTest,
    ::testing::Values(
        FailureCase{"array", "[1, 2]", "not_an_object", "prose+no_open_brace"},
        FailureCase{"number", "42", "not_an_object", "prose+no_open_brace"},
        FailureCase{"empty", "", "malformed_json", "empty"},
        FailureCase{"cut_off", "{\"subject\": \"a\", \"body\": \"b", "malformed_json", "brace+unterminated"},
        FailureCase{"single_quotes", "```json\n{'subject': 'a'}\n```", "malformed_json", "fence"},
        FailureCase{"nan", "{\"subject\": NaN}", "malformed_json", "brace"},
        FailureCase{"trailing_comma", "{\"subject\": \"a\",}", "malformed_json", "brace"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseDraftReply, RawLengthCountsCodePoints) {
  const auto parsed = parse_draft_reply("città [");
  // The unclosed "[" makes the parse fail, which is needed because the length is carried only by
  // the failure result.
  ASSERT_TRUE(std::holds_alternative<ReplyParseFailure>(parsed));
  // The "à" takes two bytes in UTF-8, so the reply is 8 bytes long but 7 code points.
  EXPECT_EQ(std::get<ReplyParseFailure>(parsed).raw_len, 7u);
}

}  // namespace
}  // namespace vokmar::core::drafts::generation
