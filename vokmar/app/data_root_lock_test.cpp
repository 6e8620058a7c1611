#include "vokmar/app/data_root_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vokmar::app {
namespace {

using namespace std::chrono_literals;

// The lock is held by the process that took it, against any other taker, and only the owner can
// read the lock file; a data root that cannot hold the file gives no lock.
TEST(DataRootLock, HeldAgainstEveryOtherTakerUntilItsProcessEnds) {
  testing::TempDir root("lock-root");
  // A child takes the lock and ends: its end lets the lock go.
  const pid_t child = fork();
  if (child == 0) _exit(hold_data_root_lock(root.path(), 0s) ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(hold_data_root_lock(root.path(), 0s));
  struct stat st {};
  ASSERT_EQ(stat((root.path() / DATA_ROOT_LOCK_FILE).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  // Another taker, even in this process, waits its while and gets nothing.
  EXPECT_FALSE(hold_data_root_lock(root.path(), 200ms));

  EXPECT_FALSE(hold_data_root_lock(root.path() / "missing", 0s));
}

}  // namespace
}  // namespace vokmar::app
