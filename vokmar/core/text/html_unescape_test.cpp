/*
 * Pins the decoding rules of unescape with small inputs, then checks the hashed look-up in
 * named_reference against a plain scan of the same table. The scan is slow but simple, so a
 * disagreement points to the hash index.
 */
#include "vokmar/core/text/html_unescape.h"

#include <gtest/gtest.h>

namespace vokmar::core::text::html {
namespace {

struct UnescapeCase {
  const char* label;
  std::string in;
  std::string out;
};

class UnescapeTest : public ::testing::TestWithParam<UnescapeCase> {};

// For "&notit;" the whole name is unknown, so shorter prefixes are tried until "not" matches, and
// "it;" is copied after its value. For "&amp;lt;" scanning resumes behind the first ";", so the
// "&" just written is never read again.
TEST_P(UnescapeTest, Decodes) { EXPECT_EQ(unescape(GetParam().in), GetParam().out); }

// The full table is held against Python in the HTML-to-text fixture; these pin the rules.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnescapeTest,
    ::testing::Values(
        UnescapeCase{"no_reference", "a b", "a b"}, UnescapeCase{"named", "&lt;&gt;&amp;&quot;", "<>&\""},
        UnescapeCase{"legacy_without_semicolon", "&eacute&copy", "\xC3\xA9\xC2\xA9"},
        UnescapeCase{"longest_prefix", "&amplifier &notin &notit;", "&lifier \xC2\xACin \xC2\xACit;"},
        UnescapeCase{"semicolon_required", "&hellip &hellip;", "&hellip \xE2\x80\xA6"},
        UnescapeCase{"two_code_points", "&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},
        UnescapeCase{"unknown_kept", "&zzz; & &; &#; &#x;", "&zzz; & &; &#; &#x;"},
        UnescapeCase{"nbsp", "a&nbsp;b",
                     "a\xC2\xA0"
                     "b"},
        UnescapeCase{"decimal_and_hex", "&#65;&#x42;&#X43&#0068", "ABCD"},
        UnescapeCase{"zero", "&#0;", "\xEF\xBF\xBD"},
        UnescapeCase{"c1_as_windows_1252", "&#x80;&#150;&#x81;", "\xE2\x82\xAC\xE2\x80\x93\xC2\x81"},
        UnescapeCase{"surrogate", "&#xD800;&#57343;", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        UnescapeCase{"beyond_unicode", "&#x110000;&#99999999999999999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        UnescapeCase{"dropped_code_points", "a&#1;&#x7F;&#xFFFF;&#x10FFFE;b", "ab"},
        UnescapeCase{"carriage_return", "&#13;", "\r"},
        UnescapeCase{"name_stops_at_32_code_points", "&" + std::string(40, 'a'), "&" + std::string(40, 'a')},
        UnescapeCase{"name_with_non_ascii", "&amp\xC3\xA8;", "&\xC3\xA8;"},
        UnescapeCase{"nested_not_decoded_twice", "&amp;lt;", "&lt;"}),
    [](const ::testing::TestParamInfo<UnescapeCase>& info) { return std::string(info.param.label); });

TEST(HtmlUnescapeTest, TableIsTheStandardsAndSorted) {
  // The count and the strict order below together rule out lost and duplicate names.
  EXPECT_EQ(kNamedReferenceCount, 2231u);
  for (std::size_t k = 1; k < kNamedReferenceCount; ++k)
    ASSERT_LT(std::string_view(kNamedReferences[k - 1].name), std::string_view(kNamedReferences[k].name));
  EXPECT_STREQ(named_reference("amp;"), "&");
  EXPECT_EQ(named_reference("hellip"), nullptr);
  // Every name finds its own value; a name cut short or grown by one character finds what a
  // search of the table finds.
  const auto search = [](std::string_view name) -> const char* {
    for (std::size_t k = 0; k < kNamedReferenceCount; ++k)
      if (name == kNamedReferences[k].name) return kNamedReferences[k].value;
    return nullptr;
  };
  for (std::size_t k = 0; k < kNamedReferenceCount; ++k) {
    const std::string name = kNamedReferences[k].name;
    // ASSERT_EQ on two const char* compares addresses, not text.
    ASSERT_EQ(named_reference(name), kNamedReferences[k].value) << name;
    // For "amp" these are "am", "amp;" and "ampx": only the second is a name, so both hits and
    // misses among close spellings are tried.
    for (const std::string& near : {name.substr(0, name.size() - 1), name + ";", name + "x"})
      ASSERT_EQ(named_reference(near), search(near)) << near;
  }
  EXPECT_EQ(named_reference(""), nullptr);
}

// The value stops growing at the seventh nine, 9,999,999, already above 0x10FFFF; later digits are
// consumed without arithmetic, so nothing overflows and "x" follows directly.
TEST(HtmlUnescapeTest, ThousandsOfDigitsAreOneReplacement) {
  // Python refuses integers this long (a ValueError); here it is one number beyond Unicode.
  EXPECT_EQ(unescape("&#" + std::string(5000, '9') + ";x"), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace vokmar::core::text::html
