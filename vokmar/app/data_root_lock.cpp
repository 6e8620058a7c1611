#include "vokmar/app/data_root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace vokmar::app {

namespace {

constexpr auto RETRY_EVERY = std::chrono::milliseconds(100);

LockResult failure(const char* call, int error) {
  return LockResult{LockOutcome::failed, std::string(call) + ": " + std::strerror(error)};
}

}  // namespace

LockResult hold_data_root_lock(const std::filesystem::path& data_root, std::chrono::steady_clock::duration wait,
                               const std::function<bool()>& stop_requested) {
  const std::string path = (data_root / DATA_ROOT_LOCK_FILE).string();
  // A link at the lock path (even a dangling one) is refused, never followed: the lock would
  // otherwise be taken on, or create, a file outside the data root.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failure("open", errno);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return {LockOutcome::held, {}};  // the descriptor stays open: the lock with it
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      close(fd);
      return failure("flock", error);
    }
    if (error == EWOULDBLOCK && std::chrono::steady_clock::now() >= deadline) break;
    if (stop_requested && stop_requested()) {
      close(fd);
      return {LockOutcome::stopped, {}};
    }
    if (error == EWOULDBLOCK) std::this_thread::sleep_for(RETRY_EVERY);
  }
  close(fd);
  return {LockOutcome::in_use, {}};
}

}  // namespace vokmar::app
