/*
 * Forwards the server's log lines to the core log, access lines included, through the single
 * function server_log.
 */
#include "vokmar/api/server_log.h"

#include <cmath>
#include <string>

namespace vokmar::api {

void server_log(core::log::Level level, std::string_view event, core::log::Event context) {
  core::log::emit(level, event, std::move(context));
}

void log_access(std::string_view method, std::string_view path, unsigned status, double duration_ms) {
  // The duration is rounded to two decimals: 12.3456 becomes 1234.56, then 1235, then 12.35.
  server_log(core::log::Level::info, "http.access",
             {{"method", method},
              {"path", path},
              {"status", static_cast<std::int64_t>(status)},
              {"duration_ms", std::round(duration_ms * 100.0) / 100.0}});
}

}  // namespace vokmar::api
