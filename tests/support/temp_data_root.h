#pragma once
// A fresh data root for one test, removed afterwards.

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "vokmar/config/paths.h"

namespace vokmar::testing {

class TempDataRoot {
 public:
  explicit TempDataRoot(const std::string& tag) : dir_(tag) {
    paths::override_data_root_for_testing(dir_.path());
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace vokmar::testing
