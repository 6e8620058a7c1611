#pragma once
// Waiting on helper processes and the files they write without a timer loop: a wait wakes when a
// watched folder changes (inotify) or the process ends (pidfd), and only a deadline bounds it.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace vokmar::testing {

// A descriptor that becomes readable when process `pid` ends; -1 when the kernel has none.
inline int process_exit_fd(pid_t pid) { return pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1; }

// Waits until `ready()` holds, looking again whenever something in `watched` (a folder, or the
// folder of a file) changes and once more when process `pid` (if any) ends. False when the
// deadline passed or the process ended first with `ready()` still false.
inline bool wait_for_change(const std::filesystem::path& watched, const std::function<bool()>& ready,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10), pid_t pid = -1) {
  const std::filesystem::path folder = std::filesystem::is_directory(watched) ? watched : watched.parent_path();
  const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Watched before the first look, so no change between the look and the wait is missed.
  if (notify >= 0) ::inotify_add_watch(notify, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
  const int exited = process_exit_fd(pid);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool found = false;
  for (;;) {
    if (ready()) {
      found = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd fds[2] = {{notify, POLLIN, 0}, {exited, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left)) < 0) continue;
    if (fds[0].revents & POLLIN) {
      char events[4096];
      while (::read(notify, events, sizeof events) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      found = ready();
      break;
    }
  }
  if (notify >= 0) ::close(notify);
  if (exited >= 0) ::close(exited);
  return found;
}

// Reaps child `pid` if it ends within `timeout`; true when it did.
inline bool wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
  const int exited = process_exit_fd(pid);
  if (exited < 0) return false;
  pollfd fd{exited, POLLIN, 0};
  const bool ended = ::poll(&fd, 1, static_cast<int>(timeout.count())) > 0;
  ::close(exited);
  return ended && ::waitpid(pid, nullptr, 0) == pid;
}

// Stops child `pid`: SIGTERM, then SIGKILL when it has not ended within `grace`; always reaped.
inline void stop_child(pid_t& pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!wait_exit(pid, grace)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

}  // namespace vokmar::testing
