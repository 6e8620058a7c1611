/*
 * Holds the language tables to each other: supported codes against names, and country domains
 * against supported codes. Sizes are checked through sets, so a repeated key shows as a smaller
 * count. The cases also pin that table lookups are exact, while the direction helpers normalize
 * their input first.
 */
#include "vokmar/core/language/languages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vokmar::core::language {
namespace {

TEST(LanguageTable, SupportedSetIsTheKeySetOfTheNames) {
  std::set<std::string_view> names, supported(SUPPORTED_LANGS.begin(), SUPPORTED_LANGS.end());
  for (const auto& e : LANG_NAMES) names.insert(e.code);
  // The array has 49 entries, so a duplicate code would leave fewer distinct names here.
  EXPECT_EQ(names.size(), 49u);
  EXPECT_EQ(supported, names);
  for (const auto& code : SUPPORTED_LANGS) {
    EXPECT_TRUE(is_supported(code)) << code;
    EXPECT_TRUE(code == "fil" || code.size() == 2) << code;
  }
  EXPECT_FALSE(is_supported("EN"));
  EXPECT_FALSE(is_supported(" en"));
  EXPECT_FALSE(is_supported("tl"));
  EXPECT_EQ(LANG_NAMES.front().code, "en");
  EXPECT_EQ(LANG_NAMES.back().code, "fil");
  EXPECT_EQ(lang_name("it"), "italiano");
  // The expected names are spelled as UTF-8 bytes and the table's as universal character names;
  // they match only when narrow strings are encoded as UTF-8.
  EXPECT_EQ(lang_name("vi"), "ti\xe1\xba\xbfng Vi\xe1\xbb\x87t");
  EXPECT_EQ(lang_name("ar"), "\xd8\xa7\xd9\x84\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\xd8\xa9");
  EXPECT_EQ(lang_name("xx"), std::nullopt);
}

TEST(LanguageTable, CountryDomainsPointToSupportedLanguages) {
  std::set<std::string_view> tlds, langs;
  for (const auto& e : TLD_TO_LANG) {
    tlds.insert(e.tld);
    langs.insert(e.lang);
    EXPECT_TRUE(is_supported(e.lang)) << e.tld;
  }
  EXPECT_EQ(tlds.size(), 51u);
  // Supported languages that no domain in the table may give; "ca", for one, is Canada's domain
  // and no sign of Catalan.
  for (const char* without_domain : {"ca", "eu", "gl", "ar", "ta"})
    EXPECT_EQ(langs.count(without_domain), 0u);
  struct Case {
    const char* tld;
    std::optional<std::string_view> lang;
  } cases[] = {{"uk", "en"},  {"ua", "uk"},          {"in", "hi"},         {"ie", "ga"},        {"za", "af"},
               {"ph", "fil"}, {"at", "de"},          {"br", "pt"},         {"hk", "zh"},        {"tz", "sw"},
               {"nz", "en"},  {"com", std::nullopt}, {"us", std::nullopt}, {"IT", std::nullopt}};
  // "IT" finds nothing because the lookup does not fold case, "us" because it has no entry.
  for (const auto& c : cases) EXPECT_EQ(tld_language(c.tld), c.lang) << c.tld;
}

// The whole primary code must match: "he-IL-x" is cut at its first dash to "he", but "ar_EG" stays
// "ar_eg", and "arab" and "ara" do not match by prefix.
TEST(LanguageTable, TextDirection) {
  struct Case {
    const char* lang;
    bool rtl;
  } cases[] = {{"ar", true},     {"ar-EG", true}, {"AR", true},     {"AR-eg", true}, {" he ", true},
               {"\tfa\n", true}, {"ur", true},    {"ar_EG", false}, {"", false},     {"en", false},
               {"arab", false},  {"ara", false},  {"-ar", false},   {"it", false},   {"he-IL-x", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_rtl(c.lang), c.rtl) << '"' << c.lang << '"';
    EXPECT_EQ(html_dir(c.lang), c.rtl ? "rtl" : "ltr") << '"' << c.lang << '"';
  }
}

}  // namespace
}  // namespace vokmar::core::language
