/*
 * Runs three functions behind the application's middlewares over tables of inputs and expected
 * answers, without building a request or an Application. One table covers the cache rule for
 * paths, the other two the Host and Origin checks with 8000 as the listening port. SCOPED_TRACE
 * adds the failing input to the message, since one test walks a whole table.
 */
#include "vokmar/http/middlewares.h"

#include <gtest/gtest.h>

namespace vokmar::http {
namespace {

TEST(CacheControlRuleTest, ByPathOnly) {
  // The trailing slash decides: "/assets/app.js" is immutable, while bare "/assets", "/api" and
  // "/track" get the revalidate value.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"/api/health", std::nullopt},
      {"/api/nothing/here", std::nullopt},
      {"/track/open/x.gif", std::nullopt},
      {"/assets/app.js", ASSETS_CACHE_CONTROL},
      {"/assets/missing.js", ASSETS_CACHE_CONTROL},
      {"/assets", REVALIDATE_CACHE_CONTROL},
      {"/api", REVALIDATE_CACHE_CONTROL},
      {"/track", REVALIDATE_CACHE_CONTROL},
      {"/", REVALIDATE_CACHE_CONTROL},
      {"/campaigns/12", REVALIDATE_CACHE_CONTROL},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(cache_control_for(path), expected);
  }
}

TEST(LoopbackHostTest, Table) {
  // The port counts by its number, so "08000" passes for 8000, while an empty port after the colon
  // is refused.
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:8000", true},
      {"localhost:8000", true},
      {"LOCALHOST:8000", true},
      {"[::1]:8000", true},
      {"127.1.2.3:8000", true},
      {"127.0.0.1:8001", false},
      {"127.0.0.1", false},
      {"localhost", false},
      {"evil.example:8000", false},
      {"localhost.evil.example:8000", false},
      {"127.0.0.1.nip.io:8000", false},
      {"0.0.0.0:8000", false},
      {"[::ffff:127.0.0.1]:8000", false},
      {"127.1:8000", false},
      {"0x7f.0.0.1:8000", false},
      {"[::1:8000", false},
      {"127.0.0.1:08000", true},
      {"127.0.0.1:", false},
      {"", false},
      {"127.0.0.1:8000:1", false},
      {"localhost.:8000", false},
  };
  for (const auto& [host, ok] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(is_loopback_host(host, 8000), ok);
  }
  // Without a port the host stands for port 80, so the bare name refused above for 8000 passes
  // here.
  EXPECT_TRUE(is_loopback_host("localhost", 80));
}

TEST(OwnOriginTest, Table) {
  // Stricter than the Host table: other 127.x addresses, upper case and the port "08000" are
  // refused here.
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8000", true},
      {"http://localhost:8000", true},
      {"http://[::1]:8000", true},
      {"https://127.0.0.1:8000", false},
      {"http://127.0.0.1:9000", false},
      {"http://evil.example:8000", false},
      {"null", false},
      {"http://127.0.0.1:8000/x", false},
      {"http://user@127.0.0.1:8000", false},
      {"http://", false},
      {"http://127.0.0.2:8000", false},
      {"http://127.1.2.3:8000", false},
      {"HTTP://LOCALHOST:8000", false},
      {"http://[0:0:0:0:0:0:0:1]:8000", false},
      {"http://127.0.0.1:08000", false},
  };
  for (const auto& [origin, ok] : cases) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(is_own_origin(origin, 8000), ok);
  }
}

}  // namespace
}  // namespace vokmar::http
