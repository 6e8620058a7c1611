#pragma once
// Who is calling: the session identity, read once per request and kept in the request's context
// for every later check of that request.

#include <optional>

#include "vokmar/account/session_info.h"
#include "vokmar/http/request.h"

namespace vokmar::access {

enum class SessionState {
  signed_in,   // a verified identity is at hand
  signed_out,  // nobody is logged in (no token file, an invalid or expired session)
  unreadable,  // the session cannot be read now: a damaged token file, a failing verifier
};

struct Caller {
  SessionState state = SessionState::signed_out;
  std::optional<account::SessionInfo> identity;  // set exactly when signed_in
  bool dev_build = false;
};

// The session as the process-wide verifier gives it, with the build's developer switch. Never
// throws. Blocking (token file, key set, token refresh): never on the event loop.
Caller read_caller();

// The caller of this request: the one already in the context, else read now and kept there.
const Caller& request_caller(http::RequestContext& ctx);

}  // namespace vokmar::access
