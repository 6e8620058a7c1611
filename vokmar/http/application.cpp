/*
 * Assembles the route table and the middleware chain, then answers requests through them. Mounting
 * and freezing both first move newly registered own routes into the table, so registration order
 * becomes matching order. A request enters the chain in handle and reaches route as its innermost
 * step, which picks the first matching entry. A plain handler then runs wholly on a worker; an
 * async one is awaited in the request's coroutine after its body, file checks and guards were
 * dealt with on a worker.
 */
#include "vokmar/http/application.h"

#include <optional>

#include "vokmar/http/error_answer.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/http/server_log.h"
#include "vokmar/http/upload.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::http {

namespace beast = boost::beast;

namespace asio = boost::asio;

void Application::flush_own() {
  const auto& own = own_.routes();
  // The counter keeps its place between calls, so no route is added twice. Two own routes, a
  // mount, then a third own route give the order own, own, mounted, own.
  for (; own_flushed_ < own.size(); ++own_flushed_) table_.push_back(own[own_flushed_]);
}

void Application::mount(const Router& router, const std::string& prefix, const std::string& tag) {
  flush_own();
  for (const Route& r : router.routes()) {
    Route copy{.method = r.method,
               .pattern = PathPattern(prefix + r.pattern.text()),
               .tag = r.tag.empty() ? tag : r.tag,
               .name = r.name,
               .in_description = r.in_description,
               .plain = r.plain,
               .async = r.async,
               .read_body = r.read_body,
               .upload = r.upload,
               .body_schema = r.body_schema,
               .guards = router.guards(),
               .not_under = r.not_under};
    // The router's guards are already in the list, so they run before the route's own.
    copy.guards.insert(copy.guards.end(), r.guards.begin(), r.guards.end());
    table_.push_back(std::move(copy));
  }
}

std::string_view Application::route_head(std::size_t i) const {
  // Every path starts with the empty text, so a route without a head is still tried against its
  // full pattern.
  return i < heads_.size() ? std::string_view(heads_[i]) : std::string_view();
}

void Application::add_middleware(Middleware m) { middlewares_.push_back(std::move(m)); }

void Application::freeze() {
  if (frozen_) return;
  flush_own();
  heads_.clear();
  // "/runs/{id}" gives "/runs/"; without a brace, find returns npos and substr keeps the whole
  // pattern.
  for (const Route& r : table_) heads_.push_back(r.pattern.text().substr(0, r.pattern.text().find('{')));
  chain_ = [this](RequestContext& c) { return route(c); };
  for (auto& m : middlewares_) {
    // `next` copies the chain built so far before it is replaced. With A added before B, a request
    // passes B, then A, then route.
    chain_ = [m, next = chain_](RequestContext& c) { return m(c, next); };
  }
  frozen_ = true;
}

asio::awaitable<Response> Application::handle(RequestContext& ctx) {
  freeze();
  try {
    co_return co_await chain_(ctx);
  } catch (...) {
    co_return error_response(std::current_exception(), ctx);
  }
}

const UploadRules* Application::upload_rules(std::string_view method, std::string_view path) {
  freeze();
  for (std::size_t i = 0; i < table_.size(); ++i) {
    const Route& r = table_[i];
    if (r.method != method || !path.starts_with(route_head(i)) || r.excludes(path) || !r.pattern.match(path)) continue;
    // The first match decides, even when it has no upload rules; later entries are not consulted.
    return r.upload.get();
  }
  return nullptr;
}

asio::awaitable<Response> Application::route(RequestContext& ctx) {
  const bool head = ctx.verb() == beast::http::verb::head;
  const std::string_view method = ctx.method();
  const Route* found = nullptr;
  std::string allowed;
  for (std::size_t i = 0; i < table_.size(); ++i) {
    const Route& r = table_[i];
    if (!ctx.path().starts_with(route_head(i)) || r.excludes(ctx.path())) continue;
    auto params = r.pattern.match(ctx.path());
    if (!params) continue;
    if (r.method == method || (head && r.method == "GET")) {
      ctx.set_path_params(std::move(*params));
      found = &r;
      break;
    }
    // The path fits but the method does not. If a GET and a POST route both fit a DELETE request,
    // this collects "GET, POST" for the 405 answer; an empty list later means 404.
    if (allowed.find(r.method) == std::string::npos) allowed += (allowed.empty() ? "" : ", ") + r.method;
  }
  if (!found) {
    if (allowed.empty()) co_return Response::error(404, "Not Found");
    Response r = Response::error(405, "Method Not Allowed");
    r.headers.set(beast::http::field::allow, allowed);
    co_return r;
  }

  // Parsing a body, the error answer and the destruction of what a request built all happen on
  // the worker: for a large body each can take long enough to stall every connection.
  if (found->plain) {
    // The worker uses `found` and `ctx` by address, so the table must not change and the context
    // must live until this await resumes.
    co_return co_await runtime::run_blocking([found, &ctx]() -> Response {
      Response res;
      try {
        if (found->read_body) ctx.set_body(found->read_body(ctx));
        if (found->upload) check_required_files(ctx, *found->upload);
        for (const Guard& g : found->guards) g(ctx);
        res = found->plain(ctx);
      } catch (...) {
        res = error_response(std::current_exception(), ctx);
      }
      ctx.release_body();
      return res;
    });
  }
  if (found->read_body || found->upload || !found->guards.empty()) {
    std::optional<Response> refused = co_await runtime::run_blocking([found, &ctx]() -> std::optional<Response> {
      try {
        if (found->read_body) ctx.set_body(found->read_body(ctx));
        if (found->upload) check_required_files(ctx, *found->upload);
        for (const Guard& g : found->guards) g(ctx);
        // On success the body stays in `ctx`, because the async handler has yet to run; a refusal
        // releases it on the worker.
        return std::nullopt;
      } catch (...) {
        Response res = error_response(std::current_exception(), ctx);
        ctx.release_body();
        return res;
      }
    });
    if (refused) co_return std::move(*refused);
  }
  std::exception_ptr failure;
  try {
    co_return co_await found->async(ctx);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return error_response(failure, ctx);
}

}  // namespace vokmar::http
