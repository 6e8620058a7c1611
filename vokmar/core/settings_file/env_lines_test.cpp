#include "vokmar/core/settings_file/env_lines.h"

#include <gtest/gtest.h>

namespace vokmar::core::settings_file {
namespace {

struct MergeCase {
  const char* name;
  std::optional<std::string> before;
  Updates updates;
  std::string after;
};

TEST(SettingsFileMerge, KeepsOtherLinesAndReplacesEntriesInPlace) {
  const MergeCase cases[] = {
      {"no file", std::nullopt, {{"B", "2"}, {"A", "1"}}, "B=2\nA=1\n"},
      {"empty file", std::string(), {{"A", "1"}}, "A=1\n"},
      {"key twice", "A=1\nX=9\nA=2\n", {{"A", "3"}}, "A=3\nX=9\nA=3\n"},
      {"old entry behind a comment", "# A=old\n", {{"A", "new"}}, "# A=old\nA=new\n"},
      {"indented entry with spaces", "  A  =  old  \nB=1\n", {{"A", "x"}}, "A=x\nB=1\n"},
      {"value with =", "", {{"A", "a=b=c"}}, "A=a=b=c\n"},
      {"empty value", "A=1\n", {{"A", ""}}, "A=\n"},
      {"CR line ends, no final break", "# c\r\rA=1\rB=2", {{"B", "3"}}, "# c\n\nA=1\nB=3\n"},
      {"CRLF and other text", "text line\r\nA=1\r\n", {{"C", "1"}}, "text line\nA=1\nC=1\n"},
      {"case differs", "llm_provider_url=x\n", {{"LLM_PROVIDER_URL", "y"}}, "llm_provider_url=x\nLLM_PROVIDER_URL=y\n"},
      {"blank lines kept", "\n\nA=1\n\n", {{"A", "2"}}, "\n\nA=2\n\n"},
      {"appended in order", "Z=0\n", {{"Y", "1"}, {"Z", "2"}, {"X", "3"}}, "Z=2\nY=1\nX=3\n"},
      {"white space of other lines kept", "  \t# c \n  B = 1 \n", {{"A", "1"}}, "  \t# c \n  B = 1 \nA=1\n"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string_view> before =
        c.before ? std::optional<std::string_view>(*c.before) : std::nullopt;
    EXPECT_EQ(merge(before, c.updates), c.after);
  }
}

TEST(SettingsFileRead, LastEntryWinsAndOnlyEntriesCount) {
  const auto entries = read_entries("# A=0\nA = 1\nplain text\n  A=  2 = 3  \n\x0b" "B=x\xe2\x80\xa8" "C=y\n=v\n");
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{"A", "2 = 3"}, {"B", "x"}, {"C", "y"}, {"", "v"}}));
}

TEST(SettingsFileValues, EveryLineBoundaryIsFound) {
  const char* boundaries[] = {"\n", "\r", "\r\n", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\xc2\x85",
                              "\xe2\x80\xa8", "\xe2\x80\xa9"};
  for (const char* b : boundaries) {
    SCOPED_TRACE(testing::PrintToString(std::string(b)));
    EXPECT_TRUE(has_line_boundary(std::string("a") + b + "b"));
  }
  for (const char* plain : {"", "a b\tc", "\x1f", "\xc2\xa0", "\xe2\x80\xa7", "\xe2\x80\xa2"})
    EXPECT_FALSE(has_line_boundary(plain)) << plain;
}

TEST(SettingsFileValues, QuotedOnlyWhenAReaderWouldChangeTheValue) {
  const std::pair<const char*, const char*> written[] = {
      {"true", "true"},           {"", ""},                     {"a=b", "a=b"},       {"http://h:1/p?q", "http://h:1/p?q"},
      {"\"true", "'\"true'"},     {"true #\"", "'true #\"'"},   {"a'b", R"('a\'b')"}, {R"(a\b)", R"('a\\b')"},
      {"$x", "'$x'"},             {"a#b", "'a#b'"},             {" a", "' a'"},       {"a\t", "'a\t'"},
      {"x\xc2\xa0", "'x\xc2\xa0'"}, {R"(\'x)", R"('\\\'x')"},
  };
  for (const auto& [value, text] : written) {
    EXPECT_EQ(quote_value(value), text) << value;
    EXPECT_EQ(unquote_value(text), value) << text;
  }
  // Texts that are not that form stand for themselves.
  for (const char* text : {"'", "'a", "a'", R"('a'b')", R"('a\')", R"('a\x')", "\"a\""})
    EXPECT_EQ(unquote_value(text), text) << text;
  EXPECT_TRUE(ends_unquotable(R"(a\)"));
  EXPECT_FALSE(ends_unquotable(R"(\a)"));
  EXPECT_FALSE(ends_unquotable(""));
}

TEST(SettingsFileMask, CountsCodePoints) {
  const std::string twelve = "••••••••••••";
  EXPECT_EQ(mask(""), "");
  EXPECT_EQ(mask("x"), twelve);
  EXPECT_EQ(mask("12345678"), twelve);
  EXPECT_EQ(mask("èèèèèèèè"), twelve);
  EXPECT_EQ(mask("sk-or-v1-0123456789abcdef0123456789abcdef"), "sk-o" + twelve);
  EXPECT_EQ(mask("àèìòùxyzw"), "àèìò" + twelve);
}

}  // namespace
}  // namespace vokmar::core::settings_file
