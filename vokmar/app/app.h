#pragma once
// The one HTTP application of the process: middlewares, the routers of every area mounted in
// their fixed order, the health route, the API description of a developer build and the web
// user interface.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vokmar/http/application.h"

namespace vokmar::app {

inline constexpr const char* APP_TITLE = "ZARN Vokmar API";
inline constexpr const char* APP_DESCRIPTION = "AI mailing system per outreach B2B";

// Paths of the documentation resources, each absent when not served.
struct DocsConfig {
  std::optional<std::string> docs_url;
  std::optional<std::string> redoc_url;
  std::optional<std::string> openapi_url;
};
DocsConfig docs_config(bool dev_build);

// What the application is built from; read once.
struct AppConfig {
  std::vector<std::string> cors_origins;
  std::string static_dir;  // empty: no web user interface
  bool dev_build = false;
};
// From get_settings() and is_dev_build().
AppConfig app_config_from_settings();

// Builds the application. The result is frozen: nothing about it changes afterwards.
std::unique_ptr<http::Application> build_app(const AppConfig& config);

// The machine-readable description of the application's routes.
boost::json::object api_description(const http::Application& app, const std::string& version);
// GET /api/health answer: status, version, build, build_date, build_type, dev_build.
boost::json::object health_answer(bool dev_build);

}  // namespace vokmar::app
