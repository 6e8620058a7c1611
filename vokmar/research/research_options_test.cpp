/*
 * Checks how the operator's choices fall back to the settings, what each time window yields, and
 * how the cache key treats names, companies and emails. The resolve cases pass their settings
 * through environment variables, which are process-wide, so the cached settings are dropped both
 * before and after each case. The key cases compare computed keys with a fixture file and with
 * each other.
 */
#include "vokmar/research/research_options.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "vokmar/config/settings.h"
#include "vokmar/research/cache_key.h"

namespace vokmar::research {
namespace {

// Sets the research settings through the environment for one test.
class SettingsEnv {
 public:
  SettingsEnv(const char* window, const char* cross) {
    set("RESEARCH_TIME_WINDOW", window);
    set("RESEARCH_CROSS_VALIDATE", cross);
    // Settings read earlier stay cached, and would hide the variables just set.
    clear_settings_cache();
  }
  ~SettingsEnv() {
    ::unsetenv("RESEARCH_TIME_WINDOW");
    ::unsetenv("RESEARCH_CROSS_VALIDATE");
    clear_settings_cache();
  }

 private:
  static void set(const char* name, const char* value) {
    // Null removes the variable, so a value from the outer environment cannot leak into a case
    // that wants the default.
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
};

struct ResolveCase {
  std::string name;
  const char* setting_window;
  const char* setting_cross;
  std::optional<bool> cross;
  std::optional<std::string> window;
  ResearchOptions expected;
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, FallsBackToTheSettings) {
  const ResolveCase& c = GetParam();
  SettingsEnv env(c.setting_window, c.setting_cross);
  // The view points into the case's own string, which outlives the call.
  std::optional<std::string_view> window;
  if (c.window) window = *c.window;
  EXPECT_EQ(ResearchOptions::resolve(c.cross, window), c.expected);
}

// In UnknownWindow, "3m" is not a known key, so the setting "5y" stands. In BadSettingGives6m the
// setting itself is unknown, so "6m" is used, and the unset flag gives true.
INSTANTIATE_TEST_SUITE_P(
    Research, Resolve,
    ::testing::Values(ResolveCase{"NothingChosen", "12m", "false", std::nullopt, std::nullopt, {false, "12m"}},
                      ResolveCase{"ChoicesWin", "5y", "true", false, "12m", {false, "12m"}},
                      ResolveCase{"UnknownWindow", "5y", "true", std::nullopt, "3m", {true, "5y"}},
                      ResolveCase{"KeysAreCaseSensitive", "none", "true", true, "6M", {true, "none"}},
                      ResolveCase{"EmptyWindow", "12m", "true", std::nullopt, "", {true, "12m"}},
                      ResolveCase{"BadSettingGives6m", "forever", nullptr, std::nullopt, std::nullopt, {true, "6m"}}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return info.param.name; });

TEST(ResearchOptions, DerivedValues) {
  struct Row {
    std::string window;
    std::optional<std::string> tbs;
    std::string label;
  };
  // The last row skips resolve(), so an unknown window reaches the derived values and must give
  // those of "6m".
  for (const Row& r : {Row{"6m", "qdr:m6", "ultimi 6 mesi"}, Row{"12m", "qdr:m12", "ultimi 12 mesi"},
                       Row{"5y", "qdr:y5", "ultimi 5 anni"}, Row{"none", std::nullopt, "nessun limite temporale"},
                       Row{"built-directly", "qdr:m6", "ultimi 6 mesi"}}) {
    const ResearchOptions o{true, r.window};
    EXPECT_EQ(o.tbs(), r.tbs) << r.window;
    EXPECT_EQ(o.window_label(), r.label) << r.window;
    EXPECT_EQ(o.view().tbs, r.tbs);
    EXPECT_TRUE(o.view().cross_validate);
  }
}

TEST(ResearchCacheKey, MatchesTheReferenceKeys) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/research_cache/cache_keys.json", std::ios::binary);
  ASSERT_TRUE(in) << "missing fixture";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto cases = boost::json::parse(text).as_array();
  // An empty fixture would let the loop pass without comparing anything.
  ASSERT_GE(cases.size(), 9u);
  for (const auto& c : cases) {
    const auto& o = c.as_object();
    EXPECT_EQ(cache_key(o.at("company_name").as_string(), o.at("full_name").as_string(), o.at("email").as_string()),
              std::string(o.at("key").as_string()))
        << o.at("company_name").as_string();
  }
}

TEST(ResearchCacheKey, SamePersonAndCompanyShareAKeyDifferentPeopleDoNot) {
  // With a company present the differing emails don't matter; without one, "privato" included, the
  // trimmed and lowercased email tells people apart.
  EXPECT_EQ(cache_key("Acme", "Mario Rossi", "a@acme.it"), cache_key(" ACME ", "mario rossi ", "b@acme.it"));
  EXPECT_EQ(cache_key("privato", "Mario Rossi", "m@gmail.com"), cache_key("", "Mario Rossi", "M@gmail.com "));
  EXPECT_NE(cache_key("", "Mario Rossi", "m@gmail.com"), cache_key("", "Mario Rossi", "other@gmail.com"));
  const std::string key = cache_key("Acme", "Mario", "");
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace vokmar::research
