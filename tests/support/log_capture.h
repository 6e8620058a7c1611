#pragma once
// Captures the log events written while it lives, then puts the previous sink back.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vokmar/core/log/log.h"

namespace vokmar::testing {

struct CapturedEvent {
  std::string level;
  core::log::Event event;

  std::string name() const { return text("event"); }
  // The value of a field, null when the event has none.
  const core::log::Value* value(const std::string& key) const {
    for (const auto& [k, v] : event)
      if (k == key) return &v;
    return nullptr;
  }
  // The text of a field; "<absent>" when the event has no such text field.
  std::string text(const std::string& key) const {
    const core::log::Value* v = value(key);
    return v && v->is<std::string>() ? v->as<std::string>() : "<absent>";
  }
  bool has(const std::string& key) const { return value(key) != nullptr; }
  // Every text value of the event, concatenated (to check that nothing secret leaked).
  std::string all_text() const {
    std::string s;
    for (const auto& [k, v] : event) {
      s += k + "=";
      if (v.is<std::string>()) s += v.as<std::string>();
      s += ";";
    }
    return s;
  }
};

class LogCapture {
 public:
  LogCapture() : previous_(core::log::get_sink()), sink_(std::make_shared<Sink>()) {
    core::log::set_sink(sink_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { core::log::set_sink(previous_); }

  std::vector<CapturedEvent> events() const {
    std::lock_guard lock(sink_->mu);
    return sink_->events;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.name());
    return out;
  }
  void clear() {
    std::lock_guard lock(sink_->mu);
    sink_->events.clear();
  }

 private:
  struct Sink : core::log::Sink {
    void write(std::string_view level, core::log::Event event) override {
      std::lock_guard lock(mu);
      events.push_back({std::string(level), std::move(event)});
    }
    std::mutex mu;
    std::vector<CapturedEvent> events;
  };

  std::shared_ptr<core::log::Sink> previous_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace vokmar::testing
