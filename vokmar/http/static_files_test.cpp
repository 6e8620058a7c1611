/*
 * Checks the date conversion in both directions and the choice of content type by extension.
 */
#include "vokmar/http/static_files.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace vokmar::http {

namespace fs = std::filesystem;
namespace {

TEST(HttpDateTest, RoundTrip) {
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // Unparsable text has to give nullopt, not an exception or a zero time.
  EXPECT_EQ(parse_http_date("yesterday"), std::nullopt);
}

TEST(ContentTypeTest, ByExtension) {
  EXPECT_EQ(content_type_for("a/index.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("blob"), "application/octet-stream");
}

}  // namespace
}  // namespace vokmar::http
