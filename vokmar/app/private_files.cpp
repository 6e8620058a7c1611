/*
 * Restricts access to the owner: umask for new files, chmod for existing ones.
 */
#include "vokmar/app/private_files.h"

#include <sys/stat.h>

namespace vokmar::app {

namespace fs = std::filesystem;

void create_private_files() { ::umask(077); }

void make_private(const fs::path& data_root, const fs::path& database) {
  if (!data_root.empty()) ::chmod(data_root.c_str(), 0700);
  // Otherwise the bare suffixes would name files in the working directory.
  if (database.empty()) return;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path file = database;
    file += suffix;
    ::chmod(file.c_str(), 0600);
  }
}

}  // namespace vokmar::app
