/*
 * Checks both sides of the placeholder syntax: the strings that wrap and custom_token build, and
 * what the shared regex finds in a text. Hand-written cases cover the limits of the shape, and a
 * fixture supplies further texts with the expected match offsets. The last test covers the error
 * types of the privacy layer, which must be catchable through their base but not as one another.
 */
#include "vokmar/core/privacy/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/privacy_fixture.h"
#include "vokmar/core/privacy/errors.h"

namespace vokmar::core::privacy {
namespace {

using vokmar::testing::fixture_string;
using vokmar::testing::privacy_fixture;

// Collects the matches in order of appearance as strings of their own, so they can be compared
// directly with a list and outlive a temporary argument.
std::vector<std::string> placeholders_in(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& m : any_placeholder_re().find_all(text)) out.emplace_back(m.group());
  return out;
}

TEST(PlaceholderCatalog, WrapAndCustomTokens) {
  EXPECT_EQ(wrap("P_FIRST"), "{{P_FIRST}}");
  EXPECT_EQ(wrap("S_TAGLINE"), "{{S_TAGLINE}}");
  EXPECT_EQ(wrap("lower case"), "{{lower case}}");
  EXPECT_EQ(custom_token(1), "{{X1}}");
  EXPECT_EQ(custom_token(2), "{{X2}}");
  EXPECT_EQ(custom_token(10), "{{X10}}");
  EXPECT_EQ(CATALOG_VERSION, "1");
  EXPECT_EQ(BASE_PLACEHOLDERS.front(), "P_FIRST");
  EXPECT_EQ(BASE_PLACEHOLDERS.back(), "S_TAGLINE");
}

struct ShapeCase {
  const char* name;
  std::string text;
  std::vector<std::string> found;
};

// The regex knows only the shape, so unknown names, blanks and line breaks inside the braces also
// match. With 41 characters there is no match, because "}}" must follow after at most 40. In
// "{{{P_LAST}}}" a match cannot begin at the first brace, since the name would then start with a
// brace; it begins at the second and leaves one brace on either side.
const ShapeCase kShapeCases[] = {
    {"base_and_custom", "Ciao {{P_FIRST}}, vedi {{X1}}.", {"{{P_FIRST}}", "{{X1}}"}},
    {"unknown_lower_case_and_spaces", "{{body}} {{ P_FIRST }}", {"{{body}}", "{{ P_FIRST }}"}},
    {"empty_name", "{{}}", {}},
    {"forty_and_forty_one",
     "{{" + std::string(40, 'A') + "}}{{" + std::string(41, 'B') + "}}",
     {"{{" + std::string(40, 'A') + "}}"}},
    {"single_brace_inside", "{{P_{FIRST}} {{a}b}}", {}},
    {"triple_braces_keep_outer", "{{{P_LAST}}}", {"{{P_LAST}}"}},
    {"line_break_inside", "{{riga\nnuova}}", {"{{riga\nnuova}}"}},
};

class PlaceholderShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(PlaceholderShape, FindsExactlyThePlaceholderShapedTexts) {
  EXPECT_EQ(placeholders_in(GetParam().text), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Table, PlaceholderShape, ::testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlaceholderCatalog, EveryFormedPlaceholderHasTheShape) {
  for (std::string_view name : BASE_PLACEHOLDERS) {
    EXPECT_EQ(placeholders_in(wrap(name)), std::vector<std::string>{wrap(name)});
  }
  // "X" and 39 digits make a name of exactly 40 characters, the longest the pattern takes. It is
  // written out by hand because such a number does not fit the index type of custom_token.
  std::string big_index = "{{X" + std::string(39, '9') + "}}";
  EXPECT_EQ(placeholders_in(big_index), std::vector<std::string>{big_index});
  EXPECT_EQ(placeholders_in(custom_token(123456789)), std::vector<std::string>{"{{X123456789}}"});
}

// The fixture lists run in parallel: entry i of "placeholders" belongs to entry i of "texts" and
// holds one array per match, with the start and end offsets first.
TEST(PlaceholderCatalog, MatchesPythonOnTheSharedTexts) {
  const auto& texts = privacy_fixture().at("texts").as_array();
  const auto& expected = privacy_fixture().at("placeholders").as_array();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string text = fixture_string(texts[i]);
    auto matches = any_placeholder_re().find_all(text);
    const auto& want = expected[i].as_array();
    // Must be an ASSERT: it leaves the test on a different count, before the loop below could
    // index past the end of matches.
    ASSERT_EQ(matches.size(), want.size()) << text;
    for (std::size_t k = 0; k < want.size(); ++k) {
      const auto& w = want[k].as_array();
      EXPECT_EQ(matches[k].start(), static_cast<std::size_t>(w[0].as_int64())) << text;
      EXPECT_EQ(matches[k].end(), static_cast<std::size_t>(w[1].as_int64())) << text;
    }
  }
}

TEST(PrivacyErrors, HierarchyAndNames) {
  // The throw copies the error with the static type deduced for the argument, so the derived type
  // is kept. Catching by reference avoids slicing, and the expected strings show that type_name
  // still reports the derived class.
  auto caught_as_privacy = [](auto&& error) {
    try {
      throw error;
    } catch (const PrivacyError& e) {
      return std::string(e.type_name()) + ": " + e.what();
    }
  };
  EXPECT_EQ(caught_as_privacy(RealDataLeakError("a")), "RealDataLeakError: a");
  EXPECT_EQ(caught_as_privacy(TokenLeakError("b")), "TokenLeakError: b");
  EXPECT_EQ(exception_type_name(PrivacyError("c")), "PrivacyError");

  // The inner handler names the sibling type and must be passed over, so the error has to reach
  // the outer one. The flag proves that it arrived there; without it, a throw that never happened
  // would go unnoticed.
  bool token_leak_escaped = false;
  try {
    try {
      throw TokenLeakError("x");
    } catch (const RealDataLeakError&) {
      ADD_FAILURE() << "a token leak is no real-data leak";
    }
  } catch (const TokenLeakError&) {
    token_leak_escaped = true;
  }
  EXPECT_TRUE(token_leak_escaped);
  bool real_leak_escaped = false;
  try {
    try {
      throw RealDataLeakError("x");
    } catch (const TokenLeakError&) {
      ADD_FAILURE() << "a real-data leak is no token leak";
    }
  } catch (const RealDataLeakError&) {
    real_leak_escaped = true;
  }
  EXPECT_TRUE(real_leak_escaped);
}

}  // namespace
}  // namespace vokmar::core::privacy
