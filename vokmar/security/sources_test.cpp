/*
 * Runs install_configured_key against settings taken from the ENCRYPTION_KEY variable and checks
 * the result, the single logged event and the provider's state. The fixture gives the process its
 * own data root and clears the settings cache whenever the variable changes. A second test starts
 * with a key already installed.
 */
#include "vokmar/security/sources.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/log_capture.h"
#include "vokmar/config/paths.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/security/key_provider.h"

namespace vokmar::security {
namespace {

class ConfiguredKey : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    root_ = std::filesystem::temp_directory_path() / ("vokmar_sources_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
    paths::override_data_root_for_testing(root_);
    get_key_provider().clear();
  }
  void TearDown() override {
    ::unsetenv("ENCRYPTION_KEY");
    clear_settings_cache();
    get_key_provider().clear();
    std::filesystem::remove_all(root_);
  }
  static void set_key(const std::string& text) {
    ::setenv("ENCRYPTION_KEY", text.c_str(), 1);
    // Settings are cached, so without this the next read could still return the previous case's
    // key.
    clear_settings_cache();
  }
  std::filesystem::path root_;
};

TEST_F(ConfiguredKey, OutcomesAndEvents) {
  std::string raw;
  // The bytes are chosen so that the two base64 alphabets differ. The first three are 00 FC 7E,
  // whose last six bits are 111110, or 62: - in the URL-safe alphabet and + in the standard one.
  for (int i = 0; i < 32; ++i) raw += static_cast<char>(i % 2 ? 0xFB + i % 3 : 0x3F * i);
  const std::string key = core::crypto::base64::encode_urlsafe(raw);
  // 32 bytes fill ten groups of three with two left over, giving 44 characters ending in one =.
  // Cutting the text to 43 below removes exactly that padding.
  ASSERT_EQ(key.size(), 44u);
  ASSERT_NE(key.find_first_of("-_"), std::string::npos);
  std::string standard = core::crypto::base64::encode(raw);

  struct Case {
    const char* name;
    std::string setting;
    bool installed;
    const char* event;
    const char* level;
  };
  // Separates text that does not decode from text that decodes to a wrong size, as each has its
  // own event. Spaces alone belong to the second kind, since they decode to nothing.
  const Case cases[] = {
      {"empty", "", false, "security.bootstrap.no_bundled_key", "info"},
      {"valid", key, true, "security.bootstrap.bundled_key_installed", "info"},
      {"no padding", key.substr(0, 43), false, "security.bootstrap.invalid_bundled_key", "warning"},
      {"spaces around", "  " + key + "  ", true, "security.bootstrap.bundled_key_installed", "info"},
      {"line break at end", key + "\n", true, "security.bootstrap.bundled_key_installed", "info"},
      {"standard alphabet", standard, true, "security.bootstrap.bundled_key_installed", "info"},
      {"16 bytes", core::crypto::base64::encode_urlsafe(std::string(16, 'k')), false,
       "security.bootstrap.invalid_bundled_key_len", "warning"},
      {"64 bytes", core::crypto::base64::encode_urlsafe(std::string(64, 'k')), false,
       "security.bootstrap.invalid_bundled_key_len", "warning"},
      {"only spaces", "    ", false, "security.bootstrap.invalid_bundled_key_len", "warning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A key left by an earlier valid case would make the is_unlocked check fail for a refused one.
    get_key_provider().clear();
    set_key(c.setting);
    testing::LogCapture logs;
    EXPECT_EQ(install_configured_key(), c.installed);
    auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name(), c.event);
    EXPECT_EQ(events[0].level, c.level);
    // Searching for the first 12 characters also catches a shortened key in the log, in either
    // alphabet.
    EXPECT_EQ(events[0].all_text().find(key.substr(0, 12)), std::string::npos) << "key text logged";
    EXPECT_EQ(events[0].all_text().find(standard.substr(0, 12)), std::string::npos) << "key text logged";
    if (c.installed) {
      EXPECT_EQ(events[0].text("key_id"), "legacy-bundled");
      EXPECT_EQ(get_key_provider().active()->dek(), raw);
      EXPECT_EQ(get_key_provider().active_key_id(), "legacy-bundled");
      EXPECT_EQ(get_key_provider().active_key_version(), 0);
    } else {
      EXPECT_FALSE(events[0].has("key_id"));
      EXPECT_FALSE(get_key_provider().is_unlocked());
    }
  }
}

// A refused setting must not clear or replace the key already in use.
TEST_F(ConfiguredKey, InvalidSettingLeavesAnInstalledKeyInPlace) {
  get_key_provider().install(std::string(32, 'p'), "dek-acct-v4", 4);
  set_key("not-a-key");
  EXPECT_FALSE(install_configured_key());
  EXPECT_EQ(get_key_provider().active_key_id(), "dek-acct-v4");
}

}  // namespace
}  // namespace vokmar::security
