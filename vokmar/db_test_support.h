#pragma once
// Test helpers: a database file in a temporary directory installed as the process engine, and a
// log sink that keeps the events it receives.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "vokmar/core/log.h"
#include "vokmar/db.h"
#include "vokmar/schema.h"

namespace vokmar::testing {

inline std::filesystem::path make_temp_dir(const std::string& stem) {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() /
             (stem + "-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

class TempDatabase {
 public:
  explicit TempDatabase(bool with_tables = true,
                        std::chrono::milliseconds busy_timeout = std::chrono::seconds(30))
      : dir_(make_temp_dir("vokmar-db")) {
    engine_ = std::make_shared<db::Engine>(dir_ / "vokmar.db", busy_timeout);
    db::set_engine_for_testing(engine_);
    if (with_tables) {
      db::Connection c(engine_->file(), busy_timeout);
      db::create_missing_tables(c.db);
    }
  }
  ~TempDatabase() {
    db::set_engine_for_testing(nullptr);
    engine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& file() const { return engine_->file(); }
  db::Engine& engine() { return *engine_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<db::Engine> engine_;
};

class CapturingSink : public core::log::Sink {
 public:
  struct Entry {
    std::string method;
    core::log::Event event;
    std::string name() const { return event.front().second.as<std::string>(); }
    const core::log::Value* field(const std::string& key) const {
      for (auto& [k, v] : event)
        if (k == key) return &v;
      return nullptr;
    }
  };
  void write(std::string_view method, core::log::Event event) override {
    std::lock_guard lock(mu_);
    entries_.push_back({std::string(method), std::move(event)});
  }
  std::vector<Entry> entries() {
    std::lock_guard lock(mu_);
    return entries_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : entries()) out.push_back(e.name());
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Entry> entries_;
};

// Installs a CapturingSink for the lifetime of the guard, then puts the previous sink back.
class CaptureLogs {
 public:
  CaptureLogs() : previous_(core::log::get_sink()), sink_(std::make_shared<CapturingSink>()) {
    core::log::set_sink(sink_);
  }
  ~CaptureLogs() { core::log::set_sink(previous_); }
  CapturingSink& operator*() { return *sink_; }
  CapturingSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<core::log::Sink> previous_;
  std::shared_ptr<CapturingSink> sink_;
};

}  // namespace vokmar::testing
