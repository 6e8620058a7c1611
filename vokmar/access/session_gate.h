#pragma once
// The session gate: every data route of the API stays closed while nobody is logged in. It
// judges the request's canonical path (the one the router matches too) and, on a protected path,
// reads the caller once and keeps it in the request's context for the guards.

#include <string_view>

#include "vokmar/http/application.h"

namespace vokmar::access {

inline constexpr const char* SESSION_REQUIRED_DETAIL = "Accesso richiesto: effettua il login per continuare.";
inline constexpr const char* SESSION_UNREADABLE_DETAIL =
    "Impossibile leggere la sessione in questo momento: riprova fra poco o effettua di nuovo il login.";

// True for a path under "/api/" (in any letter case) that is not one of the open API paths:
// "/api/health", "/api/settings/eula-acceptance" and everything under "/api/auth/" and
// "/api/device/", compared exactly, as the router compares.
bool is_protected(std::string_view canonical_path);

// On a protected path: reads the caller into the context; 401 when nobody is logged in, 503 when
// the session cannot be read. Blocking.
void require_session(http::RequestContext& ctx);

// require_session on the worker pool for every protected path; open paths pass untouched.
http::Middleware session_gate_middleware();

}  // namespace vokmar::access
