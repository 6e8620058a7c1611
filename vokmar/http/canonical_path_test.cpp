// The one canonical reading of a request path, shared by the middlewares, the session gate and
// the router.
#include "vokmar/http/canonical_path.h"

#include <gtest/gtest.h>

#include "vokmar/http/request.h"

namespace vokmar::http {
namespace {

struct PathCase {
  const char* encoded;
  std::optional<std::string> canonical;  // none: refused
};

TEST(CanonicalPath, DecodesOnceAndRefusesWhatItCannotJudge) {
  // The empty path and "//" hold no segment, so they become "/" because the output is still empty,
  // while "/api/campaigns//" gets its single final slash from trailing_slash. "/a/..b/c." and
  // "/a/..." pin the dot check to whole segments, not prefixes.
  const PathCase cases[] = {
      {"/api/auth/%2e%2e/campaigns", std::nullopt},
      {"/api/auth/%2E%2E/campaigns", std::nullopt},
      {"//api/auth/../campaigns", std::nullopt},
      {"/api/auth/./me", std::nullopt},
      {"/api/auth/%2e/me", std::nullopt},
      {"/api/auth/.%2e/campaigns", std::nullopt},
      {"/api/x/..", std::nullopt},
      {"/api/campaigns/a%2Fb", std::nullopt},
      {"/api/campaigns/a%2fb", std::nullopt},
      {"/api/campaigns/a%5Cb", std::nullopt},
      {"/api/campaigns/%5c..%5ccampaigns", std::nullopt},
      {"/API/Auth/x", "/API/Auth/x"},  // letter case is kept: the router compares exactly
      {"//api/campaigns", "/api/campaigns"},
      {"/api//campaigns///x", "/api/campaigns/x"},
      {"/api/campaigns/", "/api/campaigns/"},
      {"/api/campaigns//", "/api/campaigns/"},
      {"/", "/"},
      {"", "/"},
      {"//", "/"},
      {"/a/..b/c.", "/a/..b/c."},
      {"/a/...", "/a/..."},
      {"/a/%20b", "/a/ b"},
      {"/caf%C3%A9", "/café"},
      {"/a/%252F", "/a/%2F"},  // decoded once: the result is text, not a separator
      {"/track/open/abc.gif", "/track/open/abc.gif"},
  };
  for (const auto& c : cases) {
    // Names the encoded path in a failure message, since all cases share one assertion.
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(canonical_path(c.encoded), c.canonical);
  }
}

// Runs the same reading through parse_request_target, which must keep a refused path apart from a
// target that is no path at all.
TEST(RequestTarget, CarriesTheCanonicalPathOrItsRefusal) {
  std::string path;
  QueryParams query;
  EXPECT_EQ(parse_request_target("//api/campaigns?delete_prospects=1", path, query), TargetParse::ok);
  EXPECT_EQ(path, "/api/campaigns");
  // An ASSERT, because query[0] below would be out of range if the list were empty.
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(query[0].second, "1");
  // A target in absolute form is judged by its path too: the encoded slash gets it refused, not
  // the scheme or host.
  EXPECT_EQ(parse_request_target("http://127.0.0.1:8000/api/a%2Fb", path, query), TargetParse::unsafe_path);
  EXPECT_EQ(parse_request_target("/api/auth/%2e%2e/campaigns?x=1", path, query), TargetParse::unsafe_path);
  EXPECT_EQ(parse_request_target("not a path", path, query), TargetParse::malformed);
}

}  // namespace
}  // namespace vokmar::http
