#pragma once
// One serving process per data root: an exclusive lock on a file in the data root, taken before
// the database is opened and held for the life of the process. The kernel lets it go with the
// process however that ends, so a killed process never blocks the next start. The lock file is
// never opened or created through a symbolic link.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace vokmar::app {

inline constexpr const char* DATA_ROOT_LOCK_FILE = "vokmar.lock";
// How long a start waits for the process before it (a restart right after a quit).
inline constexpr std::chrono::seconds DATA_ROOT_LOCK_WAIT{15};

enum class LockOutcome {
  held,     // this process holds it now, until it ends
  in_use,   // another process held it for the whole wait
  failed,   // the lock file cannot be opened or locked: `reason` says why
  stopped,  // `stop_requested` turned true during the wait
};

struct LockResult {
  LockOutcome outcome;
  std::string reason;  // for `failed`: the call that failed and the system's text
};

// Takes the lock of `data_root`, waiting up to `wait` for a process that holds it. The wait is
// given up as soon as `stop_requested` (tested every few tenths of a second) returns true.
LockResult hold_data_root_lock(const std::filesystem::path& data_root, std::chrono::steady_clock::duration wait,
                               const std::function<bool()>& stop_requested = {});

}  // namespace vokmar::app
