/*
 * Records log events for tests by swapping the process's log sink for the life of a
 * ScopedLogCapture. The scope object and the logging module share ownership of the LogCapture,
 * which stores events under a mutex and hands out copies.
 */
#pragma once
// Test helper: captures log events while alive, then puts the previous sink back.

#include <mutex>
#include <string>
#include <vector>

#include "vokmar/core/log.h"

namespace vokmar::security::testing {

struct CapturedEvent {
  std::string level;
  core::log::Event event;

  std::string name() const { return field("event"); }
  // Returns the first text value under the key. A value of another type also gives "<absent>", so
  // has() is the way to test for presence.
  std::string field(const std::string& key) const {
    for (const auto& [k, v] : event)
      if (k == key && v.is<std::string>()) return v.as<std::string>();
    return "<absent>";
  }
  bool has(const std::string& key) const {
    for (const auto& kv : event)
      if (kv.first == key) return true;
    return false;
  }
  // Every text value of the event, concatenated (to check that nothing secret leaked).
  std::string all_text() const {
    std::string s;
    for (const auto& [k, v] : event) {
      s += k + "=";
      // A value that isn't text leaves just "key=;", so a search of the result covers keys and
      // text values only.
      if (v.is<std::string>()) s += v.as<std::string>();
      s += ";";
    }
    return s;
  }
};

class LogCapture : public core::log::Sink {
 public:
  void write(std::string_view method, core::log::Event event) override {
    std::lock_guard g(mu_);
    events_.push_back({std::string(method), std::move(event)});
  }
  std::vector<CapturedEvent> events() const {
    std::lock_guard g(mu_);
    // Returns a copy, so a test can walk the events while other threads go on logging.
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<CapturedEvent> events_;
};

class ScopedLogCapture {
 public:
  // The previous sink must be read before set_sink replaces it. Nested captures must end in
  // reverse order, as scopes do, for the original sink to come back.
  ScopedLogCapture() : previous_(core::log::get_sink()), capture_(std::make_shared<LogCapture>()) {
    core::log::set_sink(capture_);
  }
  ~ScopedLogCapture() { core::log::set_sink(previous_); }
  std::vector<CapturedEvent> events() const { return capture_->events(); }

 private:
  std::shared_ptr<core::log::Sink> previous_;
  std::shared_ptr<LogCapture> capture_;
};

}  // namespace vokmar::security::testing
