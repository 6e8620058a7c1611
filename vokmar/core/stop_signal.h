#pragma once
// An operator's request to stop a long run (a preparation run, a scout run): set from outside the
// run, tested by it between its steps, never waited on. The work under way when it is set is
// finished; nothing new is started.

#include <atomic>

namespace vokmar::core {

class StopSignal {
 public:
  void set() noexcept { set_.store(true); }
  bool is_set() const noexcept { return set_.load(); }

 private:
  std::atomic<bool> set_{false};
};

}  // namespace vokmar::core
