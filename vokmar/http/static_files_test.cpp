#include "vokmar/http/static_files.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace vokmar::http {

namespace fs = std::filesystem;
namespace {

class ResolveInsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("vokmar-static-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "site" / "sub");
    std::ofstream(base_ / "site" / "index.html") << "i";
    std::ofstream(base_ / "site" / "sub" / "page.txt") << "p";
    std::ofstream(base_ / "secret.txt") << "s";
    fs::create_symlink(base_ / "secret.txt", base_ / "site" / "out.txt");
    fs::create_symlink(base_, base_ / "site" / "up");
    fs::create_symlink(base_ / "site" / "sub" / "page.txt", base_ / "site" / "in.txt");
    root_ = fs::canonical(base_ / "site");
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_, root_;
};

TEST_F(ResolveInsideTest, Table) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"index.html", "index.html"},
      {"sub/page.txt", "sub/page.txt"},
      {"sub/../index.html", "index.html"},
      {"in.txt", "sub/page.txt"},  // a link that stays inside is followed
      {"", std::nullopt},
      {"sub", std::nullopt},
      {"missing.js", std::nullopt},
      {"../secret.txt", std::nullopt},
      {"sub/../../secret.txt", std::nullopt},
      {"out.txt", std::nullopt},
      {"up/secret.txt", std::nullopt},
      {"up/site/index.html", "index.html"},
      {(base_ / "secret.txt").string(), std::nullopt},
      {"/etc/passwd", std::nullopt},
      {std::string("index.html\0.png", 15), std::nullopt},
  };
  for (const auto& [rel, expected] : cases) {
    SCOPED_TRACE(rel);
    auto got = resolve_inside(root_, rel);
    if (expected) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, root_ / *expected);
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

TEST(HttpDateTest, RoundTrip) {
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("yesterday"), std::nullopt);
}

TEST(ContentTypeTest, ByExtension) {
  EXPECT_EQ(content_type_for("a/index.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("blob"), "application/octet-stream");
}

}  // namespace
}  // namespace vokmar::http
