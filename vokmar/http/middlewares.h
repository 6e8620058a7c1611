#pragma once
// The application's middlewares: cache headers of the web user interface, cross-origin answers,
// and the loopback guard of the API (DNS rebinding, cross-site writes).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/http/application.h"

namespace vokmar::http {

inline constexpr std::string_view ASSETS_CACHE_CONTROL = "public, max-age=31536000, immutable";
inline constexpr std::string_view REVALIDATE_CACHE_CONTROL = "no-cache, must-revalidate";

// The Cache-Control value the front-end rule sets for a request path, or none (paths under
// /api/ and /track/ are left as their handler answered).
std::optional<std::string_view> cache_control_for(std::string_view path);
Middleware cache_control_middleware();

// Cross-origin answers for the listed origins (compared exactly), credentials allowed, every
// method and header allowed. Preflights are answered here without reaching a route.
Middleware cors_middleware(std::vector<std::string> allowed_origins);

// True for a Host header that names a loopback name or address ("localhost", 127.0.0.0/8,
// "[::1]") with `port` (a Host without a port stands for port 80).
bool is_loopback_host(std::string_view host_header, unsigned port);
// True for the server's own origins exactly: "http://127.0.0.1:<port>", "http://localhost:<port>"
// and "http://[::1]:<port>".
bool is_own_origin(std::string_view origin, unsigned port);
// The authority a request is addressed to: that of an absolute-form target ("http://h:p/x"),
// else the Host header; none when neither names one.
std::optional<std::string_view> request_authority(const RequestContext& ctx);

// Refuses with 403 requests under /api/ whose Host (or absolute-form target) is not a loopback
// name with the listening port or that carry more than one Origin header, and state-changing requests under /api/ whose Origin is neither the server's own nor
// one of `allowed_origins`. The listening port is read from `app`.
Middleware loopback_guard_middleware(const Application& app, std::vector<std::string> allowed_origins);

inline constexpr const char* HOST_REFUSED_DETAIL =
    "Richiesta rifiutata: l'host indicato non è quello di questa applicazione.";
inline constexpr const char* ORIGIN_REFUSED_DETAIL = "Richiesta rifiutata: origine non consentita.";

}  // namespace vokmar::http
