#include "vokmar/app/data_root_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vokmar::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The lock is held by the process that took it, against any other taker, and only the owner can
// read the lock file.
TEST(DataRootLock, HeldAgainstEveryOtherTakerUntilItsProcessEnds) {
  testing::TempDir root("lock-root");
  // A child takes the lock and ends: its end lets the lock go.
  const pid_t child = fork();
  if (child == 0) _exit(hold_data_root_lock(root.path(), 0s).outcome == LockOutcome::held ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_EQ(hold_data_root_lock(root.path(), 0s).outcome, LockOutcome::held);
  struct stat st {};
  ASSERT_EQ(stat((root.path() / DATA_ROOT_LOCK_FILE).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  // Another taker, even in this process, waits its while and gets nothing.
  const LockResult other = hold_data_root_lock(root.path(), 200ms);
  EXPECT_EQ(other.outcome, LockOutcome::in_use);
  EXPECT_EQ(other.reason, "");

  // A stop asked during the wait ends it long before the wait's end.
  std::atomic<bool> stop{false};
  std::thread asker([&] {
    std::this_thread::sleep_for(300ms);
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(hold_data_root_lock(root.path(), 120s, [&] { return stop.load(); }).outcome, LockOutcome::stopped);
  asker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

// Runs `take` in a child process that may not override file permissions (an unprivileged user
// when the test runs as root); its outcome and reason, read back through a pipe.
LockResult taken_unprivileged(const std::function<LockResult()>& take) {
  int fds[2];
  if (pipe(fds) != 0) return {LockOutcome::held, "pipe"};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const LockResult r = take();
    const std::string text = std::to_string(static_cast<int>(r.outcome)) + "\n" + r.reason;
    (void)!write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  const auto nl = text.find('\n');
  if (nl == std::string::npos) return {LockOutcome::held, "child failed"};
  return {static_cast<LockOutcome>(std::stoi(text.substr(0, nl))), text.substr(nl + 1)};
}

// A lock file that cannot be opened is its own failure, told at once with the system's reason,
// never "held by another"; a link at the lock path is never followed.
TEST(DataRootLock, ALockFileThatCannotBeOpenedIsAFailureOfItsOwn) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> prepare;
    bool unprivileged;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a directory at the lock path", [](const fs::path& root) { fs::create_directory(root / DATA_ROOT_LOCK_FILE); },
       false, "open: Is a directory"},
      {"a dangling symbolic link",
       [](const fs::path& root) { fs::create_symlink(root / "target", root / DATA_ROOT_LOCK_FILE); }, false,
       "open: Too many levels of symbolic links"},
      {"a link to a file",
       [](const fs::path& root) {
         std::ofstream(root / "target") << "";
         fs::create_symlink(root / "target", root / DATA_ROOT_LOCK_FILE);
       },
       false, "open: Too many levels of symbolic links"},
      {"a missing data root", [](const fs::path& root) { fs::remove(root); }, false,
       "open: No such file or directory"},
      {"a lock file that is not writable",
       [](const fs::path& root) {
         std::ofstream(root / DATA_ROOT_LOCK_FILE) << "";
         fs::permissions(root / DATA_ROOT_LOCK_FILE, fs::perms::owner_read);
         fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
       },
       true, "open: Permission denied"},
      {"a read-only data root",
       [](const fs::path& root) {
         fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
       },
       true, "open: Permission denied"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir("lock-failure");
    const fs::path root = dir.path() / "root";
    fs::create_directory(root);
    c.prepare(root);
    const auto started = std::chrono::steady_clock::now();
    const auto take = [&] { return hold_data_root_lock(root, 30s); };
    const LockResult r = c.unprivileged ? taken_unprivileged(take) : take();
    EXPECT_EQ(r.outcome, LockOutcome::failed) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name << ": no wait";
    if (fs::is_symlink(root / DATA_ROOT_LOCK_FILE) && !c.unprivileged) {
      EXPECT_EQ(fs::exists(root / "target"), std::string(c.name) == "a link to a file")
          << c.name << ": a file was created through the link";
    }
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, ec);
  }
}

}  // namespace
}  // namespace vokmar::app
