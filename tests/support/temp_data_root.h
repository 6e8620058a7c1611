#pragma once
// A fresh data root for one test, named after the test, removed afterwards.

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "vokmar/paths.h"

namespace vokmar::testing {

class TempDataRoot {
 public:
  explicit TempDataRoot(const std::string& tag)
      : root_(std::filesystem::temp_directory_path() /
              ("vokmar_" + tag + "_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    paths::override_data_root_for_testing(root_);
  }
  ~TempDataRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace vokmar::testing
