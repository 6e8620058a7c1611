#pragma once
// The data root holds every prospect and mailbox of the user: other local users must not read it.
// Everything the process creates is private to its user (umask 077), and a data root or database
// left readable by an earlier version is made private at start.

#include <filesystem>

namespace vokmar::app {

// Files and directories created from here on get no group or other permissions.
void create_private_files();
// Sets `data_root` to 0700 and `database` with its side files (-wal, -shm, -journal), where they
// exist, to 0600. Failures are ignored: a file the user does not own keeps its mode.
void make_private(const std::filesystem::path& data_root, const std::filesystem::path& database);

}  // namespace vokmar::app
