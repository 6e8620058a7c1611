#pragma once
// The HTTP server's own log lines (start and stop, failures, one access line per request) all
// pass through here. They are lines of the "http" component written through the redacting
// platform log, like the lines of the other libraries.

#include <string>
#include <string_view>

#include "vokmar/core/log/log.h"

namespace vokmar::http {

void server_log(core::log::Level level, std::string_view message);
// At error level with the exception being handled attached (call inside a catch block).
void server_log_exception(std::string_view message);

// A request field as it may appear in a log line: control characters (C0, DEL and the C1 range
// U+0080..U+009F) and the backslash written as escapes (\x0d, \u009b, \\), so that no client
// can forge a line or send the terminal an escape sequence.
std::string log_safe(std::string_view field);

// One line per answered request: method, path (without the query, which may carry identifiers
// of people), status and duration. Writing a line costs a system call, which the event loop
// should not pay per request: lines are queued here and written by a thread of their own a few
// milliseconds later, in order. The lines of the public tracking endpoints (/track) are written
// at most once a second, each with the number of such lines left out before it.
void log_access(std::string_view method, std::string_view path, unsigned status, double duration_ms);
// Writes the queued access lines now (at stop).
void flush_access_log();

}  // namespace vokmar::http
