// The session gate: which paths are data routes, and what it answers on them.
#include "vokmar/access/session_gate.h"

#include <gtest/gtest.h>

#include "vokmar/access/caller.h"
#include "vokmar/http/http_error.h"

namespace vokmar::access {
namespace {

struct GateCase {
  const char* path;
  bool is_protected;
};

TEST(SessionGate, ProtectsEveryApiPathButTheOpenOnes) {
  // The boundary is the slash after "api": "/api/" is protected, while "/api" is too short to
  // match and "/apix/campaigns" differs at the fifth character.
  const GateCase cases[] = {
      {"/api/campaigns", true},
      {"/API/Campaigns", true},
      {"/Api/campaigns/c1", true},
      {"/api/healthz", true},
      {"/api/health/", true},  // not the health route: the router would not match it either
      {"/API/Health", true},
      {"/api/auth", true},
      {"/API/Auth/x", true},  // not an auth route for the router: judged as data
      {"/api/settings/other", true},
      {"/api/settings/eula-acceptance/x", true},
      {"/api/", true},
      {"/api/health", false},
      {"/api/settings/eula-acceptance", false},
      {"/api/auth/", false},
      {"/api/auth/login", false},
      {"/api/auth/x", false},
      {"/api/device/store", false},
      {"/api", false},
      {"/apix/campaigns", false},
      {"/", false},
      {"/assets/app.js", false},
      {"/track/open/abc.gif", false},
      {"/campaigns/42", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_protected(c.path), c.is_protected);
  }
}

// The same text serves as request target and as canonical path, so these tests do not cover how
// one is derived from the other.
http::RequestContext request(const std::string& path) {
  return http::RequestContext(http::HttpRequest{boost::beast::http::verb::get, path, 11}, path, {});
}

unsigned gate_status(http::RequestContext& ctx) {
  try {
    require_session(ctx);
    return 0;
  } catch (const http::HttpError& e) {
    return e.status();
  }
}

TEST(SessionGate, AnswersByTheCallersSession) {
  struct Case {
    SessionState state;
    unsigned status;
  };
  for (const Case c : {Case{SessionState::signed_in, 0}, Case{SessionState::signed_out, 401},
                       Case{SessionState::unreadable, 503}}) {
    auto ctx = request("/api/campaigns");
    Caller caller{.state = c.state};
    // The gate looks only at the state, so a blank identity is enough for a signed-in caller.
    if (c.state == SessionState::signed_in) caller.identity = account::SessionInfo{};
    // Stored before the gate runs, so that the gate judges this caller and the result does not
    // depend on a real session.
    ctx.put(caller);
    EXPECT_EQ(gate_status(ctx), c.status);
  }
}

TEST(SessionGate, OpenPathsNeverReadTheSession) {
  for (const char* path : {"/api/health", "/api/auth/me", "/track/x.gif", "/"}) {
    auto ctx = request(path);
    EXPECT_EQ(gate_status(ctx), 0u);
    // Status 0 would also fit a signed-in caller. The absence of a Caller in the context shows
    // that the gate returned before asking for one.
    EXPECT_EQ(ctx.find<Caller>(), nullptr) << path;
  }
}

}  // namespace
}  // namespace vokmar::access
