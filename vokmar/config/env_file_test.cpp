/*
 * Pins the settings grammar with one table that serves twice: the values and skipped lines are
 * compared with the expected ones, and the same texts are then fed to python-dotenv to see that
 * both readers agree. A further test runs the settings editor's quoting through the loader and
 * python-dotenv. The comparisons with python-dotenv run it as a child process and pass text and
 * result through files in a temporary directory.
 */
#include "vokmar/config/env_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/json.hpp>
#include "tests/support/child_process.h"
#include "vokmar/core/settings_file/env_lines.h"

namespace vokmar {
namespace {

using Values = std::map<std::string, std::string>;

// One row of the table. `skipped` holds the 1-based numbers of the refused lines, and a row with
// `dotenv_agrees` false is left out of the comparison with python-dotenv.
struct GrammarCase {
  const char* name;
  const char* text;
  Values expected;
  std::vector<std::size_t> skipped;
  bool dotenv_agrees;  // python-dotenv reads the text the same way
};

// Answers every reference as not set, so the results do not depend on the environment of the test
// run.
std::optional<std::string> no_env(const std::string&) { return std::nullopt; }

// Row names become test names, so they must be unique and made of letters, digits and underscores.
// NOPE_NOT_SET stands for a variable that is defined nowhere: no_env does not know it, and the
// python-dotenv command removes it from its environment.
const GrammarCase CASES[] = {
    {"plain", "KEY=value", {{"KEY", "value"}}, {}, true},
    {"export_prefix", "export KEY=1", {{"KEY", "1"}}, {}, true},
    {"spaces_around_equals", "  KEY  =  v  ", {{"KEY", "v"}}, {}, true},
    {"empty_value", "KEY=", {{"KEY", ""}}, {}, true},
    {"comment_after_space", "KEY=model-a # chosen by hand", {{"KEY", "model-a"}}, {}, true},
    {"hash_inside_value", "KEY=a#b", {{"KEY", "a#b"}}, {}, true},
    {"comment_line_and_blank", "# note\n\n   # indented\nKEY=1", {{"KEY", "1"}}, {}, true},
    {"single_quoted_escapes", R"(KEY='a\'b\\c\n')", {{"KEY", R"(a'b\c\n)"}}, {}, true},
    {"double_quoted_escapes", R"(KEY="a\"b\tc\nd\\e")", {{"KEY", "a\"b\tc\nd\\e"}}, {}, true},
    {"double_quoted_then_comment", "KEY=\"v\"   # c", {{"KEY", "v"}}, {}, true},
    {"quoted_keeps_hash", "KEY='a # b'", {{"KEY", "a # b"}}, {}, true},
    {"multi_line_quoted", "KEY=\"one\ntwo\"\nNEXT=2", {{"KEY", "one\ntwo"}, {"NEXT", "2"}}, {}, true},
    {"crlf_and_cr", "A=1\r\nB=2\rC=3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}, {}, true},
    {"quoted_key", "'K q'=v", {{"K q", "v"}}, {}, true},
    {"later_line_wins", "K=1\nK=2", {{"K", "2"}}, {}, true},
    {"key_without_equals_is_absent", "K", {}, {}, false},
    {"key_without_equals_after_value", "K=1\nK", {}, {}, false},
    {"junk_after_quote_skipped", "K=\"x\" junk\nL=2", {{"L", "2"}}, {1}, true},
    {"unterminated_quote_skipped", "A=1\nK='open\nL=2", {{"A", "1"}, {"L", "2"}}, {2}, true},
    {"skipped_line_number_after_multiline",
     "K=\"a\nb\"\nbad line here\nL=3",
     {{"K", "a\nb"}, {"L", "3"}},
     {3},
     true},
    {"expansion_of_earlier_key", "A=x\nB=${A}-y", {{"A", "x"}, {"B", "x-y"}}, {}, true},
    {"expansion_fallback", "K=${NOPE_NOT_SET:-fb}", {{"K", "fb"}}, {}, true},
    {"expansion_missing_is_empty", "K=a${NOPE_NOT_SET}b", {{"K", "ab"}}, {}, true},
    {"expansion_in_single_quotes", "A=x\nK='${A}'", {{"A", "x"}, {"K", "x"}}, {}, true},
    {"expansion_is_case_exact", "a=x\nK=${A}", {{"a", "x"}, {"K", ""}}, {}, true},
    {"expansion_only_earlier_keys", "K=${B}\nB=later", {{"K", ""}, {"B", "later"}}, {}, true},
    {"malformed_reference_kept", "K=${A:x}", {{"K", "${A:x}"}}, {}, true},
    {"export_and_blanks_at_end", "A=1\nexport ", {{"A", "1"}}, {2}, true},
    {"export_and_form_feeds_at_end", "A=1\nexport \f\f", {{"A", "1"}}, {2}, true},
};

class EnvGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(EnvGrammar, ParsesAsWritten) {
  const auto& c = GetParam();
  // The text is handed over without a terminator after it, so that a read past its end is caught.
  const std::size_t n = std::strlen(c.text);
  auto exact = std::make_unique<char[]>(n);
  std::memcpy(exact.get(), c.text, n);
  auto r = parse_env_text(std::string_view(exact.get(), n), no_env);
  EXPECT_EQ(r.values, c.expected);
  EXPECT_EQ(r.skipped_lines, c.skipped);
}

INSTANTIATE_TEST_SUITE_P(Table, EnvGrammar, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// P is expanded before the file defines HOME_DIR, so it takes the environment's "/home/u"; the
// later definition does not reach back to it.
TEST(EnvGrammar, ReferenceFallsBackToProcessEnvironment) {
  auto env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME_DIR") return "/home/u";
    return std::nullopt;
  };
  auto r = parse_env_text("P=${HOME_DIR}/x\nHOME_DIR=file\nQ=${HOME_DIR}", env);
  EXPECT_EQ(r.values.at("P"), "/home/u/x");
  EXPECT_EQ(r.values.at("Q"), "file");  // the file's own earlier key wins over the environment
}

// Cross-check against python-dotenv, the reference reader of this file format.
TEST(EnvGrammar, AgreesWithPythonDotenv) {
  // A failing import skips the comparison instead of failing it, so the suite also runs where the
  // Python package is absent.
  if (std::system((testing::python3() + " -c 'import dotenv' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python3-dotenv not installed";
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  auto dir = std::filesystem::temp_directory_path() / ("envcheck-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& c : CASES) {
    if (!c.dotenv_agrees) continue;
    SCOPED_TRACE(c.name);
    auto in = dir / "in.env";
    auto out = dir / "out.json";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // Python opens it.
    std::ofstream(in, std::ios::binary) << c.text;
    // The reader's messages about lines it cannot parse are discarded: some rows are malformed on
    // purpose. The result comes back as JSON, which carries line breaks and control characters
    // inside values unchanged.
    std::string cmd =
        "env -u NOPE_NOT_SET " + testing::python3() + " -c \"import json,sys; from dotenv import dotenv_values; "
        "json.dump(dict(dotenv_values(sys.argv[1])), open(sys.argv[2], 'w'))\" " +
        in.string() + " " + out.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out);
    std::stringstream ss;
    ss << f.rdbuf();
    auto v = boost::json::parse(ss.str()).as_object();
    Values theirs;
    // python-dotenv reports a key without "=" as null. Such keys are dropped here, because the
    // loader leaves them out of its map.
    for (auto& [k, val] : v)
      if (val.is_string()) theirs[std::string(k)] = std::string(val.as_string());
    // Only values are compared, since the JSON carries no list of skipped lines; the table test
    // covers those.
    EXPECT_EQ(parse_env_text(c.text, no_env).values, theirs);
  }
  std::filesystem::remove_all(dir);
}

// Every value the settings editor may write, in the form it writes it, one entry after another:
// the loader and python-dotenv both read each back as it was, whatever stands beside it.
TEST(EnvGrammar, TheEditorsWrittenFormReadsBackInBothReaders) {
  // Chosen for what could upset quoting: quotes alone and in pairs, backslashes before quotes,
  // dollar signs, "#" with and without a space, blanks at either end, no-break spaces, and the
  // empty string.
  const std::vector<std::string> values = {
      "\"true", "true #\"", "a'b", "'", "\"", "''", "'x'", "\"x\"", "a\\b", "\\x", "a\\'b", "a\\\\'b", "\\'",
      "$HOME", "$", "a$b{c}", "a # b", "#x", "x #", "a#b", " lead", "trail ", "\tboth\t", "x\xc2\xa0", "\xc2\xa0x",
      "Modalit\xc3\xa0", "", "=", "a=b=c", "http://u:p@h:1/p;q?k=v#f", "`x`", "{}", "a\\nb",
  };
  // A hand-written entry with a "#" inside double quotes comes first, so the editor's entries are
  // read in the company of a line in another style.
  std::string text = "HAND=\"open and # odd\"\n";
  Values expected = {{"HAND", "open and # odd"}};
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The list may hold only values that ends_unquotable does not flag; a flagged one stops the
    // test before it is quoted.
    ASSERT_FALSE(core::settings_file::ends_unquotable(values[i])) << values[i];
    const std::string key = "K" + std::to_string(i);
    text += key + "=" + core::settings_file::quote_value(values[i]) + "\n";
    expected[key] = values[i];
  }
  // All entries are parsed as one text, so a quote left open by one of them would show up in its
  // neighbours or as a skipped line.
  EXPECT_EQ(parse_env_text(text, no_env).values, expected);
  EXPECT_TRUE(parse_env_text(text, no_env).skipped_lines.empty());
  // The editor's own reader must undo its quoting too, without the loader in between.
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(core::settings_file::unquote_value(core::settings_file::quote_value(values[i])), values[i]) << values[i];

  const auto dir = std::filesystem::temp_directory_path() / ("envquote-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "in.env", std::ios::binary) << text;
  // The child starts with an empty environment except for a made-up HOME, so a reader that
  // expanded the "$HOME" entry would return a visibly different value.
  const std::string cmd = "env -i HOME=/nowhere " + testing::python3() +
                          " -c \"import json,sys; from dotenv import dotenv_values; "
                          "json.dump(dict(dotenv_values(sys.argv[1])), open(sys.argv[2], 'w'))\" " +
                          (dir / "in.env").string() + " " + (dir / "out.json").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(dir / "out.json");
  std::stringstream ss;
  ss << f.rdbuf();
  const boost::json::value read = boost::json::parse(ss.str());
  Values theirs;
  // Nothing is filtered here: each entry was written with "=", so each must come back as a string.
  for (const auto& [k, val] : read.as_object()) theirs[std::string(k)] = std::string(val.as_string());
  EXPECT_EQ(theirs, expected);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vokmar
