/*
 * Builds the middlewares that set caching headers by path, answer cross-origin requests and refuse
 * API calls with an unaccepted host or origin. Each is a coroutine that either returns its own
 * response or awaits next, and some then edit the headers on the way back. The host and origin
 * checks are plain functions that work on header text and the port, with no shared mutable state.
 */
#include "vokmar/http/middlewares.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vokmar::http {

namespace beast = boost::beast;

namespace asio = boost::asio;

std::optional<std::string_view> cache_control_for(std::string_view path) {
  // No value means the response keeps whatever the handler set. The prefixes include the closing
  // slash, so "/assets/a.js" gets the assets value and a bare "/assets" the revalidating one.
  if (path.starts_with("/api/") || path.starts_with("/track/")) return std::nullopt;
  if (path.starts_with("/assets/")) return ASSETS_CACHE_CONTROL;
  return REVALIDATE_CACHE_CONTROL;
}

Middleware cache_control_middleware() {
  return [](RequestContext& ctx, const Next& next) -> asio::awaitable<Response> {
    Response res = co_await next(ctx);
    // Runs after the handler, so set replaces a Cache-Control the handler chose on these paths.
    if (auto value = cache_control_for(ctx.path()))
      res.headers.set(beast::http::field::cache_control, *value);
    co_return res;
  };
}

namespace {

bool listed(const std::vector<std::string>& origins, std::string_view origin) {
  // Exact, case-sensitive comparison: an entry with a trailing slash does not match an origin
  // without one.
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

// Tells caches that the response depends on the Origin header. An existing value is extended, so
// "Accept-Encoding" becomes "Accept-Encoding, Origin".
void add_vary_origin(Response& res) {
  auto it = res.headers.find(beast::http::field::vary);
  if (it == res.headers.end()) {
    res.headers.set(beast::http::field::vary, "Origin");
  } else if (it->value().find("Origin") == std::string_view::npos) {
    res.headers.set(beast::http::field::vary, std::string(it->value()) + ", Origin");
  }
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_loopback_name(std::string_view host, bool bracketed) {
  if (bracketed) {
    // inet_pton needs a terminated string, which a view does not promise. Comparing the parsed
    // bytes lets "0:0:0:0:0:0:0:1" match as well as "::1".
    std::string text(host);
    in6_addr a6{};
    return inet_pton(AF_INET6, text.c_str(), &a6) == 1 && std::memcmp(&a6, &in6addr_loopback, sizeof a6) == 0;
  }
  std::string h = lower_ascii(host);
  if (h == "localhost") return true;
  // Only the canonical dotted quad: inet_pton refuses shortened and octal forms.
  in_addr a4{};
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

bool port_matches(std::string_view text, unsigned port) {
  // At most five digits keeps value at 99999 or less, so the sum cannot overflow.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value == port;
}

// Splits "host[:port]" / "[v6][:port]" and checks both parts.
bool host_and_port_ok(std::string_view authority, unsigned port) {
  std::string_view host, port_text;
  bool has_port = false, bracketed = false;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    bracketed = true;
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      // Only a port may follow the closing bracket.
      if (rest[0] != ':') return false;
      has_port = true;
      port_text = rest.substr(1);
    }
  } else {
    // An IPv6 address without brackets is refused: "::1" splits at its first colon and leaves an
    // empty host.
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      port_text = authority.substr(colon + 1);
    }
  }
  if (host.empty() || !is_loopback_name(host, bracketed)) return false;
  // A missing port stands for 80, the HTTP default, so a bare "localhost" passes only when port is
  // 80. "localhost:" has a colon but no digits and is refused.
  return has_port ? port_matches(port_text, port) : port == 80;
}

bool state_changing(beast::http::verb v) {
  return v == beast::http::verb::post || v == beast::http::verb::put || v == beast::http::verb::patch ||
         v == beast::http::verb::delete_;
}

}  // namespace

bool is_loopback_host(std::string_view host_header, unsigned port) {
  return host_and_port_ok(host_header, port);
}

bool is_own_origin(std::string_view origin, unsigned port) {
  // A browser serialises an origin exactly so: lower-case scheme and host, the port in digits.
  const std::string p = std::to_string(port);
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p || origin == "http://[::1]:" + p;
}

std::optional<std::string_view> request_authority(const RequestContext& ctx) {
  // An absolute-form target names the host itself, and takes the place of the Host header.
  std::string_view target = ctx.target();
  if (!target.starts_with("/") && target != "*") {
    auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    std::string_view rest = target.substr(scheme_end + 3);
    // Keeps the text up to the path, query or fragment, or all of it when none follows.
    return rest.substr(0, rest.find_first_of("/?#"));
  }
  return ctx.header("Host");
}

// Counts header fields, so that callers can notice a repeated Origin, which reading a single value
// would not show.
std::size_t origin_count(const RequestContext& ctx) { return ctx.raw().count(beast::http::field::origin); }

Middleware cors_middleware(std::vector<std::string> allowed_origins) {
  // The coroutine reads origins through the lambda object, which must therefore stay alive until
  // the coroutine finishes.
  return [origins = std::move(allowed_origins)](RequestContext& ctx,
                                                const Next& next) -> asio::awaitable<Response> {
    auto origin = ctx.header("Origin");
    if (!origin) co_return co_await next(ctx);
    const bool allowed = origin_count(ctx) == 1 && listed(origins, *origin);

    // Both conditions mark a preflight, which is answered here and never reaches next. A plain
    // OPTIONS request goes on to the handler.
    if (ctx.verb() == beast::http::verb::options && ctx.header("Access-Control-Request-Method")) {
      if (!allowed) {
        Response refused = Response::text("Origine non consentita", "text/plain; charset=utf-8", 400);
        add_vary_origin(refused);
        co_return refused;
      }
      Response pre = Response::text("OK", "text/plain; charset=utf-8", 200);
      // The origin itself is sent back, since browsers reject "*" for requests with credentials.
      pre.headers.set(beast::http::field::access_control_allow_origin, *origin);
      pre.headers.set(beast::http::field::access_control_allow_credentials, "true");
      pre.headers.set(beast::http::field::access_control_allow_methods,
                      "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
      if (auto requested = ctx.header("Access-Control-Request-Headers"))
        pre.headers.set(beast::http::field::access_control_allow_headers, *requested);
      pre.headers.set(beast::http::field::access_control_max_age, "600");
      add_vary_origin(pre);
      co_return pre;
    }

    // A request from an unlisted origin still runs; its response merely lacks the headers that let
    // a browser script read it.
    Response res = co_await next(ctx);
    if (allowed) {
      res.headers.set(beast::http::field::access_control_allow_origin, *origin);
      res.headers.set(beast::http::field::access_control_allow_credentials, "true");
      add_vary_origin(res);
    }
    co_return res;
  };
}

Middleware loopback_guard_middleware(const Application& app, std::vector<std::string> allowed_origins) {
  // app is held by reference and must outlive the middleware; its port is read anew for each API
  // request.
  return [&app, origins = std::move(allowed_origins)](RequestContext& ctx,
                                                      const Next& next) -> asio::awaitable<Response> {
    if (ctx.path().starts_with("/api/")) {
      auto host = request_authority(ctx);
      if (!host || !is_loopback_host(*host, app.port())) co_return Response::error(403, HOST_REFUSED_DETAIL);
      // Applies to reads too, unlike the check below.
      if (origin_count(ctx) > 1) co_return Response::error(403, ORIGIN_REFUSED_DETAIL);
      if (state_changing(ctx.verb())) {
        // A request without Origin passes this step. One that has it must name the application
        // itself or a listed origin, so the value "null" is refused unless listed.
        if (auto origin = ctx.header("Origin");
            origin && !is_own_origin(*origin, app.port()) && !listed(origins, *origin))
          co_return Response::error(403, ORIGIN_REFUSED_DETAIL);
      }
    }
    co_return co_await next(ctx);
  };
}

}  // namespace vokmar::http
