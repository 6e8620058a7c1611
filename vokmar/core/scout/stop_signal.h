#pragma once
// The operator's request to stop a scout run: set from outside the run (the runs registry), only
// tested by the engine, never waited on.

#include <atomic>

namespace vokmar::core::scout {

class StopSignal {
 public:
  void set() noexcept { set_.store(true); }
  bool is_set() const noexcept { return set_.load(); }

 private:
  std::atomic<bool> set_{false};
};

}  // namespace vokmar::core::scout
