#pragma once
// One serving process per data root: an exclusive lock on a file in the data root, taken before
// the database is opened and held for the life of the process. The kernel lets it go with the
// process however that ends, so a killed process never blocks the next start.

#include <chrono>
#include <filesystem>

namespace vokmar::app {

inline constexpr const char* DATA_ROOT_LOCK_FILE = "vokmar.lock";
// How long a start waits for the process before it (a restart right after a quit).
inline constexpr std::chrono::seconds DATA_ROOT_LOCK_WAIT{15};

// Takes the lock of `data_root`, waiting up to `wait` for a process that holds it; true when this
// process holds it now (until it ends), false when the wait ran out or the lock file cannot be
// opened.
bool hold_data_root_lock(const std::filesystem::path& data_root, std::chrono::steady_clock::duration wait);

}  // namespace vokmar::app
