/*
 * Assembles the server's Application from an AppConfig and produces what describes it: an OpenAPI
 * object and an HTML list of routes. build_app works in a fixed order: documentation routes,
 * middlewares, the mount table, health, static files, lifespan, then freeze(). Since registration
 * order decides which of two equal routes answers, moving a step can change behaviour. The
 * documentation handlers keep a pointer to the Application and walk its route table on every
 * request, so they also list routes added after them. The health answer, by contrast, is computed
 * once while building and reused.
 */
#include "vokmar/app/app.h"

#include <filesystem>

#include "vokmar/access/session_gate.h"
#include "vokmar/account/routes.h"
#include "vokmar/assistant/routes.h"
#include "vokmar/app/lifespan.h"
#include "vokmar/briefs/routes.h"
#include "vokmar/campaigns/routes.h"
#include "vokmar/composer/routes.h"
#include "vokmar/config/paths.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/device/routes.h"
#include "vokmar/drafts/routes.h"
#include "vokmar/drafts/attachment_routes.h"
#include "vokmar/feedback/routes.h"
#include "vokmar/http/middlewares.h"
#include "vokmar/http/static_files.h"
#include "vokmar/mail_client/routes.h"
#include "vokmar/operators/directory_routes.h"
#include "vokmar/pipeline/routes.h"
#include "vokmar/privacy/routes.h"
#include "vokmar/prospects/routes.h"
#include "vokmar/rules/routes.h"
#include "vokmar/sending/routes.h"
#include "vokmar/scout/routes.h"
#include "vokmar/signatures/routes.h"
#include "vokmar/users/routes.h"
#include "vokmar/settings/routes.h"
#include "vokmar/style/routes.h"
#include "vokmar/tracking/routes.h"

namespace vokmar::app {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace log = core::log;
using http::add_static_routes;
using http::Application;
using http::RequestContext;
using http::Response;
using http::Route;
using http::Router;

namespace {

// An area's router; null for an area not built yet, which is mounted with an empty router so its
// prefix and tag are already in place.
struct Mount {
  const char* prefix;
  const char* tag;
  Router (*router)();
};

// Matching order matters: of two routes with the same method and path, the earlier router's
// answers. Four routers share /api/campaigns.
const Mount MOUNTS[] = {
    {.prefix = "/api/users", .tag = "users", .router = &users::router},
    {.prefix = "/api/auth", .tag = "auth", .router = &account::router},
    {.prefix = "/api/operators", .tag = "operators", .router = &operators::directory_router},
    {.prefix = "/api/device", .tag = "device", .router = &device::router},
    {.prefix = "/api/campaigns", .tag = "campaigns", .router = &campaigns::router},
    {.prefix = "/api/campaigns", .tag = "briefs", .router = &briefs::router},
    {.prefix = "/api/briefs", .tag = "briefs", .router = &briefs::extract_router},
    {.prefix = "/api/campaigns", .tag = "pipeline", .router = &pipeline::router},
    {.prefix = "/api/campaigns", .tag = "send", .router = &sending::router},
    {.prefix = "/api/prospects", .tag = "prospects", .router = &prospects::router},
    {.prefix = "/api/drafts", .tag = "drafts", .router = &drafts::router},
    {.prefix = "/api/drafts", .tag = "drafts", .router = &drafts::attachments_router},
    {.prefix = "/api/settings", .tag = "settings", .router = &settings::router},
    {.prefix = "/api/assistant", .tag = "assistant", .router = &assistant::router},
    {.prefix = "/api/mail", .tag = "mail", .router = &mail_client::router},
    {.prefix = "/api/privacy", .tag = "privacy", .router = &privacy::router},
    {.prefix = "/api/rules", .tag = "rules", .router = &rules::router},
    {.prefix = "/api/scout", .tag = "scout", .router = &scout::router},
    {.prefix = "/api/feedback", .tag = "feedback", .router = &feedback::router},
    {.prefix = "/api/signature", .tag = "signature", .router = &signatures::router},
    {.prefix = "/api/style-samples", .tag = "style", .router = &style::router},
    {.prefix = "/api/compose", .tag = "compose", .router = &composer::router},
    {.prefix = "/track", .tag = "tracking", .router = &tracking::router},
};

// Makes text fit for element content or a double-quoted attribute: a<"b" becomes
// a&lt;&quot;b&quot;. A single quote passes unchanged, so the result must not be placed in a
// single-quoted attribute.
std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Lists the routes in table order, which is also matching order, skipping those with
// in_description unset. Titles, paths, methods and tags all go through html_escape before they
// enter the markup.
std::string docs_page(const Application& app, const std::string& title, const std::string& version,
                      const std::string& openapi_url) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"it\"><head><meta charset=\"utf-8\"><title>" +
                     html_escape(title) + "</title></head><body>\n<h1>" + html_escape(APP_TITLE) + " " +
                     html_escape(version) + "</h1>\n<p>" + html_escape(APP_DESCRIPTION) +
                     "</p>\n<p><a href=\"" + html_escape(openapi_url) + "\">" + html_escape(openapi_url) +
                     "</a></p>\n<table>\n<tr><th>Metodo</th><th>Percorso</th><th>Gruppo</th></tr>\n";
  for (const Route& r : app.table()) {
    if (!r.in_description) continue;
    html += "<tr><td>" + html_escape(r.method) + "</td><td><code>" + html_escape(r.pattern.display()) +
            "</code></td><td>" + html_escape(r.tag) + "</td></tr>\n";
  }
  html += "</table>\n</body></html>\n";
  return html;
}

// A name given to the route wins, which is how the health route gets the id "health". Otherwise
// each character of the path that is no letter or digit becomes an underscore, so "/a/{b}" starts
// the id as "_a__b_". The casts to unsigned char matter: the <cctype> functions are undefined for
// negative char values.
std::string operation_id(const Route& r) {
  if (!r.name.empty()) return r.name;
  std::string id;
  for (char c : r.pattern.display()) id += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  for (char c : r.method) id += '_', id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

}  // namespace

// The three URLs are present together or absent together. build_app registers one route per URL
// present, so a build that is not a developer build has no documentation routes at all.
DocsConfig docs_config(bool dev_build) {
  if (!dev_build) return {};
  return {.docs_url = "/docs", .redoc_url = "/redoc", .openapi_url = "/openapi.json"};
}

AppConfig app_config_from_settings() {
  const Settings& s = get_settings();
  return {.cors_origins = s.cors_origins, .static_dir = s.static_dir, .dev_build = is_dev_build()};
}

json::object health_answer(bool dev_build) {
  auto info = paths::version_info();
  return json::object{{"status", "ok"},
                      {"version", info["version"]},
                      {"build", info["build"]},
                      {"build_date", info["build_date"]},
                      {"build_type", info["build_type"]},
                      {"dev_build", dev_build}};
}

// Builds one operation per described route and files it under its path, then its method: GET and
// POST on one path end as a single path entry with the keys "get" and "post". It reads the table
// afresh on each call and keeps nothing between calls.
json::object api_description(const Application& app, const std::string& version) {
  json::object paths_obj;
  for (const Route& r : app.table()) {
    if (!r.in_description) continue;
    json::object op;
    if (!r.tag.empty()) op["tags"] = json::array{json::string(r.tag)};
    op["operationId"] = operation_id(r);
    json::array params;
    // OpenAPI requires every path parameter to be marked as required, and each one is described as
    // a plain string, whatever the handler later makes of it.
    for (const auto& name : r.pattern.param_names())
      params.push_back(json::object{
          {"name", name}, {"in", "path"}, {"required", true}, {"schema", json::object{{"type", "string"}}}});
    if (!params.empty()) op["parameters"] = std::move(params);
    json::object responses{{"200", json::object{{"description", "Successful Response"}}}};
    // body_schema is a callable that may be empty, so it is tested before the call. Only routes
    // that have one get a request body and the 422 answer; the upload flag chooses between a
    // multipart form and JSON.
    if (r.body_schema) {
      op["requestBody"] = json::object{
          {"required", true},
          {"content", json::object{{r.upload ? "multipart/form-data" : "application/json",
                                    json::object{{"schema", r.body_schema()}}}}}};
      responses["422"] = json::object{{"description", "Validation Error"}};
    }
    op["responses"] = std::move(responses);
    // OpenAPI spells the method keys of a path entry in lower case, while the route table holds
    // them as "GET" or "POST".
    std::string method = r.method;
    for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto key = r.pattern.display();
    // Only the first route of a path creates the entry. Assigning a new object each time would
    // erase the methods already filed there.
    if (!paths_obj.contains(key)) paths_obj[key] = json::object{};
    paths_obj[key].as_object()[method] = std::move(op);
  }
  return json::object{
      {"openapi", "3.1.0"},
      {"info", json::object{{"title", APP_TITLE}, {"description", APP_DESCRIPTION}, {"version", version}}},
      {"paths", std::move(paths_obj)}};
}

std::unique_ptr<Application> build_app(const AppConfig& config) {
  auto app = std::make_unique<Application>();
  // The handlers below capture this plain pointer. It stays valid when the unique_ptr is returned,
  // because moving the pointer does not move the Application on the heap.
  Application* self = app.get();
  const std::string version = paths::version_info()["version"];

  DocsConfig docs = docs_config(config.dev_build);
  if (docs.openapi_url) {
    Route& r = self->routes().get(
        *docs.openapi_url, [self, version](RequestContext&) { return api_description(*self, version); });
    r.in_description = false;
  }
  // Both pages have the same content and differ only in their title: substr(1) drops the leading
  // slash, so "/docs" gives a title ending in " - docs". The lambda copies the URL, as the list
  // being looped over is gone after the loop.
  for (const auto& url : {docs.docs_url, docs.redoc_url}) {
    if (!url) continue;
    std::string openapi = docs.openapi_url.value_or("");
    Route& r = self->routes().get(*url, [self, version, openapi, title = *url](RequestContext&) {
      return Response::text(
          docs_page(*self, std::string(APP_TITLE) + " - " + title.substr(1), version, openapi),
          "text/html; charset=utf-8");
    });
    r.in_description = false;
  }

  // The middleware added last is the outermost: cache headers, then cross-origin answers, then
  // the loopback guard, then the session gate, then the routes.
  app->add_middleware(access::session_gate_middleware());
  app->add_middleware(http::loopback_guard_middleware(*self, config.cors_origins));
  // Standing outside the guard and the gate, this middleware also handles the answers those two
  // give themselves, not just those of the routes.
  app->add_middleware(http::cors_middleware(config.cors_origins));
  app->add_middleware(http::cache_control_middleware());

  // A null router function is replaced by an empty Router here and is never called.
  for (const Mount& m : MOUNTS) app->mount(m.router ? m.router() : Router{}, m.prefix, m.tag);

  // The answer names the build that runs, read once: it is then given on the event loop, with no
  // hop to the worker pool.
  const auto health = std::make_shared<const Response>(Response::json(health_answer(config.dev_build)));
  // Each request gets its own copy of the prepared answer, so whatever the middlewares do to a
  // response leaves the shared one unchanged. The shared_ptr keeps it alive for as long as the
  // handler exists.
  app->routes()
      .get("/api/health", [health](RequestContext&) -> boost::asio::awaitable<Response> { co_return *health; })
      .name = "health";

  if (!config.static_dir.empty()) {
    // Made absolute now, so that a later change of the working directory cannot move the folder
    // being served.
    fs::path static_path = fs::absolute(fs::path(config.static_dir));
    // With an error code, is_directory answers false for a missing or unreadable path instead of
    // throwing, so that case ends in the warning. The emptiness test runs only once the path is
    // known to be a directory.
    std::error_code ec;
    // An empty directory holds no user interface: only the API is served, as without one.
    if (!fs::is_directory(static_path, ec) || http::is_empty_directory(static_path)) {
      log::warning("api.static_dir_missing", {{"dir", fs::path(config.static_dir).string()}});
    } else {
      add_static_routes(*app, static_path);
      log::info("api.static_mounted", {{"dir", fs::path(config.static_dir).string()}});
    }
  }

  app->lifespan() = application_lifespan();
  // Must stay after the last route, middleware and lifespan assignment, since the Application no
  // longer changes from here on.
  app->freeze();
  return app;
}

}  // namespace vokmar::app
