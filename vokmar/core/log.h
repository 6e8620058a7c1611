#pragma once
// Structured logging front end: every component logs events named `area.action[.detail]` with
// key=value context through these functions. The processing chain (redaction, time stamp,
// rendering, output) is installed by the host; see vokmar/logging_config.h.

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
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) : v_(static_cast<std::int64_t>(i)) {}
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
  bool is() const { return std::holds_alternative<T>(v_); }
  template <typename T>
  const T& as() const { return std::get<T>(v_); }
  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  Variant v_;
};

using Event = Map;

enum class Level { debug, info, warning, error, exception };

// The installed chain: receives the method name and the event (with `event` set) and writes it.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view method, Event event) = 0;
};

// Installs the process-wide sink (thread-safe; loggers are not cached, so it applies at once).
void set_sink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> get_sink();

// Emits one event. `event_name` goes under the key "event" ahead of the context.
void emit(Level level, std::string_view event_name, Event context);

inline void debug(std::string_view name, Event ctx = {}) { emit(Level::debug, name, std::move(ctx)); }
inline void info(std::string_view name, Event ctx = {}) { emit(Level::info, name, std::move(ctx)); }
inline void warning(std::string_view name, Event ctx = {}) { emit(Level::warning, name, std::move(ctx)); }
inline void error(std::string_view name, Event ctx = {}) { emit(Level::error, name, std::move(ctx)); }
// Logs at level "error" with the exception being handled (std::current_exception()) attached.
inline void exception(std::string_view name, Event ctx = {}) {
  emit(Level::exception, name, std::move(ctx));
}

}  // namespace vokmar::core::log
