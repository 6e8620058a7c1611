/*
 * The constructor puts an engine on a file in its own directory, installs it for the process and,
 * if asked, creates the tables over a separate connection that closes before the constructor ends.
 * The destructor uninstalls the engine.
 */
#pragma once
// A database file in a temporary directory, installed as the process engine while the object
// lives.

#include <chrono>
#include <filesystem>
#include <memory>

#include "tests/support/temp_dir.h"
#include "vokmar/db/engine.h"
#include "vokmar/db/schema.h"

namespace vokmar::testing {

class TempDatabase {
 public:
  explicit TempDatabase(bool with_tables = true,
                        std::chrono::milliseconds busy_timeout = std::chrono::seconds(30))
      : dir_("db") {
    engine_ = std::make_shared<db::Engine>(dir_.path() / "vokmar.db", busy_timeout);
    db::set_engine_for_testing(engine_);
    if (with_tables) {
      db::Connection c(engine_->file(), busy_timeout);
      db::create_missing_tables(c.db);
    }
  }
  ~TempDatabase() {
    db::set_engine_for_testing(nullptr);
    engine_.reset();
  }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::filesystem::path& file() const { return engine_->file(); }
  db::Engine& engine() { return *engine_; }

 private:
  // Declared before engine_, so it is destroyed after it: the directory outlives this object's
  // hold on the engine.
  TempDir dir_;
  std::shared_ptr<db::Engine> engine_;
};

}  // namespace vokmar::testing
