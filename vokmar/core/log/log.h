#pragma once
// Structured logging front end: every component logs events named `area.action[.detail]` with
// key=value context through these functions. The processing chain (exception rendering,
// redaction, time stamp, rendering) is installed when the application is loaded; see
// vokmar/logging_config.h.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vokmar::core::log {

class Value;
using List = std::vector<Value>;
// Ordered mapping: keys keep the order in which they were given.
using Map = std::vector<std::pair<std::string, Value>>;
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};
struct None {
  bool operator==(const None&) const = default;
};
// An exception attached to an event; rendered from its stable type name, message and causes.
struct ExceptionRef {
  std::exception_ptr ptr;
  bool operator==(const ExceptionRef& o) const { return ptr == o.ptr; }
};

class Value {
 public:
  using Variant = std::variant<None, bool, std::int64_t, double, std::string, Bytes, List, Map, ExceptionRef>;

  Value() = default;
  Value(None) {}
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Value(I i)
      : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(float d) : v_(static_cast<double>(d)) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Map m) : v_(std::move(m)) {}
  Value(ExceptionRef e) : v_(std::move(e)) {}

  const Variant& get() const { return v_; }
  Variant& get() { return v_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <typename T>
  const T& as() const {
    return std::get<T>(v_);
  }
  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  Variant v_;
};

using Event = Map;

// The most code points of a text that a request supplied (an id, a file name) a log line carries.
inline constexpr std::size_t USER_TEXT_LOG_CHARS = 200;
// Such a text as a log value: whole up to USER_TEXT_LOG_CHARS code points, otherwise its first
// USER_TEXT_LOG_CHARS followed by "...", so that no request makes a log line of its own size.
Value user_text(std::string_view text);

enum class Level { debug, info, warning, error, exception };

// Python-style literal representation: numbers in decimal, None, True/False, texts quoted as by
// repr(), bytes as b'...', lists in brackets, mappings in braces, an exception as Type('message').
std::string repr(const Value& value);
void append_repr(std::string& out, const Value& value);
// Text form: a text as it stands, every other value as its representation.
std::string str(const Value& value);

// Stable type name and message of an exception (a non-standard exception gives "Exception" and
// an empty message).
struct ExceptionInfo {
  std::string type_name;
  std::string message;
};
ExceptionInfo describe_exception(const std::exception_ptr& ptr);
// Traceback text of an exception, without a final line break: one "Type: message" block per
// exception of its chain of nested causes (std::nested_exception), innermost first, separated by
// "The above exception was the direct cause of the following exception:". Empty for a null ptr.
std::string format_exception(const std::exception_ptr& ptr);

// --- processing chain ---

// One step of the chain: receives the logging method name ("debug", "info", "warning", "error")
// and the event, and returns the event for the next step.
class Processor {
 public:
  virtual ~Processor() = default;
  virtual Event operator()(std::string_view method, Event event) const = 0;
};

// A step that is a plain function; the function is its identity.
using ProcessorFunction = Event (*)(std::string_view method, const Event& event);
class FunctionProcessor final : public Processor {
 public:
  explicit FunctionProcessor(ProcessorFunction fn) : fn_(fn) {}
  Event operator()(std::string_view method, Event event) const override { return fn_(method, event); }
  ProcessorFunction function() const { return fn_; }

 private:
  ProcessorFunction fn_;
};

// The last step: turns the event into the output text (without the final line break).
class Renderer : public Processor {
 public:
  virtual std::string render(std::string_view method, Event event) const = 0;
  Event operator()(std::string_view, Event event) const override { return event; }
};

using ProcessorList = std::vector<std::shared_ptr<const Processor>>;

// The configured processor list (process-wide). Loggers are not cached: a new list applies from
// the next logging call. Never configured: an empty list.
void set_processors(ProcessorList processors);
std::shared_ptr<const ProcessorList> get_processors();

// Runs the steps in order; the first Renderer ends the chain and gives the text. A list without
// a renderer ends in a plain key=value rendering of the (redacted) event.
std::string run_processors(const ProcessorList& processors, std::string_view method, Event event);

// Where finished lines go. write_line writes the text and one line break as one piece, flushed
// at once, so that lines of different threads never interleave.
class Output {
 public:
  virtual ~Output() = default;
  virtual void write_line(std::string_view text) = 0;
};
// Standard output: UTF-8 with every invalid byte sequence replaced by U+FFFD, under the lock that
// every writer of standard output in this process shares.
std::shared_ptr<Output> stdout_output();
void set_output(std::shared_ptr<Output> output);
std::shared_ptr<Output> get_output();

// Writes `text` as it stands (no line break added) to standard output / standard error, as UTF-8
// with replacement, under the stream's lock, flushed.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// The installed chain: receives the method name and the event (with `event` set) and writes it.
// The default sink runs the configured processors and writes the text to the output.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view method, Event event) = 0;
};

// Installs the process-wide sink (thread-safe; loggers are not cached, so it applies at once).
void set_sink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> get_sink();
// The sink that runs the configured processors and writes to the output.
std::shared_ptr<Sink> default_sink();

// A function run once before the first event is emitted (the application registers its chain
// installation here when it is loaded, so no entry point has to remember it).
void set_install_hook(void (*hook)());

// Emits one event. `event_name` goes under the key "event" ahead of the context. Never throws.
// Level::exception is written under the method name "error" with `exc_info` set to the exception
// being handled, unless the context already has `exc_info`.
void emit(Level level, std::string_view event_name, Event context) noexcept;

inline void debug(std::string_view name, Event ctx = {}) { emit(Level::debug, name, std::move(ctx)); }
inline void info(std::string_view name, Event ctx = {}) { emit(Level::info, name, std::move(ctx)); }
inline void warning(std::string_view name, Event ctx = {}) { emit(Level::warning, name, std::move(ctx)); }
inline void error(std::string_view name, Event ctx = {}) { emit(Level::error, name, std::move(ctx)); }
// Logs at level "error" with the exception being handled (std::current_exception()) attached.
inline void exception(std::string_view name, Event ctx = {}) { emit(Level::exception, name, std::move(ctx)); }

// Name of a level as a method name ("exception" gives "error").
std::string_view method_name(Level level) noexcept;

}  // namespace vokmar::core::log
