#include "vokmar/app/data_root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vokmar::app {

namespace {

constexpr auto RETRY_EVERY = std::chrono::milliseconds(100);

}  // namespace

bool hold_data_root_lock(const std::filesystem::path& data_root, std::chrono::steady_clock::duration wait) {
  const std::string path = (data_root / DATA_ROOT_LOCK_FILE).string();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // the descriptor stays open: the lock with it
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(RETRY_EVERY);
  }
  close(fd);
  return false;
}

}  // namespace vokmar::app
