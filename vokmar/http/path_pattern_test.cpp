/*
 * Checks pattern matching through a table of pattern, path and expected parameters, then the
 * refusal of malformed patterns and the rendering without converters. Each table row compiles its
 * own pattern, so rows share no state.
 */
#include "vokmar/http/path_pattern.h"

#include <gtest/gtest.h>

namespace vokmar::http {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// An expected value of std::nullopt means the path must not match, while an empty Params means it
// must match and yield no parameters.
struct Case {
  const char* pattern;
  const char* path;
  std::optional<Params> expected;
};

TEST(PathPatternTest, MatchesTable) {
  const Case cases[] = {
      {"/api/health", "/api/health", Params{}},
      {"/api/health", "/api/health/", std::nullopt},
      {"/api/health", "/api/healthz", std::nullopt},
      {"/api/campaigns/{campaign_id}", "/api/campaigns/abc-1", Params{{"campaign_id", "abc-1"}}},
      {"/api/campaigns/{campaign_id}", "/api/campaigns/", std::nullopt},
      {"/api/campaigns/{campaign_id}", "/api/campaigns/a/b", std::nullopt},
      {"/api/campaigns/{id}/drafts/{draft_id}", "/api/campaigns/c1/drafts/d2",
       Params{{"id", "c1"}, {"draft_id", "d2"}}},
      {"/track/open/{tracking_id}.gif", "/track/open/t0k3n.gif", Params{{"tracking_id", "t0k3n"}}},
      {"/track/open/{tracking_id}.gif", "/track/open/a.b.gif", Params{{"tracking_id", "a.b"}}},
      {"/track/open/{tracking_id}.gif", "/track/open/.gif", std::nullopt},
      {"/track/open/{tracking_id}.gif", "/track/open/abc.png", std::nullopt},
      {"/{full_path:path}", "/", Params{{"full_path", ""}}},
      {"/{full_path:path}", "/a/b/c.js", Params{{"full_path", "a/b/c.js"}}},
      {"/{full_path:path}", "/../x", Params{{"full_path", "../x"}}},
      {"/assets/{path:path}", "/assets", std::nullopt},
      {"/assets/{path:path}", "/assets/", Params{{"path", ""}}},
      {"/items/{n:int}", "/items/42", Params{{"n", "42"}}},
      {"/items/{n:int}", "/items/4x", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share one assertion.
    SCOPED_TRACE(std::string(c.pattern) + " <- " + c.path);
    EXPECT_EQ(PathPattern(c.pattern).match(c.path), c.expected);
  }
}

TEST(PathPatternTest, RefusesMalformedPatterns) {
  // One pattern per kind of refusal: an unclosed brace, a stray closing brace, an empty name and
  // an unknown converter.
  for (const char* bad : {"/a/{id", "/a/id}", "/a/{}", "/a/{id:uuid}"}) {
    SCOPED_TRACE(bad);
    // The braces matter: as a statement, PathPattern(bad) would declare a variable named bad
    // instead of building a pattern from it.
    EXPECT_THROW(PathPattern{bad}, InvalidRoutePattern);
  }
}

TEST(PathPatternTest, DisplayDropsConverters) {
  PathPattern p("/x/{id}/{rest:path}");
  // The converter goes but the name stays, and param_names() keeps pattern order.
  EXPECT_EQ(p.display(), "/x/{id}/{rest}");
  EXPECT_EQ(p.param_names(), (std::vector<std::string>{"id", "rest"}));
}

}  // namespace
}  // namespace vokmar::http
