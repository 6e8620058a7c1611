#pragma once
// The HTTP server's own log lines (start and stop, failures, one access line per request) all
// pass through here, so where they go is decided in one place.

#include <string_view>

#include "vokmar/core/log.h"

namespace vokmar::api {

void server_log(core::log::Level level, std::string_view event, core::log::Event context = {});
// One line per answered request: method, path (without the query, which may carry identifiers
// of people), status and duration.
void log_access(std::string_view method, std::string_view path, unsigned status, double duration_ms);

}  // namespace vokmar::api
