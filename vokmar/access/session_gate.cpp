/*
 * Decides from the path alone whether a request needs a session, then refuses it with 401 or 503
 * or lets it go on. The middleware takes a cached caller on the event loop and otherwise runs
 * require_session on the worker pool. On both ways the caller should be in the context before the
 * next handler runs, because the access checks read it there.
 */
#include "vokmar/access/session_gate.h"

#include <array>

#include "vokmar/access/caller.h"
#include "vokmar/http/http_error.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::access {

namespace {

constexpr std::array<std::string_view, 2> OPEN_API_PREFIXES{"/api/auth/", "/api/device/"};
constexpr std::array<std::string_view, 2> OPEN_API_PATHS{"/api/health", "/api/settings/eula-acceptance"};

// Letter case is ignored here but not in the open lists, so "/API/Health" counts as API and stays
// protected.
bool starts_with_api(std::string_view path) {
  constexpr std::string_view api = "/api/";
  if (path.size() < api.size()) return false;
  for (std::size_t i = 0; i < api.size(); ++i) {
    char c = path[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != api[i]) return false;
  }
  return true;
}

}  // namespace

bool is_protected(std::string_view path) {
  if (!starts_with_api(path)) return false;
  for (auto open : OPEN_API_PATHS)
    if (path == open) return false;
  // The prefixes end in a slash, so "/api/auth" itself stays protected while "/api/auth/login" is
  // open.
  for (auto prefix : OPEN_API_PREFIXES)
    if (path.starts_with(prefix)) return false;
  return true;
}

void require_session(http::RequestContext& ctx) {
  if (!is_protected(ctx.path())) return;
  const Caller& caller = request_caller(ctx);
  if (caller.state == SessionState::unreadable) throw http::ServiceUnavailable(SESSION_UNREADABLE_DETAIL);
  if (caller.state == SessionState::signed_out) throw http::HttpError(401, SESSION_REQUIRED_DETAIL);
}

http::Middleware session_gate_middleware() {
  return [](http::RequestContext& ctx, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    if (is_protected(ctx.path())) {
      // A warm session is answered here; anything that may wait goes to the worker pool.
      if (std::optional<Caller> warm = try_cached_caller())
        ctx.put(std::move(*warm));
      else
        co_await runtime::run_blocking([&ctx] { require_session(ctx); });
    }
    co_return co_await next(ctx);
  };
}

}  // namespace vokmar::access
