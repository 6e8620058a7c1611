/*
 * Turns structured log events and the log output of SQLite, GLib and libcurl into redacted lines
 * on one shared output. The steps listed in build_processors() hand results on through keys of the
 * event itself: stack and exception text are put there before redaction, and the console renderer
 * takes them out last. Library messages skip that list; the two hooks and the curl helper end in
 * platform_log(), which redacts a PlatformRecord and writes it to the same core::log output.
 * install_on_load() starts both paths during static initialisation, and configure_logging() can
 * later restore a list that no longer redacts.
 */
#include "vokmar/logging/logging_config.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <glib.h>
#include <sqlite3.h>

#include <curl/curl.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "vokmar/core/log/redaction.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"

namespace vokmar::logging {
namespace {

using core::log::Event;
using core::log::Value;

// --- event helpers (an event is an ordered list of pairs; the first pair of a key counts) ---

Event::iterator find_key(Event& event, std::string_view key) {
  return std::find_if(event.begin(), event.end(), [&](const auto& kv) { return kv.first == key; });
}

bool has_key(const Event& event, std::string_view key) {
  return std::any_of(event.begin(), event.end(), [&](const auto& kv) { return kv.first == key; });
}

// Overwrites in place, so an existing key keeps its position and gets no second pair; a new key
// goes to the end.
void set_key(Event& event, std::string_view key, Value value) {
  auto it = find_key(event, key);
  if (it != event.end())
    it->second = std::move(value);
  else
    event.emplace_back(std::string(key), std::move(value));
}

std::optional<Value> pop_key(Event& event, std::string_view key) {
  auto it = find_key(event, key);
  if (it == event.end()) return std::nullopt;
  // The value is moved out before erase() destroys the pair. Just the first pair of the key goes;
  // a duplicate further on stays in the event.
  Value v = std::move(it->second);
  event.erase(it);
  return v;
}

bool is_true(const Value& v) { return v.is<bool>() && v.as<bool>(); }

// --- stack text ---

std::string frame_text(const char* symbol) {
  // "module(mangled+0xoff) [0xaddr]": demangle the function name when there is one.
  std::string s(symbol);
  auto open = s.find('(');
  // The search for '+' starts at the bracket, so a plus sign in the module's path is not taken for
  // the offset.
  auto plus = s.find('+', open == std::string::npos ? 0 : open);
  // For "libx.so(_ZN1a1bEv+0x10) [0x7f00]" open is 7 and plus is 17, so the nine characters
  // _ZN1a1bEv are cut out and the result is "  in a::b() (libx.so)". A frame without a symbol
  // name, "libx.so(+0x10)", has plus == open + 1 and keeps its raw text.
  if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
    std::string mangled = s.substr(open + 1, plus - open - 1);
    int status = 0;
    // With null buffers the demangler allocates its result with malloc, so both paths below free
    // it; free() on null does nothing.
    char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled) {
      std::string name(demangled);
      std::free(demangled);
      return "  in " + name + " (" + s.substr(0, open) + ")";
    }
    std::free(demangled);
  }
  return "  " + s;
}

std::string call_stack_text() {
  void* frames[128];
  int n = backtrace(frames, 128);
  // One malloc block holds the pointers and their texts, so just the array is freed. On failure it
  // is null and the result is the heading alone.
  char** symbols = backtrace_symbols(frames, n);
  std::vector<std::string> lines;
  if (symbols) {
    for (int i = 0; i < n; ++i) {
      std::string line = frame_text(symbols[i]);
      // The logging machinery's own frames are left out.
      if (line.find("vokmar::core::log::") != std::string::npos ||
          line.find("vokmar::logging::") != std::string::npos)
        continue;
      lines.push_back(std::move(line));
    }
    std::free(symbols);
  }
  std::string out = "Stack (most recent call last):\n";
  // backtrace() gives the innermost frame first; walking backwards puts the logging call last, as
  // the heading says.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it != lines.rbegin()) out += '\n';
    out += *it;
  }
  return out;
}

// --- console renderer styles ---

constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view BRIGHT = "\x1b[1m";
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view RED = "\x1b[31m";
constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view BLUE = "\x1b[34m";
constexpr std::string_view MAGENTA = "\x1b[35m";
constexpr std::string_view CYAN = "\x1b[36m";
constexpr std::string_view RED_BACK = "\x1b[41m";

// An empty result means no colour, and render() then leaves out the bright code as well.
std::string_view level_colour(std::string_view level) {
  if (level == "critical" || level == "exception" || level == "error") return RED;
  if (level == "warn" || level == "warning") return YELLOW;
  if (level == "info" || level == "debug") return GREEN;
  if (level == "notset") return RED_BACK;
  return {};
}

// A text is written bare unless it holds a space, tab, CR, LF, "=" or a quote.
void append_field_value(std::string& out, const Value& v) {
  if (auto* s = std::get_if<std::string>(&v.get())) {
    if (s->find_first_of(" \t\r\n='\"") == std::string::npos)
      out += *s;
    else
      core::text::append_py_repr(out, *s);
    return;
  }
  core::log::append_repr(out, v);
}

// --- platform channel ---

std::atomic<bool>& platform_installed() {
  // A function-local static is built on first use, so the flag is ready even if another static
  // initialiser asks for it before those of this library have run.
  static std::atomic<bool> installed{false};
  return installed;
}

void sqlite_log_callback(void*, int code, const char* message) noexcept {
  core::log::Level level = core::log::Level::error;
  // Extended result codes keep the primary code in the low byte: 283 & 0xFF is 27, SQLITE_NOTICE,
  // so it is logged as info. The full code still goes into the text.
  int primary = code & 0xFF;
  if (primary == SQLITE_NOTICE)
    level = core::log::Level::info;
  else if (primary == SQLITE_WARNING)
    level = core::log::Level::warning;
  std::string text = "(" + std::to_string(code) + ") " + (message ? message : "");
  platform_log("sqlite", level, text);
}

GLogWriterOutput glib_log_writer(GLogLevelFlags level_flags, const GLogField* fields, gsize n_fields,
                                 gpointer) {
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < n_fields; ++i) {
    // A length of -1 marks a NUL-terminated string; a field with an explicit length may be binary
    // and lack the terminator.
    if (fields[i].length != -1) continue;  // only text fields are read
    const char* value = static_cast<const char*>(fields[i].value);
    if (!value) continue;
    if (std::string_view(fields[i].key) == "MESSAGE")
      message = value;
    else if (std::string_view(fields[i].key) == "GLIB_DOMAIN")
      domain = value;
  }
  // GLib's own filter decides first, so debug and info messages stay silent unless enabled, as
  // with the default writer. The name "glib" means that no domain was given and is passed as null.
  if (g_log_writer_default_would_drop(level_flags, domain == "glib" ? nullptr : domain.c_str()))
    return G_LOG_WRITER_HANDLED;
  core::log::Level level = core::log::Level::info;
  if (level_flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
    level = core::log::Level::error;
  else if (level_flags & G_LOG_LEVEL_WARNING)
    level = core::log::Level::warning;
  else if (level_flags & G_LOG_LEVEL_DEBUG)
    level = core::log::Level::debug;
  platform_log(domain, level, message);
  return G_LOG_WRITER_HANDLED;
}

std::string platform_level_name(core::log::Level level) {
  switch (level) {
    case core::log::Level::debug: return "DEBUG";
    case core::log::Level::info: return "INFO";
    case core::log::Level::warning: return "WARNING";
    case core::log::Level::error:
    case core::log::Level::exception: return "ERROR";
  }
  return "INFO";
}

// A step over a function that takes the event by value.
class StepProcessor final : public core::log::Processor {
 public:
  using Fn = Event (*)(std::string_view, Event);
  explicit StepProcessor(Fn fn) : fn_(fn) {}
  Event operator()(std::string_view method, Event event) const override {
    return fn_(method, std::move(event));
  }

 private:
  Fn fn_;
};

// Recognises redaction by the address of its function inside a FunctionProcessor. The same
// function held by another processor class, or called from a wrapper function, is not found by
// redaction_installed().
bool is_redaction_step(const core::log::Processor* p) {
  auto* f = dynamic_cast<const core::log::FunctionProcessor*>(p);
  return f && f->function() == &core::log::redaction::redact_log_event;
}

}  // namespace

// --- processors ---

Event merge_context(std::string_view, Event event) {
  // Context-local values would be merged here without overriding the event's own keys; nothing
  // in the system binds any, so the event passes unchanged.
  return event;
}

Event add_log_level(std::string_view method, Event event) {
  std::string level(method);
  if (level == "warn")
    level = "warning";
  else if (level == "exception")
    level = "error";
  set_key(event, "level", Value(std::move(level)));
  return event;
}

Event set_exc_info(std::string_view method, Event event) {
  // An exc_info already present is kept, even a false one, so an ExceptionRef in the event is not
  // replaced by a bare true.
  if (method != "exception" || has_key(event, "exc_info")) return event;
  event.emplace_back("exc_info", Value(true));
  return event;
}

Event ExceptionFormatter::operator()(std::string_view, Event event) const {
  auto info = pop_key(event, "exc_info");
  if (!info) return event;
  std::exception_ptr ptr;
  if (info->is<core::log::ExceptionRef>())
    ptr = info->as<core::log::ExceptionRef>().ptr;
  else if (is_true(*info))
    ptr = std::current_exception();
  // current_exception() is null when this thread is handling no exception, so a bare true then
  // adds no traceback. Redaction comes later in the chain and covers the text set here.
  if (ptr) set_key(event, "exception", Value(core::log::format_exception(ptr)));
  return event;
}

Event StackInfoRenderer::operator()(std::string_view, Event event) const {
  auto it = find_key(event, "stack_info");
  if (it == event.end()) return event;
  // Read before erase() invalidates the iterator. The key goes away even when it is false.
  bool wanted = is_true(it->second);
  event.erase(it);
  if (wanted) set_key(event, "stack", Value(call_stack_text()));
  return event;
}

Event TimeStamper::operator()(std::string_view, Event event) const {
  std::time_t now = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(core::now_utc()));
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  set_key(event, "timestamp", Value(std::string(buf, n)));
  return event;
}

std::string ConsoleRenderer::render(std::string_view, Event event) const {
  // Taken out first so that they do not turn up among the key=value fields; both texts are added
  // after the line, while exc_info is simply dropped.
  auto stack = pop_key(event, "stack");
  auto exception = pop_key(event, "exception");
  pop_key(event, "exc_info");

  std::vector<std::string> parts;
  if (auto ts = pop_key(event, "timestamp")) {
    parts.push_back(std::string(DIM) + core::log::str(*ts) + std::string(RESET));
  }
  if (auto level = pop_key(event, "level")) {
    std::string name = core::log::str(*level);
    std::string_view colour = level_colour(name);
    std::string col = "[";
    if (!colour.empty()) {
      col += colour;
      col += BRIGHT;
    }
    col += core::text::ljust(name, 9);
    col += RESET;
    col += ']';
    parts.push_back(std::move(col));
  }
  if (auto name = pop_key(event, "event")) {
    parts.push_back(std::string(BRIGHT) + core::text::ljust(core::log::str(*name), 30) + std::string(RESET));
  }
  for (std::string_view key : {"logger", "logger_name"}) {
    if (auto logger = pop_key(event, key)) {
      parts.push_back("[" + std::string(BLUE) + std::string(BRIGHT) + core::log::str(*logger) +
                      std::string(RESET) + "]");
    }
  }
  // Makes the order of fields independent of the call; being stable, the sort leaves pairs with
  // the same key in the order given.
  std::stable_sort(event.begin(), event.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, value] : event) {
    std::string field(CYAN);
    field += key;
    field += RESET;
    field += '=';
    field += MAGENTA;
    append_field_value(field, value);
    field += RESET;
    parts.push_back(std::move(field));
  }

  std::string line;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!line.empty()) line += ' ';
    line += p;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();

  if (stack) {
    line += '\n';
    line += core::log::str(*stack);
    // A rule of 79 '=' stands between the two texts, with an empty line on each side.
    if (exception) {
      line += "\n\n";
      line.append(79, '=');
      line += '\n';
    }
  }
  if (exception) {
    line += '\n';
    line += core::log::str(*exception);
  }
  return line;
}

core::log::ProcessorList build_processors() {
  using core::log::FunctionProcessor;
  // Redaction stands after the steps that add stack and exception text, so it covers them, and
  // before the renderer, which turns the event into a string. It has to be a FunctionProcessor
  // because is_redaction_step() looks for that type; as a StepProcessor it would make
  // redaction_installed() return false.
  return {
      std::make_shared<StepProcessor>(&merge_context),
      std::make_shared<StepProcessor>(&add_log_level),
      std::make_shared<StackInfoRenderer>(),
      std::make_shared<StepProcessor>(&set_exc_info),
      std::make_shared<ExceptionFormatter>(),
      std::make_shared<FunctionProcessor>(&core::log::redaction::redact_log_event),
      std::make_shared<TimeStamper>(),
      std::make_shared<ConsoleRenderer>(),
  };
}

bool redaction_installed() {
  auto processors = core::log::get_processors();
  if (!processors) return false;
  std::optional<std::size_t> redaction, renderer;
  for (std::size_t i = 0; i < processors->size(); ++i) {
    const core::log::Processor* p = (*processors)[i].get();
    if (!redaction && is_redaction_step(p)) redaction = i;
    if (!renderer && dynamic_cast<const ExceptionRenderer*>(p)) renderer = i;
  }
  // In the built list the formatter is at 4 and redaction at 5, so this is true. For {redact,
  // formatter, redact} it compares 1 < 0 and is false, although a later step redacts.
  return redaction && renderer && *renderer < *redaction;
}

void configure_logging() {
  configure_platform_logging();
  if (redaction_installed()) return;
  core::log::set_processors(build_processors());
}

void configure_platform_logging() {
  static std::once_flag once;
  // GLib accepts a log writer once per process, so a second run has to be ruled out.
  std::call_once(once, [] {
    // Only possible before SQLite is initialised; later it is refused and the hook stays off.
    int rc = sqlite3_config(SQLITE_CONFIG_LOG, &sqlite_log_callback, nullptr);
    g_log_set_writer_func(&glib_log_writer, nullptr, nullptr);
    platform_installed().store(rc == SQLITE_OK);
  });
}

bool platform_redaction_installed() { return platform_installed().load(); }

void redact_platform_record(PlatformRecord& record) noexcept {
  using core::log::redaction::redact_emails;
  try {
    record.message = redact_emails(record.message);
    // The exception is rendered only when no text is there yet, so a second pass redacts the text
    // it finds and does not render again.
    if (record.exception && record.exception_text.empty()) {
      record.exception_text = redact_emails(core::log::format_exception(record.exception) + "\n");
    } else if (!record.exception_text.empty()) {
      record.exception_text = redact_emails(record.exception_text);
    }
    if (!record.stack.empty()) record.stack = redact_emails(record.stack);
  } catch (...) {
    // The record keeps the steps done so far and is still written.
  }
}

std::string format_platform_record(const PlatformRecord& record) {
  std::string line = core::text::ljust(platform_level_name(record.level) + ":", 10);
  line += record.source;
  line += ": ";
  line += record.message;
  // Trailing line breaks are dropped, among them the one redact_platform_record() adds, so no
  // empty line comes between traceback and stack.
  std::string_view exc = record.exception_text;
  while (!exc.empty() && exc.back() == '\n') exc.remove_suffix(1);
  if (!exc.empty()) {
    line += '\n';
    line += exc;
  }
  if (!record.stack.empty()) {
    line += '\n';
    line += record.stack;
  }
  return line;
}

void platform_log(PlatformRecord record) noexcept {
  try {
    redact_platform_record(record);
    auto out = core::log::get_output();
    if (out) out->write_line(format_platform_record(record));
  } catch (...) {
    // A library's log line never fails the library.
  }
}

void platform_log(std::string_view source, core::log::Level level, std::string_view message) noexcept {
  // Copying into the record can throw, and an exception leaving a noexcept function ends the
  // process, so the copies are inside the try block.
  try {
    PlatformRecord record;
    record.source = std::string(source);
    record.level = level;
    record.message = std::string(message);
    platform_log(std::move(record));
  } catch (...) {
  }
}

void platform_log_curl_error(core::log::Level level, int curl_code, std::string_view error_buffer) noexcept {
  try {
    // Code 7 with the text "refused\n" gives "(7) refused"; the line breaks are trimmed because
    // write_line() ends the line itself.
    std::string text = "(" + std::to_string(curl_code) + ") ";
    if (!error_buffer.empty())
      text += error_buffer;
    else
      text += curl_easy_strerror(static_cast<CURLcode>(curl_code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    platform_log("curl", level, text);
  } catch (...) {
  }
}

bool install_on_load() {
  // The core logger gets configure_logging() as its install hook, and the same function also runs
  // right here, so the chain does not wait for the hook to be called.
  core::log::set_install_hook(&configure_logging);
  configure_logging();
  return true;
}

namespace {
// The chain is in force as soon as this library is loaded.
[[maybe_unused]] const bool installed_on_load = install_on_load();
}  // namespace

}  // namespace vokmar::logging
