/*
 * Checks the case folding and the word-character test against tables exported from Python, code
 * point by code point, and the matcher against a small table of values and texts. The Unicode
 * tests compare within the ranges the fixture lists as assigned and collect mismatches, so that a
 * failure prints a short list instead of stopping at the first one.
 */
#include "vokmar/core/privacy/value_matcher.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/privacy_fixture.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::privacy {
namespace {

using vokmar::testing::privacy_fixture;

// Binary search over inclusive [first, last] pairs, which must be sorted and must not overlap. An
// empty list gives false.
bool in_ranges(const boost::json::array& ranges, char32_t cp) {
  std::size_t lo = 0, hi = ranges.size();
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    const auto& r = ranges[mid].as_array();
    if (cp < static_cast<char32_t>(r[0].as_int64())) {
      hi = mid;
    } else if (cp > static_cast<char32_t>(r[1].as_int64())) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

// Python's re.IGNORECASE equivalence, for every code point: the ones Python maps elsewhere and
// the ones it leaves alone.
TEST(CaselessKey, AgreesWithPythonOnEveryCodePoint) {
  std::map<char32_t, char32_t> expected;
  for (const auto& pair : privacy_fixture().at("caseless_keys").as_array()) {
    const auto& p = pair.as_array();
    expected[static_cast<char32_t>(p[0].as_int64())] = static_cast<char32_t>(p[1].as_int64());
  }
  const auto& assigned = privacy_fixture().at("assigned").as_array();
  std::vector<std::string> wrong;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    auto it = expected.find(cp);
    // The fixture lists just the code points whose key differs from themselves, so an absent one
    // is expected to map to itself.
    char32_t want = it == expected.end() ? cp : it->second;
    // Characters the reference's Unicode version does not know may differ.
    if (caseless_key(cp) != want && in_ranges(assigned, cp) && wrong.size() < 20) {
      wrong.push_back(std::to_string(cp));
    }
  }
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

TEST(WordChar, AgreesWithPythonOnEveryAssignedCodePoint) {
  const auto& words = privacy_fixture().at("word_chars").as_array();
  const auto& assigned = privacy_fixture().at("assigned").as_array();
  std::vector<std::string> wrong;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || !in_ranges(assigned, cp)) continue;
    bool want = in_ranges(words, cp);
    if (is_word_char(cp) != want && wrong.size() < 20) wrong.push_back(std::to_string(cp));
    // Checked apart from is_word_char, whose result differs from is_alnum only for "_".
    if (cp != '_' && text::is_alnum(cp) != want && wrong.size() < 20)
      wrong.push_back("alnum " + std::to_string(cp));
  }
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

TEST(PreparedText, KeysWordFlagsAndOffsets) {
  // The literal is split because a hex escape takes in all hex digits that follow: "\xff1" would
  // be read as one escape.
  PreparedText t(
      "Aé_\xff"
      "1 \xc3");
  // The two bytes of "é" make the offsets jump from 1 to 3, while 0xff and the cut-off lead byte
  // 0xc3 each count as one code point with word flag 0.
  EXPECT_EQ(t.keys, (std::u32string{U'a', U'é', U'_', 0xDCFF, U'1', U' ', 0xDCC3}));
  EXPECT_EQ(t.word, (std::vector<std::uint8_t>{1, 1, 1, 0, 1, 0, 0}));
  EXPECT_EQ(t.offsets, (std::vector<std::size_t>{0, 1, 3, 4, 5, 6, 7, 8}));
}

struct MatcherCase {
  const char* name;
  std::vector<std::string_view> values;
  std::string text;
  std::vector<std::vector<std::uint32_t>> starts;  // per value
};

// In "unicode_case", "ılık" matches "ILIK" because dotless i and "I" both get the key "i".
// "strasse" is found at 12 but not in "Straße": folding maps one code point to one and never
// expands "ß" to "ss".
const MatcherCase kMatcherCases[] = {
    {"nothing", {"abc"}, "xyz", {{}}},
    {"overlapping_and_nested", {"aa", "a", "aaa"}, "aaaa", {{0, 1, 2}, {0, 1, 2, 3}, {0, 1}}},
    {"ignoring_case", {"Rossi"}, "ROSSI rossi RoSsI", {{0, 6, 12}}},
    {"equal_keys_share", {"Mario", "MARIO"}, "mario", {{0}, {0}}},
    {"suffix_of_another", {"acme", "me", "cme s"}, "acme spa", {{0}, {2}, {1}}},
    {"unicode_case", {"ΕΛΛΆΔΑ", "ılık", "strasse"}, "Ελλάδα ILIK STRASSE Straße", {{0}, {7}, {12}}},
    {"empty_value_never", {"", "a"}, "a", {{}, {0}}},
    {"code_point_positions", {"é"}, "èéÉ", {{1, 2}}},
};

class ValueMatcherTable : public ::testing::TestWithParam<MatcherCase> {};

TEST_P(ValueMatcherTable, FindsEveryOccurrence) {
  const auto& c = GetParam();
  ValueMatcher matcher(c.values);
  PreparedText text(c.text);
  auto found = matcher.find(text);
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    auto starts = found.starts(i);
    EXPECT_EQ(std::vector<std::uint32_t>(starts.begin(), starts.end()), c.starts[i]) << "value " << i;
  }
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ValueMatcherTable, ::testing::ValuesIn(kMatcherCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vokmar::core::privacy
