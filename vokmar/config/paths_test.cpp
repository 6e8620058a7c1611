#include "vokmar/config/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "vokmar/config/platform_dirs.h"
#include "vokmar/core/errors.h"

namespace vokmar::paths {

namespace fs = std::filesystem;
namespace {

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vokmar-paths-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    override_data_root_for_testing(root_ / "data");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST(PlatformDirs, PerOperatingSystem) {
  struct Case {
    PlatformOs os;
    const char* xdg;
    const char* appdata;
    const char* expected;
  };
  const Case cases[] = {
      {PlatformOs::macos, "/tmp/x", "", "/home/u/Library/Application Support/Vokmar"},
      {PlatformOs::linux, "/tmp/x", "", "/tmp/x/vokmar"},
      {PlatformOs::linux, "", "", "/home/u/.local/share/vokmar"},
      {PlatformOs::windows, "", "C:/Users/u/AppData/Roaming", "C:/Users/u/AppData/Roaming/Vokmar"},
      {PlatformOs::windows, "", "", "/home/u/AppData/Roaming/Vokmar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(platform_user_data_dir(c.os, c.xdg, c.appdata, "/home/u"), fs::path(c.expected));
  }
}

TEST(AccountId, Rule) {
  for (const char* bad : {"", "..", "a/b", "a.b", "a b", "caf\xc3\xa9", "abc\n", "a\\b", "."})
    EXPECT_FALSE(is_safe_account_id(bad)) << bad;
  for (const char* good : {"acct_01-A", "x", "A-_9"}) EXPECT_TRUE(is_safe_account_id(good)) << good;
}

TEST(AccountId, ErrorQuotesTheRejectedValue) {
  try {
    safe_account_id("../x");
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "account_id non valido per path: '../x'");
  }
  try {
    safe_account_id("");
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "account_id non valido per path: ''");
  }
}

TEST_F(PathsTest, AccountPathsCreateNothing) {
  fs::path dir = resolve_account_data_dir("acct_01-A");
  EXPECT_EQ(dir, root_ / "data" / "accounts" / "acct_01-A");
  EXPECT_EQ(offline_dek_path("acct_01-A"), dir / "offline_dek.json");
  EXPECT_FALSE(fs::exists(root_ / "data" / "accounts"));
  EXPECT_THROW(offline_dek_path("a/b"), core::ValueError);
  EXPECT_FALSE(fs::exists(root_ / "data" / "accounts"));
}

TEST_F(PathsTest, WritableDirectoriesAreRecreated) {
  fs::path uploads = uploads_dir();
  EXPECT_TRUE(fs::is_directory(uploads));
  fs::remove_all(root_ / "data");
  EXPECT_EQ(uploads_dir(), uploads);
  EXPECT_TRUE(fs::is_directory(uploads));
  EXPECT_TRUE(fs::is_directory(cache_dir()));
  EXPECT_TRUE(fs::is_directory(input_dir()));
  EXPECT_EQ(data_root(), data_root());
  fs::path db = db_path();
  EXPECT_EQ(db, root_ / "data" / "vokmar.db");
  EXPECT_FALSE(fs::exists(db));
}

TEST_F(PathsTest, SeedSettingsFile) {
  fs::path env = root_ / "checkout" / ".env";
  seed_settings_file(env);
  ASSERT_TRUE(fs::is_regular_file(env));
  EXPECT_EQ(fs::file_size(env), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(env.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ofstream(env) << "SMTP_USER=me\n";
  seed_settings_file(env);
  seed_settings_file(env);
  std::ifstream in(env);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "SMTP_USER=me");
}

TEST_F(PathsTest, VersionRecord) {
  fs::create_directories(root_);
  fs::path file = root_ / "version.json";
  using Info = std::map<std::string, std::string>;
  const Info defaults = {{"version", "?"}, {"build", "?"}, {"build_date", ""}, {"build_type", "consumer"}};
  EXPECT_EQ(version_info_from_record(file), defaults);  // missing
  struct Case {
    const char* text;
    Info expected;
  };
  const Case cases[] = {
      {R"({"version": "1.4.0"})",
       {{"version", "1.4.0"}, {"build", "?"}, {"build_date", ""}, {"build_type", "consumer"}}},
      {"not json", defaults},
      {"[1, 2]", defaults},
      {R"({"version": 2, "git_commit": "abc", "built_at": "2026-01-01", "build_flavour": "dev", "x": 1})",
       {{"version", "2"}, {"build", "abc"}, {"build_date", "2026-01-01"}, {"build_type", "dev"}}},
      // Members that are not texts take Python's text form.
      {R"({"version": 1.5, "git_commit": true, "built_at": null, "build_flavour": ["dev", 0.5]})",
       {{"version", "1.5"}, {"build", "True"}, {"build_date", "None"}, {"build_type", "['dev', 0.5]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(file, std::ios::trunc) << c.text;
    EXPECT_EQ(version_info_from_record(file), c.expected);
  }
  fs::remove(file);
  fs::create_directories(file);  // a directory where the file should be
  EXPECT_EQ(version_info_from_record(file), defaults);
}

// The record may be kept between reads, but an edited file is always read again, even one
// edited to the same size and given back its old modification time.
TEST_F(PathsTest, VersionRecordFollowsEdits) {
  fs::create_directories(root_);
  fs::path file = root_ / "version.json";
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto write = [&](const char* text) {
    std::ofstream(file, std::ios::trunc) << text;
    fs::last_write_time(file, old_time);
  };
  write(R"({"version": "1.0.0"})");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(version_info_from_record(file).at("version"), "1.0.0");
  const char* edits[] = {R"({"version": "2.0.0"})", R"({"version": "10.0.0"})", R"({"version": "3.0.0"})"};
  for (const char* text : edits) {
    SCOPED_TRACE(text);
    write(text);
    const std::string expected = boost::json::parse(text).as_object().at("version").as_string().c_str();
    EXPECT_EQ(version_info_from_record(file).at("version"), expected);
    EXPECT_EQ(version_info_from_record(file).at("version"), expected);
  }
  fs::remove(file);
  EXPECT_EQ(version_info_from_record(file).at("version"), "?");
}

TEST_F(PathsTest, ManifestVersion) {
  fs::create_directories(root_);
  fs::path file = root_ / "project.toml";
  struct Case {
    const char* text;
    const char* version;
  };
  const Case cases[] = {
      {"[project]\nname = \"vokmar\"\nversion = \"1.2.3\"\n", "1.2.3"},
      {"[tool]\nversion = \"9\"\n", "dev"},
      {"[project]\nversion = 3 # comment\n", "3"},
      {"[project\nversion = \"1\"\n", "dev"},
      {"[project]\nversion = \"1\" junk\n", "dev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(file, std::ios::trunc) << c.text;
    auto info = version_info_from_manifest(file);
    EXPECT_EQ(info["version"], c.version);
    EXPECT_EQ(info["build"], "sviluppo");
    EXPECT_EQ(info["build_type"], "sviluppo");
    EXPECT_EQ(info["build_date"], "");
  }
  EXPECT_EQ(version_info_from_manifest(root_ / "none.toml")["version"], "dev");
  EXPECT_EQ(version_info()["version"], "0.1.0");  // this checkout's own manifest
}

TEST(CheckoutLayout, EnvInWorkingDirectoryDataUnderData) {
  EXPECT_EQ(env_path(), std::filesystem::current_path() / ".env");
  EXPECT_EQ(env_defaults_path(), repo_root() / ".env.defaults");
  EXPECT_EQ(frontend_dir(), repo_root() / "frontend" / "dist");
}

}  // namespace
}  // namespace vokmar::paths
