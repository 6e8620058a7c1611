#pragma once
// Routes and routers. A route joins a method and a path pattern to a handler:
//
//   router.get("/{campaign_id}", [](RequestContext& ctx) { return json::value(...); });
//   router.post("", [](RequestContext& ctx, const CreateCampaignRequest& body) { ... });
//   router.get("/{campaign_id}/stream", [](RequestContext& ctx) -> asio::awaitable<Response> {...});
//
// A plain handler runs on the worker pool; a handler returning asio::awaitable<...> is a
// coroutine on the event loop. A handler may return a Response, a JSON value (answered with 200)
// or nothing (answered with 200 and JSON null). A second parameter declares the typed body: it is
// parsed and validated before the router's guards and the handler run (422 when it fails), and
// handed to the handler; ctx.body<T>() returns it too.
//
// Router-level guards run before every route of their router, on the worker pool; a guard
// refuses a request by throwing an HttpError.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>
#include "vokmar/runtime/coro.h"

#include "vokmar/http/json_body.h"
#include "vokmar/http/path_pattern.h"
#include "vokmar/http/request.h"
#include "vokmar/http/response.h"

namespace vokmar::http {

struct UploadRules;

using PlainHandler = std::function<Response(RequestContext&)>;
using AsyncHandler = std::function<boost::asio::awaitable<Response>(RequestContext&)>;
using Guard = std::function<void(RequestContext&)>;
using BodyReader = std::function<std::any(const RequestContext&)>;

struct Route {
  std::string method;  // upper case: GET, POST, PUT, PATCH, DELETE, HEAD
  PathPattern pattern;
  std::string tag;
  std::string name;            // operation name in the API description
  bool in_description = true;  // listed in the API description
  PlainHandler plain;          // exactly one of plain and async is set
  AsyncHandler async;
  BodyReader read_body;  // set when the route declares a typed body
  // Set for an upload route: its multipart body is streamed into an UploadedForm (upload.h).
  std::shared_ptr<const UploadRules> upload;
  std::function<boost::json::value()> body_schema;
  std::vector<Guard> guards;
  // Paths under these prefixes never match this route (the front end's fallback leaves the API's
  // misses to the API's own 404 and 405 answers).
  std::vector<std::string> not_under = {};

  bool is_async() const { return static_cast<bool>(async); }
  bool excludes(std::string_view path) const {
    for (const auto& prefix : not_under)
      if (path.starts_with(prefix)) return true;
    return false;
  }
};

namespace route_detail {

template <class T>
struct is_awaitable : std::false_type {};
template <class T>
struct is_awaitable<boost::asio::awaitable<T>> : std::true_type {};
template <class T>
struct awaitable_value {
  using type = T;
};
template <class T>
struct awaitable_value<boost::asio::awaitable<T>> {
  using type = T;
};

template <class T>
Response to_response(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, Response>)
    return std::forward<T>(value);
  else
    return Response::json(boost::json::value(std::forward<T>(value)));
}

// The parameter list of a handler (a lambda or function object with one call operator).
template <class F>
struct signature : signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct signature<R (C::*)(A...) const> {
  using args = std::tuple<A...>;
  using ret = R;
};
template <class C, class R, class... A>
struct signature<R (C::*)(A...)> {
  using args = std::tuple<A...>;
  using ret = R;
};
template <class R, class... A>
struct signature<R (*)(A...)> {
  using args = std::tuple<A...>;
  using ret = R;
};
template <class R, class... A>
struct signature<R(A...)> {
  using args = std::tuple<A...>;
  using ret = R;
};

}  // namespace route_detail

class Router {
 public:
  template <class F>
  Route& get(std::string path, F&& f) {
    return add("GET", std::move(path), std::forward<F>(f));
  }
  template <class F>
  Route& post(std::string path, F&& f) {
    return add("POST", std::move(path), std::forward<F>(f));
  }
  template <class F>
  Route& put(std::string path, F&& f) {
    return add("PUT", std::move(path), std::forward<F>(f));
  }
  template <class F>
  Route& patch(std::string path, F&& f) {
    return add("PATCH", std::move(path), std::forward<F>(f));
  }
  template <class F>
  Route& del(std::string path, F&& f) {
    return add("DELETE", std::move(path), std::forward<F>(f));
  }

  // The returned route may be adjusted (name, in_description) until the next registration.
  template <class F>
  Route& add(std::string method, std::string path, F&& f);

  // A guard for every route of this router, run in the order added.
  void guard(Guard g) { guards_.push_back(std::move(g)); }

  const std::vector<Route>& routes() const { return routes_; }
  const std::vector<Guard>& guards() const { return guards_; }

 private:
  std::vector<Route> routes_;
  std::vector<Guard> guards_;
};

template <class F>
Route& Router::add(std::string method, std::string path, F&& f) {
  using Fn = std::decay_t<F>;
  using Sig = route_detail::signature<
      std::conditional_t<std::is_function_v<std::remove_pointer_t<Fn>>, std::remove_pointer_t<Fn>, Fn>>;
  using Args = typename Sig::args;
  using Ret = typename Sig::ret;
  constexpr std::size_t arity = std::tuple_size_v<Args>;
  static_assert(arity == 1 || arity == 2, "a handler takes (RequestContext&) or (RequestContext&, Body)");

  Route route{.method = std::move(method),
              .pattern = PathPattern(path),
              .tag = {},
              .name = {},
              .in_description = true,
              .plain = {},
              .async = {},
              .read_body = {},
              .upload = {},
              .body_schema = {},
              .guards = {},
              .not_under = {}};
  auto fn = std::make_shared<Fn>(std::forward<F>(f));

  if constexpr (arity == 2) {
    using Body = std::remove_cvref_t<std::tuple_element_t<1, Args>>;
    route.read_body = [](const RequestContext& ctx) -> std::any {
      auto ct = ctx.header("Content-Type");
      return std::any(parse_body<Body>(ctx.body_text(), ct ? *ct : std::string_view{}));
    };
    route.body_schema = [] { return body_detail::schema_of<Body>(); };
  }

  auto call = [fn](RequestContext& ctx) -> decltype(auto) {
    if constexpr (arity == 2) {
      using Body = std::remove_cvref_t<std::tuple_element_t<1, Args>>;
      return (*fn)(ctx, ctx.body<Body>());
    } else {
      return (*fn)(ctx);
    }
  };

  if constexpr (route_detail::is_awaitable<Ret>::value) {
    using V = typename route_detail::awaitable_value<Ret>::type;
    route.async = [call](RequestContext& ctx) -> boost::asio::awaitable<Response> {
      if constexpr (std::is_void_v<V>) {
        co_await call(ctx);
        co_return Response::json(nullptr);
      } else {
        co_return route_detail::to_response(co_await call(ctx));
      }
    };
  } else {
    route.plain = [call](RequestContext& ctx) -> Response {
      if constexpr (std::is_void_v<Ret>) {
        call(ctx);
        return Response::json(nullptr);
      } else {
        return route_detail::to_response(call(ctx));
      }
    };
  }
  routes_.push_back(std::move(route));
  return routes_.back();
}

}  // namespace vokmar::http
