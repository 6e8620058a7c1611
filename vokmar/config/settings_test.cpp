#include "vokmar/config/settings.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "tests/support/dev_build.h"

namespace vokmar {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("vokmar-config-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return path_ / name;
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::vector<std::string> field_names() {
  std::vector<std::string> names;
  boost::mp11::mp_for_each<boost::describe::describe_members<Settings, boost::describe::mod_public>>(
      [&](auto m) { names.emplace_back(m.name); });
  return names;
}

TEST(Settings, FiftyFieldsInDeclarationOrder) {
  auto names = field_names();
  ASSERT_EQ(names.size(), 50u);
  EXPECT_EQ(names.front(), "llm_provider_url");
  EXPECT_EQ(names[5], "llm_reasoning_effort_generation");
  EXPECT_EQ(names[27], "database_url");
  EXPECT_EQ(names.back(), "static_dir");
}

TEST(Settings, NoSourceGivesBuiltInDefaults) {
  Settings s = load_settings({}, {});
  EXPECT_EQ(s.database_url, "sqlite:///./data/vokmar.db");
  EXPECT_EQ(s.send_daily_cap, 150);
  EXPECT_EQ(s.llm_reasoning_effort_generation, std::optional<std::string>("high"));
  EXPECT_DOUBLE_EQ(s.scout_fetch_delay_seconds, 1.0);
  EXPECT_TRUE(s.brand_footer_enabled);
  EXPECT_EQ(s.cors_origins.size(), 3u);
  for (const std::string* credential : {&s.llm_provider_api_key, &s.serper_api_key, &s.gmail_client_id,
                                        &s.gmail_client_secret, &s.smtp_password, &s.encryption_key})
    EXPECT_EQ(*credential, "");
}

TEST(Settings, PrecedenceDefaultsFileEnvFileEnvironment) {
  TempDir d;
  auto defaults = d.write(".env.defaults", "SEND_DAILY_CAP=100\nSMTP_USER=shipped\n");
  auto env_file = d.write(".env", "send_daily_cap=120\nSMTP_USER=\nNO_SUCH_SETTING=1\n");
  EXPECT_EQ(load_settings({defaults, env_file}, {{"SEND_DAILY_CAP", "80"}}).send_daily_cap, 80);
  Settings s = load_settings({defaults, env_file}, {});
  EXPECT_EQ(s.send_daily_cap, 120);  // lower-case key in .env applies
  EXPECT_EQ(s.smtp_user, "");        // an empty value overrides weaker sources
  EXPECT_EQ(load_settings({defaults}, {}).smtp_user, "shipped");
  EXPECT_EQ(load_settings({d.path() / "missing.env"}, {}).send_daily_cap, 150);
  EXPECT_EQ(load_settings({}, {{"smtp_host", "mail.example"}}).smtp_host, "mail.example");
}

TEST(Settings, ExpansionAndCommentsReachFields) {
  TempDir d;
  auto f = d.write(".env", "A=x\nLLM_MODEL_RESEARCH=${A}-y\nLLM_MODEL_GENERATION=model-a # chosen by hand\n");
  Settings s = load_settings({f}, {});
  EXPECT_EQ(s.llm_model_research, "x-y");
  EXPECT_EQ(s.llm_model_generation, "model-a");
}

struct ConversionCase {
  const char* name;
  const char* key;
  const char* value;
  bool ok;
};

const ConversionCase CONVERSIONS[] = {
    {"effort_medium", "LLM_REASONING_EFFORT_GENERATION", "medium", true},
    {"effort_empty", "LLM_REASONING_EFFORT_GENERATION", "", false},
    {"effort_other", "LLM_REASONING_EFFORT_GENERATION", "extreme", false},
    {"real_half", "SCOUT_FETCH_DELAY_SECONDS", "0.5", true},
    {"real_text", "SCOUT_FETCH_DELAY_SECONDS", "slow", false},
    {"int_text", "SCOUT_MAX_COMPANIES", "abc", false},
    {"int_empty", "SMTP_PORT", "", false},
    {"int_real", "SMTP_PORT", "25.5", false},
    {"int_padded", "SMTP_PORT", " 25 ", true},
    {"bool_yes", "BRAND_FOOTER_ENABLED", "Yes", true},
    {"bool_other", "BRAND_FOOTER_ENABLED", "maybe", false},
    {"list_one", "CORS_ORIGINS", "[\"http://a.example\"]", true},
    {"list_bare_address", "CORS_ORIGINS", "http://a.example", false},
    {"list_of_numbers", "CORS_ORIGINS", "[1]", false},
    {"text_anything", "SEND_TIMEZONE", "", true},
};

class SettingsConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(SettingsConversion, ConvertsOrNamesTheField) {
  const auto& c = GetParam();
  Env env{{c.key, c.value}};
  if (c.ok) {
    EXPECT_NO_THROW(load_settings({}, env));
    return;
  }
  try {
    load_settings({}, env);
    FAIL() << "expected a conversion error";
  } catch (const SettingsError& e) {
    std::string field = c.key;
    for (auto& ch : field) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(std::string(e.what()).find(field), std::string::npos) << e.what();
    EXPECT_STREQ(e.type_name(), "SettingsError");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsConversion, ::testing::ValuesIn(CONVERSIONS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, ConvertedValues) {
  Settings s = load_settings({}, {{"LLM_REASONING_EFFORT_GENERATION", "medium"},
                                  {"SCOUT_FETCH_DELAY_SECONDS", "0.5"},
                                  {"CORS_ORIGINS", "[\"http://a.example\"]"}});
  EXPECT_EQ(s.llm_reasoning_effort_generation, std::optional<std::string>("medium"));
  EXPECT_DOUBLE_EQ(s.scout_fetch_delay_seconds, 0.5);
  EXPECT_EQ(s.cors_origins, std::vector<std::string>{"http://a.example"});
}

TEST(Settings, PackagedRewritesOnlyUntouchedDefaults) {
  TempDir d;
  PackagedLocations where{[&] { return d.path() / "vokmar.db"; }, [&] { return d.path() / "input"; },
                          [&] { return d.path() / "cache"; }, [&] { return d.path() / "frontend_dist"; }};
  struct Case {
    Env env;
    std::string database_url;
    std::string static_dir;
  };
  const std::string rewritten_db = "sqlite:///" + (d.path() / "vokmar.db").string();
  const Case cases[] = {
      {{}, rewritten_db, (d.path() / "frontend_dist").string()},
      {{{"DATABASE_URL", "sqlite:///./data/vokmar.db"}, {"STATIC_DIR", ""}},
       rewritten_db,
       (d.path() / "frontend_dist").string()},
      {{{"DATABASE_URL", "sqlite:///./other.db"}, {"STATIC_DIR", "/srv/ui"}},
       "sqlite:///./other.db",
       "/srv/ui"},
  };
  for (const auto& c : cases) {
    Settings s = load_settings({}, c.env);
    apply_packaged_rewrites(s, where);
    EXPECT_EQ(s.database_url, c.database_url);
    EXPECT_EQ(s.database_url.rfind("sqlite:////", 0) == 0, c.database_url == rewritten_db);
    EXPECT_EQ(s.static_dir, c.static_dir);
    EXPECT_EQ(s.input_dir == (d.path() / "input").string(), true);
  }
  Settings relative = load_settings({}, {{"CACHE_DIR", "./data/cache2"}});
  apply_packaged_rewrites(relative, where);
  EXPECT_EQ(relative.cache_dir, "./data/cache2");
}

// From a source checkout the files are read from the working directory.
TEST(Settings, CacheFailsWithoutCachingAndReloadsAfterClear) {
  TempDir d;
  auto old_cwd = fs::current_path();
  fs::current_path(d.path());
  d.write(".env", "SMTP_PORT=\n");
  clear_settings_cache();
  EXPECT_THROW(get_settings(), SettingsError);
  EXPECT_THROW(get_settings(), SettingsError);  // nothing was cached
  d.write(".env", "SEND_DAILY_CAP=7\n");
  const Settings& first = get_settings();
  EXPECT_EQ(first.send_daily_cap, 7);
  EXPECT_EQ(&get_settings(), &first);  // cached
  d.write(".env", "SEND_DAILY_CAP=9\n");
  EXPECT_EQ(get_settings().send_daily_cap, 7);  // not re-read until cleared
  clear_settings_cache();
  EXPECT_EQ(get_settings().send_daily_cap, 9);
  EXPECT_EQ(first.send_daily_cap, 7);  // a record handed out keeps its values
  clear_settings_cache();
  fs::current_path(old_cwd);
}

TEST(DevBuild, ResolvedFromFlavourOrEnvironment) {
  struct Case {
    bool frozen;
    const char* flavour;
    const char* env;
    bool expected;
  };
  const Case cases[] = {
      {true, "consumer", "1", false}, {true, " Dev ", nullptr, true}, {true, "", "1", false},
      {true, "dev", "0", true},       {false, "dev", nullptr, false}, {false, "consumer", "1", true},
      {false, "", "true", false},     {false, "", "01", false},       {false, "", "1 ", false},
      {false, "", " 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flavour) + "/" + (c.env ? c.env : "unset"));
    EXPECT_EQ(resolve_dev_build(c.frozen, c.flavour, c.env), c.expected);
  }
}

TEST(DevBuild, FixedForTheProcess) {
  const char* was = std::getenv("VOKMAR_DEV_BUILD");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  bool first = is_dev_build();
  ::setenv("VOKMAR_DEV_BUILD", first ? "0" : "1", 1);
  clear_settings_cache();
  EXPECT_EQ(is_dev_build(), first);
  if (saved)
    ::setenv("VOKMAR_DEV_BUILD", saved->c_str(), 1);
  else
    ::unsetenv("VOKMAR_DEV_BUILD");
  // A test's forced switch holds while its guard lives; the process's own answer comes back after.
  {
    testing::ScopedDevBuild forced(!first);
    EXPECT_EQ(is_dev_build(), !first);
    {
      testing::ScopedDevBuild inner(first);
      EXPECT_EQ(is_dev_build(), first);
    }
    EXPECT_EQ(is_dev_build(), !first);
  }
  EXPECT_EQ(is_dev_build(), first);
}

}  // namespace
}  // namespace vokmar

namespace vokmar {
namespace {

TEST(CheckSettingValue, RefusesWhatTheLoaderWouldRefuse) {
  const struct {
    const char* key;
    const char* value;
    bool accepted;
  } cases[] = {
      {"PIPELINE_CONCURRENCY", "abc", false}, {"PIPELINE_CONCURRENCY", "1.5", false},
      {"PIPELINE_CONCURRENCY", "7", true},    {"PIPELINE_CONCURRENCY", "-2", true},
      {"PIPELINE_CONCURRENCY", "", false},    {"BRAND_FOOTER_ENABLED", "si", false},
      {"BRAND_FOOTER_ENABLED", "maybe", false}, {"BRAND_FOOTER_ENABLED", "False", true},
      {"BRAND_FOOTER_ENABLED", "on", true},   {"LLM_MODEL_GENERATION", "anything at all", true},
      {"NOT_A_FIELD", "abc", true},           {"PIPELINE_CONCURRENCY", "99999999999999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    if (c.accepted)
      EXPECT_NO_THROW(check_setting_value(c.key, c.value));
    else
      EXPECT_THROW(check_setting_value(c.key, c.value), SettingsError);
  }
}

}  // namespace
}  // namespace vokmar
