#pragma once
// A developer build (or not) for as long as the guard lives, whatever is_dev_build() fixed at its
// first use in this process; what was forced before comes back when the guard goes.

#include <optional>

#include "vokmar/config/settings.h"

namespace vokmar::testing {

class ScopedDevBuild {
 public:
  explicit ScopedDevBuild(bool dev_build = true) : previous_(set_dev_build_for_tests(dev_build)) {}
  ScopedDevBuild(const ScopedDevBuild&) = delete;
  ScopedDevBuild& operator=(const ScopedDevBuild&) = delete;
  ~ScopedDevBuild() { set_dev_build_for_tests(previous_); }

 private:
  std::optional<bool> previous_;
};

}  // namespace vokmar::testing
