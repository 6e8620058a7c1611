#pragma once
// The HTTP application: a flat table of routes matched in registration order, wrapped by
// middlewares. Routers are mounted with a prefix and a tag; their guards go with their routes.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "vokmar/runtime/coro.h"

#include "vokmar/http/request.h"
#include "vokmar/http/response.h"
#include "vokmar/http/router.h"

namespace vokmar::http {

using Next = std::function<boost::asio::awaitable<Response>(RequestContext&)>;
using Middleware = std::function<boost::asio::awaitable<Response>(RequestContext&, const Next&)>;

// The application's lifetime hook: `startup` runs to its end before the first connection is
// accepted (an error out of it means the application does not serve); `shutdown` runs once
// after serving has stopped.
struct Lifespan {
  std::function<boost::asio::awaitable<void>()> startup;
  std::function<boost::asio::awaitable<void>()> shutdown;
};

class Application {
 public:
  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Routes registered on the application itself (no prefix, no tag).
  Router& routes() { return own_; }
  // Copies the router's routes into the table, each path prefixed once, with the tag and the
  // router's guards. Routes registered on `routes()` before this call come first.
  void mount(const Router& router, const std::string& prefix, const std::string& tag);
  // Adds a middleware; the one added last is the outermost.
  void add_middleware(Middleware m);

  Lifespan& lifespan() { return lifespan_; }

  // The port the server listens on, known once it is bound.
  void set_port(unsigned port) { port_.store(port); }
  unsigned port() const { return port_.load(); }

  // Answers one request: the middlewares, then the routing. Never throws for a handler's
  // failure: errors become their HTTP answers.
  boost::asio::awaitable<Response> handle(RequestContext& ctx);

  // Ends the building: the table and the middleware chain are fixed from here on (the first
  // request does it when nobody did before).
  void freeze();
  // The upload rules of the route a request with this method and decoded path reaches, or null
  // when that route is no upload route (or no route matches).
  const UploadRules* upload_rules(std::string_view method, std::string_view path);

  // The table in matching order.
  const std::vector<Route>& table() const { return table_; }

 private:
  void flush_own();
  // heads_[i], or the empty text for a route added after the table was frozen.
  std::string_view route_head(std::size_t i) const;
  boost::asio::awaitable<Response> route(RequestContext& ctx);

  Router own_;
  std::size_t own_flushed_ = 0;
  std::vector<Route> table_;
  // By route, the literal text its pattern starts with: a path without it is passed over at once.
  std::vector<std::string> heads_;
  std::vector<Middleware> middlewares_;
  Next chain_;
  bool frozen_ = false;
  Lifespan lifespan_;
  std::atomic<unsigned> port_{0};
};

}  // namespace vokmar::http
