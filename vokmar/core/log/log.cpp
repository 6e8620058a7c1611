/*
 * Takes an event from emit() to an output. emit() first gives the install hook its chance, then
 * builds the event and hands it to the current sink. The default sink runs the processors to get
 * one text and passes it to the current output. Sink, processors and output each sit in their own
 * atomic shared pointer, so one can be replaced while other threads log, and a write under way
 * keeps the object it loaded. Values are rendered in the style of Python's repr.
 */
#include "vokmar/core/log/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "vokmar/core/errors.h"
#include "vokmar/core/log/redaction.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::log {
namespace {

std::mutex& stdout_mutex() {
  static std::mutex mu;
  return mu;
}

std::mutex& stderr_mutex() {
  static std::mutex mu;
  return mu;
}

// The caller holds the mutex of the stream, since write and flush are separate steps. Only text
// that is not valid UTF-8 pays for a converted copy.
void write_stream(std::FILE* stream, std::string_view text) {
  if (text::is_valid_utf8(text)) {
    std::fwrite(text.data(), 1, text.size(), stream);
  } else {
    std::string clean = text::to_valid_utf8(text);
    std::fwrite(clean.data(), 1, clean.size(), stream);
  }
  std::fflush(stream);
}

class StdoutOutput final : public Output {
 public:
  // The newline is joined on first so that text and line end go out under one lock; two calls
  // could let another thread's line in between.
  void write_line(std::string_view text) override {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    write_stdout(line);
  }
};

std::atomic<std::shared_ptr<Output>>& output_slot() {
  static std::atomic<std::shared_ptr<Output>> slot{stdout_output()};
  return slot;
}

// The list is const and replaced as a whole, so readers can walk it without a lock.
std::atomic<std::shared_ptr<const ProcessorList>>& processors_slot() {
  static std::atomic<std::shared_ptr<const ProcessorList>> slot{std::make_shared<const ProcessorList>()};
  return slot;
}

class PipelineSink final : public Sink {
 public:
  void write(std::string_view method, Event event) override {
    auto processors = get_processors();
    std::string text = run_processors(*processors, method, std::move(event));
    auto out = get_output();
    if (out) out->write_line(text);
  }
};

std::atomic<std::shared_ptr<Sink>>& sink_slot() {
  static std::atomic<std::shared_ptr<Sink>> slot{default_sink()};
  return slot;
}

std::atomic<void (*)()>& install_hook() {
  static std::atomic<void (*)()> hook{nullptr};
  return hook;
}

std::atomic<bool>& install_done() {
  static std::atomic<bool> done{false};
  return done;
}

// Runs the hook to completion once. The acquire load pairs with the release store, so a thread
// that sees the flag also sees what the hook set up; others wait on the mutex. A hook that throws
// leaves the flag unset and runs again at the next event. The hook must not call emit() itself,
// which would lock the same non-recursive mutex twice.
void run_install_hook() {
  if (install_done().load(std::memory_order_acquire)) return;
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (install_done().load(std::memory_order_relaxed)) return;
  auto hook = install_hook().load();
  if (!hook) return;  // nothing registered yet: try again at the next event
  hook();
  install_done().store(true, std::memory_order_release);
}

// An empty message leaves just the type name and "()".
void append_exception_repr(std::string& out, const ExceptionRef& e) {
  if (!e.ptr) {
    out += "None";
    return;
  }
  ExceptionInfo info = describe_exception(e.ptr);
  out += info.type_name;
  out += '(';
  if (!info.message.empty()) text::append_py_repr(out, info.message);
  out += ')';
}

}  // namespace

// Calls itself for the items of lists and maps. A list of 1, true and none becomes [1, True,
// None], and map keys are quoted like strings.
void append_repr(std::string& out, const Value& value) {
  const auto& v = value.get();
  if (auto* s = std::get_if<std::string>(&v)) {
    text::append_py_repr(out, *s);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    out += std::to_string(*i);
  } else if (auto* b = std::get_if<bool>(&v)) {
    out += *b ? "True" : "False";
  } else if (auto* d = std::get_if<double>(&v)) {
    out += text::py_float_repr(*d);
  } else if (std::holds_alternative<None>(v)) {
    out += "None";
  } else if (auto* by = std::get_if<Bytes>(&v)) {
    out += text::py_bytes_repr(by->data);
  } else if (auto* l = std::get_if<List>(&v)) {
    out += '[';
    for (std::size_t k = 0; k < l->size(); ++k) {
      if (k) out += ", ";
      append_repr(out, (*l)[k]);
    }
    out += ']';
  } else if (auto* m = std::get_if<Map>(&v)) {
    out += '{';
    for (std::size_t k = 0; k < m->size(); ++k) {
      if (k) out += ", ";
      text::append_py_repr(out, (*m)[k].first);
      out += ": ";
      append_repr(out, (*m)[k].second);
    }
    out += '}';
  } else if (auto* e = std::get_if<ExceptionRef>(&v)) {
    append_exception_repr(out, *e);
  }
}

Value user_text(std::string_view text) {
  const std::string_view kept = text::head(text, USER_TEXT_LOG_CHARS);
  // Equal sizes mean nothing was cut, so no "..." is added.
  if (kept.size() == text.size()) return Value(text);
  return Value(std::string(kept) + "...");
}

std::string repr(const Value& value) {
  std::string out;
  append_repr(out, value);
  return out;
}

// A string at the top level comes back without quotes, but strings inside a list or map keep
// theirs.
std::string str(const Value& value) {
  if (auto* s = std::get_if<std::string>(&value.get())) return *s;
  return repr(value);
}

ExceptionInfo describe_exception(const std::exception_ptr& ptr) {
  if (!ptr) return {"Exception", ""};
  try {
    // An exception_ptr gives no direct access to its object, so it is rethrown and caught here. A
    // thrown value not derived from std::exception has no message to read.
    std::rethrow_exception(ptr);
  } catch (const std::exception& e) {
    return {exception_type_name(e), e.what()};
  } catch (...) {
    return {"Exception", ""};
  }
}

std::string format_exception(const std::exception_ptr& ptr) {
  // Outermost first while walking; written innermost first, like a chained traceback.
  std::vector<ExceptionInfo> chain;
  std::exception_ptr current = ptr;
  // Bounds the walk. As it starts from the outermost exception, the innermost causes are the ones
  // dropped in a longer chain.
  constexpr std::size_t kMaxChain = 64;
  while (current && chain.size() < kMaxChain) {
    std::exception_ptr next;
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      chain.push_back({exception_type_name(e), e.what()});
      // std::throw_with_nested adds std::nested_exception as a base, which this cast finds.
      // Without it `next` stays null and the loop ends.
      if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
    } catch (...) {
      chain.push_back({"Exception", ""});
    }
    current = next;
  }
  std::string out;
  // An exception A caused by B is stored as A, B and written as B, the separator, then A.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin())
      out += "\n\nThe above exception was the direct cause of the following exception:\n\n";
    out += it->type_name;
    if (!it->message.empty()) {
      out += ": ";
      out += it->message;
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void set_processors(ProcessorList processors) {
  processors_slot().store(std::make_shared<const ProcessorList>(std::move(processors)));
}

std::shared_ptr<const ProcessorList> get_processors() { return processors_slot().load(); }

std::string run_processors(const ProcessorList& processors, std::string_view method, Event event) {
  // Each processor's result is the input of the next, so their order matters. The first Renderer
  // ends the run: entries after it are not called. Null entries are skipped.
  for (const auto& p : processors) {
    if (!p) continue;
    if (auto* renderer = dynamic_cast<const Renderer*>(p.get()))
      return renderer->render(method, std::move(event));
    event = (*p)(method, std::move(event));
  }
  // No renderer configured: a plain rendering that still never shows an address.
  Event clean = log::redaction::redact_log_event(method, event);
  std::string line(method);
  for (const auto& [k, v] : clean) {
    line += ' ';
    line += k;
    line += '=';
    if (auto* s = std::get_if<std::string>(&v.get()))
      line += *s;
    else
      append_repr(line, v);
  }
  return line;
}

std::shared_ptr<Output> stdout_output() {
  static std::shared_ptr<Output> out = std::make_shared<StdoutOutput>();
  return out;
}

void set_output(std::shared_ptr<Output> output) { output_slot().store(std::move(output)); }
std::shared_ptr<Output> get_output() { return output_slot().load(); }

void write_stdout(std::string_view text) {
  std::lock_guard lock(stdout_mutex());
  write_stream(stdout, text);
}

void write_stderr(std::string_view text) {
  std::lock_guard lock(stderr_mutex());
  write_stream(stderr, text);
}

std::shared_ptr<Sink> default_sink() {
  static std::shared_ptr<Sink> sink = std::make_shared<PipelineSink>();
  return sink;
}

void set_sink(std::shared_ptr<Sink> sink) { sink_slot().store(std::move(sink)); }
std::shared_ptr<Sink> get_sink() { return sink_slot().load(); }

// Takes effect only until a hook has completed; one stored after that is never run.
void set_install_hook(void (*hook)()) { install_hook().store(hook); }

std::string_view method_name(Level level) noexcept {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::error: return "error";
    // Exceptions reach the sink under the name "error"; the exc_info entry is what sets them
    // apart.
    case Level::exception: return "error";
  }
  return "info";
}

void emit(Level level, std::string_view event_name, Event context) noexcept {
  try {
    run_install_hook();
    Event event;
    // Leaves room for "event" and "exc_info", so the vector does not grow again.
    event.reserve(context.size() + 2);
    event.emplace_back("event", std::string(event_name));
    for (auto& kv : context) event.push_back(std::move(kv));
    if (level == Level::exception) {
      bool has =
          std::any_of(event.begin(), event.end(), [](const auto& kv) { return kv.first == "exc_info"; });
      // Has to be read on the thread that is handling the exception; outside a handler the pointer
      // is null and renders as None.
      if (!has) event.emplace_back("exc_info", ExceptionRef{std::current_exception()});
    }
    auto sink = get_sink();
    if (sink) sink->write(method_name(level), std::move(event));
  } catch (...) {
    // A logging call never fails its caller; the event is lost (only on memory exhaustion or a
    // failing custom sink).
  }
}

}  // namespace vokmar::core::log
