#pragma once
// Temporary directories for tests: a fresh, uniquely named directory, and its owner that removes
// it with everything inside.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vokmar::testing {

// Creates a new directory "vokmar-<tag>-XXXXXX" in the system's temporary directory.
inline std::filesystem::path make_temp_dir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("vokmar-" + tag + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  return std::filesystem::path(pattern);
}

// Owns a fresh temporary directory and removes it when it goes.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) : path_(make_temp_dir(tag)) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vokmar::testing
