/*
 * Checks the regex class against results recorded from Python and against small hand-written
 * cases. The shared cases send one pattern and subject through find_all, sub, split, fullmatch and
 * match, and build JSON in the shape of the recorded results so that the two can be compared
 * directly. The other tests pin down names, replacement counts, bad bytes, errors, limits and the
 * text helpers.
 */
#include "vokmar/core/text/regex.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>

namespace vokmar::core::text::regex {
namespace {

// A file that cannot be opened leaves the buffer empty, and parsing empty text throws, so missing
// data fails the test.
boost::json::value read_json(const std::string& name) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/regex/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return boost::json::parse(buffer.str());
}

// Letters may come in any order and number; an unknown letter is ignored, not reported.
std::uint32_t parse_flags(std::string_view letters) {
  std::uint32_t flags = kNone;
  for (char c : letters) {
    if (c == 'i') flags |= kIgnoreCase;
    if (c == 's') flags |= kDotAll;
    if (c == 'm') flags |= kMultiline;
    if (c == 'x') flags |= kVerbose;
  }
  return flags;
}

// The loop includes group_count() itself because that count leaves out group 0. An unset group
// becomes null: "(a)|(b)" on "b" gives [[0,1],null,[0,1]].
boost::json::array spans_of(const Match& m) {
  boost::json::array groups;
  for (std::size_t g = 0; g <= m.group_count(); ++g) {
    if (!m.matched(g))
      groups.emplace_back(nullptr);
    else
      groups.push_back(boost::json::array{m.start(g), m.end(g)});
  }
  return groups;
}

// Every case of cases.json against what Python's re gave (expected.json, made by make_expected.py).
TEST(RegexTest, AgreesWithPythonOnTheSharedCases) {
  const auto cases = read_json("cases.json").as_array();
  const auto expected = read_json("expected.json").as_array();
  // Cases and results are paired by index alone, so unequal lengths must stop the test before the
  // loop.
  ASSERT_EQ(cases.size(), expected.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k].as_object();
    const auto& want = expected[k].as_object();
    const std::string pattern(c.at("pattern").as_string());
    const std::string subject(c.at("subject").as_string());
    const std::string flags = c.contains("flags") ? std::string(c.at("flags").as_string()) : "";
    // Without a template of its own, a case wraps each match in angle brackets: "b" in "abc" gives
    // "a<b>c".
    const std::string repl = c.contains("repl") ? std::string(c.at("repl").as_string()) : "<\\g<0>>";
    SCOPED_TRACE("case " + std::to_string(k) + ": " + pattern);
    const Regex rx(pattern, parse_flags(flags));

    boost::json::array found;
    for (const Match& m : rx.find_all(subject)) found.push_back(spans_of(m));
    EXPECT_EQ(boost::json::value(found), want.at("finditer"));
    EXPECT_EQ(rx.sub(subject, repl), want.at("sub").as_string());
    boost::json::array pieces;
    for (const auto& p : rx.split(subject)) pieces.emplace_back(p);
    EXPECT_EQ(boost::json::value(pieces), want.at("split"));
    EXPECT_EQ(rx.fullmatch(subject).has_value(), want.at("fullmatch").as_bool());
    EXPECT_EQ(rx.match(subject).has_value(), want.at("match").as_bool());
  }
}

TEST(RegexTest, NamedGroupsAndCount) {
  const Regex rx(R"((?P<user>\w+)@(?P<host>[\w.]+))");
  const auto m = rx.search("scrivi a mario@esempio.it oggi");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("user"), "mario");
  EXPECT_EQ(m->group("host"), "esempio.it");
  EXPECT_EQ(rx.group_count(), 2u);
  EXPECT_THROW(m->group("nessuno"), std::out_of_range);
  // The count of 1 leaves the second address as it was.
  EXPECT_EQ(rx.sub("a@b c@d", "\\g<host>", 1), "b c@d");
}

// A replacement without group references takes a shorter way than a replacement function: both
// give the same text, empty matches included.
TEST(RegexTest, LiteralReplacementAgreesWithAFunction) {
  const char* patterns[] = {"a", "x*", R"(\b)", "(?=b)", "<[^>]+>", "(?is)<q\\b.*?</q>", "$", R"(\s+)"};
  // The literal is broken after \xa8 because a hex escape takes every hex digit that follows, and
  // the "b" would become part of it.
  const std::string subjects[] = {"", "abc", "aaa bab", "<q>1</q> <b>x</b>\n", "\xff a\xc3\xa8" "b ", "xx"};
  for (const char* pattern : patterns) {
    const Regex rx(pattern);
    for (const std::string& subject : subjects)
      for (std::size_t count : {0, 1, 2}) {
        SCOPED_TRACE(std::string(pattern) + " on " + subject + " count " + std::to_string(count));
        // Count 0 means no limit: "a" on "aaa bab" gives "--- b-b" for 0, "-aa bab" for 1 and "--a
        // bab" for 2.
        EXPECT_EQ(rx.sub(subject, "-", count), rx.sub(subject, [](const Match&) { return std::string("-"); }, count));
        EXPECT_EQ(rx.sub(subject, "", count), rx.sub(subject, [](const Match&) { return std::string(); }, count));
      }
  }
}

TEST(RegexTest, InvalidUtf8SubjectIsMatchedNotRejected) {
  const Regex rx(R"(\w+)");
  const std::string subject =
      "ab\xff\xfe"
      "cd";
  const auto all = rx.find_all(subject);
  // The bad bytes belong to no match but do separate the letters, so one run becomes two.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].group(), "ab");
  EXPECT_EQ(all[1].group(), "cd");
}

TEST(RegexTest, AnchoredMatchesDoNotSkipAnInvalidByte) {
  // Python refuses each of these: the match would have to begin at the bad byte.
  const Regex address(R"([^@\s]+@[^@\s]+\.[a-z]+)");
  EXPECT_FALSE(address.fullmatch("\xC3@\xA9.com@rossi.it"));
  EXPECT_FALSE(address.match("\xFF" "a@b.it"));
  // Here the bad byte is at the end: \w+ covers "ab" but cannot reach the end of the subject, as
  // fullmatch demands.
  EXPECT_FALSE(Regex(R"(\w+)").fullmatch("ab\xFF"));
  ASSERT_TRUE(address.fullmatch("a@b.it"));
  EXPECT_TRUE(Regex(R"(\w+)").match("cd\xFF"));
}

TEST(RegexTest, BadPatternsAndTemplatesThrow) {
  EXPECT_THROW(Regex("(unclosed"), RegexError);
  EXPECT_THROW(Regex("[abc"), RegexError);
  EXPECT_THROW(Regex(R"(\u12)"), RegexError);
  const Regex rx("(a)");
  EXPECT_THROW(rx.sub("a", "\\2"), RegexError);
  EXPECT_THROW(rx.sub("a", "\\q"), RegexError);
}

TEST(RegexTest, RunawayMatchHitsItsLimitInsteadOfHanging) {
  // The nested repeats can divide 40 letters in 2^39 ways, and "!" makes "$" fail for each. The
  // limit is set below the default to end the test early.
  const Regex rx(R"((a+)+$)", kNone, Limits{.match_limit = 100'000});
  const std::string subject = std::string(40, 'a') + "!";
  EXPECT_THROW(rx.search(subject), RegexLimitError);
}

TEST(RegexTest, EscapeQuotesOnlySpecialCharacters) {
  EXPECT_EQ(escape("a.b*c è-"), "a\\.b\\*c\\ è\\-");
  const Regex rx(escape("1+1=(2)"));
  EXPECT_TRUE(rx.fullmatch("1+1=(2)"));
}

TEST(RegexTest, TranslationKeepsEscapedBracesAndClasses) {
  // An escaped brace opens no repeat count, so ",3" must not gain a zero here.
  EXPECT_EQ(translate_python_pattern(R"(\{,3\})"), R"(\{,3\})");
  EXPECT_EQ(translate_python_pattern(R"(x{,3})"), R"(x{0,3})");
  EXPECT_EQ(translate_python_pattern(R"(\Z)"), R"(\z)");
}

}  // namespace
}  // namespace vokmar::core::text::regex
