// HTTP requests up to the handler: the raw bytes read by the request parser with the server's
// limits, the target split into its canonical path and query, the Host and Origin checks, the
// cache and cross-origin middlewares and the routing by path patterns (parameters, numbers,
// whole paths, a fallback kept off the API).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "fuzz/fuzz_support.h"
#include "vokmar/http/application.h"
#include "vokmar/http/canonical_path.h"
#include "vokmar/http/middlewares.h"
#include "vokmar/http/request.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace vokmar::http;

constexpr unsigned kPort = 8000;

asio::awaitable<Response> echo(RequestContext& ctx) {
  boost::json::object o;
  for (const auto& [name, value] : ctx.path_params()) o[name] = value;
  co_return Response::json(o);
}

Application& app() {
  static Application* a = [] {
    auto* built = new Application();
    built->set_port(kPort);
    Router api;
    api.get("/health", echo);
    api.get("/campaigns", echo);
    api.post("/campaigns", echo);
    api.get("/campaigns/{campaign_id}", echo);
    api.patch("/campaigns/{campaign_id}", echo);
    api.get("/campaigns/{campaign_id}/prospects/{prospect_id:int}", echo);
    api.get("/files/{file_path:path}", echo);
    built->mount(api, "/api", "fuzz");
    Router track;
    track.get("/open/{token}.gif", echo);
    built->mount(track, "/track", "tracking");
    Route& fallback = built->routes().get("/{full_path:path}", echo);
    fallback.not_under = {"/api/", "/track/"};
    const std::vector<std::string> origins = {"http://localhost:5173"};
    built->add_middleware(loopback_guard_middleware(*built, origins));
    built->add_middleware(cors_middleware(origins));
    built->add_middleware(cache_control_middleware());
    built->freeze();
    return built;
  }();
  return *a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vokmar::fuzz::silence_logs();
  beast::http::request_parser<beast::http::string_body> parser;
  parser.header_limit(32 * 1024);
  parser.body_limit(64 * 1024);
  parser.eager(true);
  beast::error_code ec;
  std::size_t used = parser.put(asio::buffer(data, size), ec);
  (void)used;
  if (ec || !parser.is_header_done()) return 0;
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec) return 0;
  }
  HttpRequest request = parser.release();

  if (auto host = request.find(beast::http::field::host); host != request.end())
    (void)is_loopback_host(host->value(), kPort);
  if (auto origin = request.find(beast::http::field::origin); origin != request.end())
    (void)is_own_origin(origin->value(), kPort);

  std::string path;
  QueryParams query;
  const TargetParse parsed = parse_request_target(request.target(), path, query);
  if (parsed != TargetParse::ok) return 0;
  // The canonical path is a fixed point of its own reading.
  if (auto again = canonical_path(path); !again) {
    // A decoded path may hold "%2F" spelled out again; only a plain one must come back unchanged.
    if (path.find('%') == std::string::npos) __builtin_trap();
  } else if (path.find('%') == std::string::npos && *again != path) {
    __builtin_trap();
  }
  (void)cache_control_for(path);

  RequestContext ctx(std::move(request), std::move(path), std::move(query));
  (void)request_authority(ctx);
  asio::io_context loop;
  bool answered = false;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        Response r = co_await app().handle(ctx);
        answered = r.status >= 100 && r.status < 600;
      },
      asio::detached);
  loop.run();
  if (!answered) __builtin_trap();
  return 0;
}
