#pragma once
// The logging chain of this process and the redaction of the libraries' own log lines.
//
// Structured events (core/log.h) pass, in this fixed order: context merge, level, stack
// information, exception flag, exception formatter, e-mail redaction, time stamp, console
// renderer; each finished line is written whole to standard output under its lock. The chain is
// installed when the library is loaded (before the first event), without any entry point calling
// it; configure_logging() may be called again at any time and only re-arms the chain when the
// configuration in force no longer redacts after the exception formatter.
//
// Lines that do not come from the structured logger (the HTTP server's access and error lines,
// SQLite's error log, libcurl error texts, GLib/GMime messages) go through platform_log(), which
// redacts their content before writing them.

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "vokmar/core/log/log.h"

namespace vokmar::logging {

// The kind of processor that turns `exc_info` into the `exception` text. Any processor of this
// kind counts as an exception renderer for redaction_installed().
class ExceptionRenderer : public core::log::Processor {};

// Removes `exc_info`; when it designates an exception (an ExceptionRef, or true while an exception
// is being handled) sets `exception` to its traceback text.
class ExceptionFormatter final : public ExceptionRenderer {
 public:
  core::log::Event operator()(std::string_view method, core::log::Event event) const override;
};

// When `stack_info` is true: removes it and sets `stack` to "Stack (most recent call last):", a
// line break and the call stack down to the logging call (no final line break).
class StackInfoRenderer final : public core::log::Processor {
 public:
  core::log::Event operator()(std::string_view method, core::log::Event event) const override;
};

// Sets `timestamp` to the local wall-clock time, "%Y-%m-%d %H:%M:%S".
class TimeStamper final : public core::log::Processor {
 public:
  core::log::Event operator()(std::string_view method, core::log::Event event) const override;
};

// The console line: time stamp, level, event, logger columns, then sorted key=value fields, with
// ANSI colours; then the stack and the traceback on the following lines.
class ConsoleRenderer final : public core::log::Renderer {
 public:
  std::string render(std::string_view method, core::log::Event event) const override;
};

// Plain-function steps of the chain (the event is moved through them, not copied).
core::log::Event merge_context(std::string_view method, core::log::Event event);
core::log::Event add_log_level(std::string_view method, core::log::Event event);
core::log::Event set_exc_info(std::string_view method, core::log::Event event);

// A new processor list each call, in the chain's fixed order.
core::log::ProcessorList build_processors();

// Installs both channels: first the platform-line hooks (every call), then the structured chain
// unless redaction_installed(). Idempotent.
void configure_logging();

// True when the configured list holds redact_log_event after a processor of the exception
// renderer kind (the first of each decides).
bool redaction_installed();

// Installs the hooks that route the libraries' own log output through platform_log (SQLite's
// error log callback, which must precede SQLite's initialisation, and GLib's log writer). Does
// nothing once they are in force.
void configure_platform_logging();
bool platform_redaction_installed();

// One log record of a library: the content is redacted, the rendering is left alone.
struct PlatformRecord {
  std::string source;  // the library or component, such as "http", "sqlite", "curl", "glib"
  core::log::Level level = core::log::Level::info;
  std::string message;
  std::exception_ptr exception;  // a logged exception, rendered as its traceback
  std::string exception_text;    // an already rendered traceback
  std::string stack;             // call-stack text
};

// Redacts the record in place: message, then the traceback (rendered from `exception` when no
// text is there yet), then the stack. A failure midway leaves the steps done so far applied.
void redact_platform_record(PlatformRecord& record) noexcept;
// The line of a record: "LEVEL:" filled to 10 characters, "source: ", the message, then the
// traceback and the stack on the following lines.
std::string format_platform_record(const PlatformRecord& record);
// Redacts and writes one record (whole, under the output's lock). Never throws.
void platform_log(PlatformRecord record) noexcept;
void platform_log(std::string_view source, core::log::Level level, std::string_view message) noexcept;
// A libcurl failure: the error buffer's text, or the code's own description when it is empty.
// (libcurl's verbose output is never enabled; its error texts reach the log only this way.)
void platform_log_curl_error(core::log::Level level, int curl_code, std::string_view error_buffer) noexcept;

// Installs the chain when the library is loaded; returns true. Safe to call repeatedly.
bool install_on_load();

}  // namespace vokmar::logging
