/*
 * Carries events from emit() to one process-wide sink. emit() puts the name first, keeps the
 * context in its order and attaches the current exception where the level asks for it. Until
 * set_sink() replaces it, FallbackSink prints a plain line to stdout.
 */
#include "vokmar/core/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "vokmar/core/errors.h"

namespace vokmar::core::log {
namespace {

// Minimal sink used until a host installs its chain: event name and raw context on stdout.
class FallbackSink : public Sink {
 public:
  void write(std::string_view method, Event event) override {
    std::string line(method);
    for (auto& [k, v] : event) {
      line += ' ';
      line += k;
      line += '=';
      // Only text, integers and exceptions are shown; a bool, a double or a nested value prints as
      // "...".
      if (v.is<std::string>()) line += v.as<std::string>();
      else if (v.is<std::int64_t>()) line += std::to_string(v.as<std::int64_t>());
      else if (v.is<ExceptionRef>()) line += exception_type_name(v.as<ExceptionRef>().ptr);
      else line += "...";
    }
    line += '\n';
    // The line is built before the lock is taken, and the lock keeps lines from different threads
    // from mixing.
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
};

// Built at first use, so code that logs during static initialization already finds a sink.
std::atomic<std::shared_ptr<Sink>>& sink_slot() {
  static std::atomic<std::shared_ptr<Sink>> slot{std::make_shared<FallbackSink>()};
  return slot;
}

const char* method_name(Level level) {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::error: return "error";
    case Level::exception: return "exception";
  }
  return "info";
}

}  // namespace

void set_sink(std::shared_ptr<Sink> sink) { sink_slot().store(std::move(sink)); }
std::shared_ptr<Sink> get_sink() { return sink_slot().load(); }

void emit(Level level, std::string_view event_name, Event context) {
  Event event;
  event.reserve(context.size() + 2);
  event.emplace_back("event", std::string(event_name));
  for (auto& kv : context) event.push_back(std::move(kv));
  if (level == Level::exception) {
    // An exc_info given by the caller is kept.
    bool has = false;
    for (auto& kv : event) has = has || kv.first == "exc_info";
    if (!has) event.emplace_back("exc_info", ExceptionRef{std::current_exception()});
  }
  // The local shared_ptr keeps the sink alive if another thread replaces it during the write.
  auto sink = get_sink();
  if (sink) sink->write(method_name(level), std::move(event));
}

}  // namespace vokmar::core::log
