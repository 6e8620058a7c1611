/*
 * Replaces a small file by writing a temporary sibling, syncing it and renaming it over the
 * target. Both public writers only choose a temporary name and permission bits, then hand over to
 * replace_through, which does the work in that strict order. Every failure up to the rename
 * removes the temporary file and throws.
 */
#include "vokmar/core/text/text.h"
#include "vokmar/security/private_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vokmar/core/crypto/crypto_util.h"

namespace vokmar::security {
namespace fs = std::filesystem;
namespace {

// Takes the error number as an argument because cleanup calls made before it may overwrite errno.
[[noreturn]] void fail(const std::string& what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

using core::text::hex;

void sync_directory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // best effort: the rename itself already happened
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

// For "offline_dek.json" this gives ".offline_dek.json.tmp.".
std::string temp_prefix_for(const fs::path& target) {
  std::string prefix(1, '.');
  prefix += target.filename().string();
  prefix += ".tmp.";
  return prefix;
}

namespace {

void replace_through(const fs::path& target, const fs::path& temp, std::string_view content,
                     const std::function<void()>& before_rename, unsigned mode) {
  const fs::path dir = target.parent_path();
  // O_EXCL refuses a name that already exists, and the mask drops extra bits: 0644 becomes 0600.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0600);
  if (fd < 0) fail("cannot create temporary file", temp, errno);
  auto abandon = [&](const char* what, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    fail(what, temp, err);
  };
  std::size_t done = 0;
  // write may accept only part of the data, so the loop resumes after the last byte taken.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon("cannot write temporary file", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Syncing before the rename keeps a crash from leaving the target's name on data that never
  // reached the disk.
  if (::fsync(fd) != 0) abandon("cannot sync temporary file", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    fail("cannot close temporary file", temp, err);
  }
  if (before_rename) {
    try {
      before_rename();
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    fail("cannot replace file", target, err);
  }
  sync_directory(dir);
}

}  // namespace

void write_private_file_atomically(const fs::path& target, std::string_view content,
                                   const std::function<void()>& before_rename) {
  // Process id plus 12 random hex digits keep concurrent writers apart.
  fs::path temp = target.parent_path() / (temp_prefix_for(target) + std::to_string(::getpid()) + "." +
                                          hex(core::crypto::random_bytes(6)));
  replace_through(target, temp, content, before_rename, 0600);
}

void write_private_file_atomically_as(const fs::path& target, std::string_view content,
                                      const std::string& temp_name, unsigned mode) {
  replace_through(target, target.parent_path() / temp_name, content, nullptr, mode);
}

}  // namespace vokmar::security
