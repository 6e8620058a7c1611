/*
 * Decides where the program finds its resources and keeps its data, and reports its version. A
 * packaged run takes resources from beside the executable and data from the user's data directory;
 * a run from a checkout uses the source tree for both. The two base directories are worked out
 * once and kept under one mutex, and a test override goes before either. Databases, tokens,
 * uploads and account directories hang off data_root(), so they move with it. The version record
 * is cached by file stamp, under a mutex of its own.
 */
#include "vokmar/config/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <boost/json.hpp>

#include "vokmar/config/platform_dirs.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/text/py_str.h"
#include "vokmar/core/runtime_env.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/text/toml_lite.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace vokmar::paths {

namespace fs = std::filesystem;
namespace {

// Guards the three paths below. It is not recursive: code that holds it must not call
// user_data_dir() or data_root().
std::mutex g_mu;
std::optional<fs::path> g_user_data_dir;
std::optional<fs::path> g_data_root;
std::optional<fs::path> g_override;

fs::path executable_path() {
#ifdef __APPLE__
  uint32_t size = 0;
  // The first call has no buffer and only stores the needed size, terminator included; the second
  // fills the buffer.
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  _NSGetExecutablePath(buf.data(), &size);
  // Built from c_str() so that the path ends at the terminator and not at the buffer's full
  // length.
  return fs::canonical(fs::path(buf.c_str()));
#else
  return fs::canonical("/proc/self/exe");
#endif
}

// The executable does not move while the process runs: resolve its path once (resolving it
// costs a system call per path component, and the health route asks on every request).
const fs::path& cached_executable_path() {
  static const fs::path path = executable_path();
  return path;
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// HOME wins over the password database; "/" is the last resort, so the result is never empty
// unless the database entry itself is.
std::string home_dir() {
  std::string home = env_or_empty("HOME");
  if (!home.empty()) return home;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

fs::path repo_root() { return fs::path(VOKMAR_SOURCE_ROOT); }

fs::path resource_root() {
  if (core::is_frozen()) return cached_executable_path().parent_path();
  return repo_root() / "vokmar";
}

fs::path user_data_dir() {
  std::lock_guard lock(g_mu);
  if (g_override) {
    fs::create_directories(*g_override);
    return *g_override;
  }
  // The environment is consulted only the first time; later changes to HOME or XDG_DATA_HOME have
  // no effect on this process.
  if (!g_user_data_dir) {
#ifdef __APPLE__
    auto os = PlatformOs::macos;
#else
    auto os = PlatformOs::linux;
#endif
    g_user_data_dir =
        platform_user_data_dir(os, env_or_empty("XDG_DATA_HOME"), env_or_empty("APPDATA"), home_dir());
  }
  // Repeated on each call, so a directory deleted while the process runs is made again.
  fs::create_directories(*g_user_data_dir);
  return *g_user_data_dir;
}

fs::path data_root() {
  {
    std::lock_guard lock(g_mu);
    if (g_override) {
      fs::create_directories(*g_override);
      return *g_override;
    }
    if (g_data_root) {
      fs::create_directories(*g_data_root);
      return *g_data_root;
    }
  }
  // Worked out with the mutex released, because user_data_dir() locks the same one and would
  // deadlock.
  fs::path root = core::is_frozen() ? user_data_dir() : repo_root() / "data";
  fs::create_directories(root);
  std::lock_guard lock(g_mu);
  // Two threads can both get this far; the first to store its path wins, and both return the
  // stored one.
  if (!g_data_root) g_data_root = root;
  return *g_data_root;
}

// Leaves the cached paths alone and simply takes precedence over them, so it works even after they
// have been filled.
void override_data_root_for_testing(const fs::path& root) {
  std::lock_guard lock(g_mu);
  g_override = root;
}

fs::path frontend_dir() {
  if (core::is_frozen()) return resource_root() / "frontend_dist";
  return repo_root() / "frontend" / "dist";
}

fs::path env_defaults_path() {
  if (core::is_frozen()) return resource_root() / ".env.defaults";
  return repo_root() / ".env.defaults";
}

fs::path env_path() {
  if (core::is_frozen()) return user_data_dir() / ".env";
  // From a checkout the settings file is the working directory's (the checkout root when started
  // by scripts/run.sh), for the loader and the settings editor alike.
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  // When the working directory cannot be determined, the relative name is used.
  return ec ? fs::path(".env") : here / ".env";
}

fs::path db_path() { return data_root() / "vokmar.db"; }

fs::path session_token_path() { return data_root() / "session_tokens.json"; }

// A manifest that cannot be opened or has no project version leaves the version at "dev".
std::map<std::string, std::string> version_info_from_manifest(const fs::path& manifest) {
  std::string version = "dev";
  std::ifstream in(manifest, std::ios::binary);
  if (in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    if (auto v = core::text::toml_lite_get(ss.str(), "project", "version")) version = *v;
  }
  return {{"version", version}, {"build", "sviluppo"}, {"build_date", ""}, {"build_type", "sviluppo"}};
}

namespace {

// Does not fail on a bad record: a missing, unreadable or malformed file gives the placeholders,
// and a member absent from a good record keeps its own placeholder.
std::map<std::string, std::string> read_version_record(const fs::path& file) {
  std::map<std::string, std::string> info = {
      {"version", "?"}, {"build", "?"}, {"build_date", ""}, {"build_type", "consumer"}};
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return info;
  std::ifstream in(file, std::ios::binary);
  if (!in) return info;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return info;
  boost::system::error_code jec;
  auto v = boost::json::parse(ss.str(), jec);
  if (jec || !v.is_object()) return info;
  const auto& o = v.as_object();
  // Left is the key in the result, right the member in the file: "build" is filled from
  // "git_commit".
  const std::pair<const char*, const char*> members[] = {{"version", "version"},
                                                         {"build", "git_commit"},
                                                         {"build_date", "built_at"},
                                                         {"build_type", "build_flavour"}};
  for (auto [key, member] : members) {
    if (auto* m = o.if_contains(member)) info[key] = core::text::py_str(*m);
  }
  return info;
}

// What identifies one content of a file without reading it.
struct FileStamp {
  dev_t dev;
  // A file replaced by renaming another over it normally has a different inode, even with equal
  // size and times.
  ino_t ino;
  off_t size;
  std::int64_t mtime_ns;
  // The change time moves even when a tool sets the modification time back, as unpacking and
  // copying tools may do.
  std::int64_t ctime_ns;
  bool operator==(const FileStamp&) const = default;
};

std::int64_t to_ns(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

#ifdef __APPLE__
const timespec& modified_at(const struct stat& st) { return st.st_mtimespec; }
const timespec& changed_at(const struct stat& st) { return st.st_ctimespec; }
#else
const timespec& modified_at(const struct stat& st) { return st.st_mtim; }
const timespec& changed_at(const struct stat& st) { return st.st_ctim; }
#endif

// The record is read again whenever the file's stamp changes. A file changed in the last moments
// is always read again: two writes within one tick of the file system's clock can leave the same
// stamp behind.
constexpr std::int64_t SETTLED_NS = 2'000'000'000;

struct RecordCache {
  std::mutex mu;
  std::map<std::string, std::pair<FileStamp, std::map<std::string, std::string>>> entries;
};

RecordCache& record_cache() {
  static RecordCache cache;
  return cache;
}

}  // namespace

std::map<std::string, std::string> version_info_from_record(const fs::path& file) {
  struct stat st {};
  // Without a regular file there is no stamp to compare, so the cache is bypassed and the
  // placeholders come back.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return read_version_record(file);
  // Taken before the file is read. If the file changes in between, the new content is stored under
  // the old stamp, and the next call sees a different stamp and reads again.
  const FileStamp stamp{st.st_dev, st.st_ino, st.st_size, to_ns(modified_at(st)), to_ns(changed_at(st))};
  // Compared with the file system's own time stamps, so read from the system clock itself.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The later of the two times counts. A file written 1.5 s ago gives 1,500,000,000, which is not
  // above the limit, so it is read afresh; a time stamp in the future gives a negative age and is
  // treated the same way.
  const bool settled = to_ns(now) - std::max(stamp.mtime_ns, stamp.ctime_ns) > SETTLED_NS;

  RecordCache& cache = record_cache();
  const std::string key = file.string();
  if (settled) {
    std::lock_guard lock(cache.mu);
    if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second.first == stamp)
      return it->second.second;
  }
  // Read without the lock, so a slow disk does not hold up other callers; two threads may read the
  // same file at once, which costs only time.
  auto info = read_version_record(file);
  std::lock_guard lock(cache.mu);
  // An unsettled result is not stored, and any older entry for the path is dropped with it.
  if (settled)
    cache.entries[key] = {stamp, info};
  else
    cache.entries.erase(key);
  return info;
}

std::map<std::string, std::string> version_info() {
  if (!core::is_frozen()) return version_info_from_manifest(repo_root() / "project.toml");
  return version_info_from_record(resource_root() / "version.json");
}

// Accepts ASCII letters, digits, "_" and "-" only. With no dot or slash allowed, "..", "a/b" and
// an absolute path are all refused, so an accepted id is exactly one path component. Explicit
// ranges keep the answer independent of the locale.
bool is_safe_account_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string safe_account_id(std::string_view id) {
  if (!is_safe_account_id(id))
    throw core::ValueError("account_id non valido per path: " + core::text::py_repr(id));
  return std::string(id);
}

// Throws ValueError for an id that is refused. The account's directory is only named, not created,
// unlike those of uploads_dir() and its neighbours.
fs::path resolve_account_data_dir(std::string_view account_id) {
  fs::path accounts = data_root() / "accounts";
  return accounts / safe_account_id(account_id);
}

fs::path offline_dek_path(std::string_view account_id) {
  return resolve_account_data_dir(account_id) / "offline_dek.json";
}

fs::path uploads_dir() {
  fs::path p = data_root() / "uploads";
  fs::create_directories(p);
  return p;
}

fs::path cache_dir() {
  fs::path p = data_root() / "cache";
  fs::create_directories(p);
  return p;
}

fs::path input_dir() {
  fs::path p = data_root() / "input";
  fs::create_directories(p);
  return p;
}

void seed_settings_file(const fs::path& env) {
  std::error_code ec;
  // Looks at the link itself and not its target, so a symbolic link that points nowhere still
  // counts as present and is left alone.
  if (fs::exists(fs::symlink_status(env, ec))) return;
  if (env.has_parent_path()) fs::create_directories(env.parent_path());
  // The settings file holds secrets: owner-only from the start.
  int fd = ::open(env.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // O_EXCL makes creation fail if another process made the file after the check above. That is
    // no error: the file exists, and its content stays untouched.
    if (errno == EEXIST) return;
    throw fs::filesystem_error("cannot create settings file", env,
                               std::error_code(errno, std::generic_category()));
  }
  ::close(fd);
}

void seed_user_dir() {
  // Called for its side effect of creating the data directory.
  data_root();
  seed_settings_file(env_path());
}

}  // namespace vokmar::paths
