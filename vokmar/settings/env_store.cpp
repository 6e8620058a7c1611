/*
 * Reads the settings file and changes it through a checked merge. A write checks the values, then,
 * under the process-wide lock, reads the old text, merges the quoted updates, reads the result
 * back as the loader does and replaces the file. Reads take no lock. Writing does not reset the
 * caches: the caller runs invalidate_caches afterwards.
 */
#include "vokmar/settings/env_store.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vokmar/config/settings.h"
#include "vokmar/config/settings_text.h"
#include "vokmar/core/text/text.h"
#include "vokmar/llm/get_llm.h"
#include "vokmar/security/private_file.h"
#include "vokmar/settings/records.h"

namespace vokmar::settings {

namespace fs = std::filesystem;
namespace settings_file = core::settings_file;

namespace {

// Serialises every read-modify-write of the file in this process.
std::mutex& file_mutex() {
  static std::mutex mu;
  return mu;
}

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

}  // namespace

std::optional<std::string> read_env_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open settings file", path, errno);
  }
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      fail("cannot read settings file", path, err);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!core::text::is_valid_utf8(text)) throw core::OSError("the settings file is not valid UTF-8");
  return text;
}

std::map<std::string, std::string> read_env_file(const fs::path& path) {
  const std::optional<std::string> text = read_env_text(path);
  if (!text) return {};
  return settings_file::read_entries(*text);
}

std::string invalid_value_detail(std::string_view key, std::string_view value) {
  return "Valore non valido per " + std::string(key) + ": " + core::text::py_repr(value);
}

void check_values(const Updates& updates) {
  // A full pass of its own, so a line break in the second value is reported before a "${" in the
  // first.
  for (const auto& [key, value] : updates)
    if (settings_file::has_line_boundary(value))
      throw EnvValueError("Il valore di " + key + " non può contenere un ritorno a capo.");
  for (const auto& [key, value] : updates) {
    // No written form keeps "${" literal: the loader would put another setting's value in its place.
    if (value.find("${") != std::string::npos || settings_file::ends_unquotable(value))
      throw EnvValueError(invalid_value_detail(key, value));
    try {
      // The quoted form is checked, since that is what the file will hold.
      check_setting_value(key, settings_file::quote_value(value));
    } catch (const SettingsError&) {
      throw EnvValueError(invalid_value_detail(key, value));
    }
  }
}

namespace {

// The new text, when the loader reads every written value back and converts every field.
void check_text(const std::string& text, const Updates& updates) {
  const std::map<std::string, std::string> read = read_settings_text(text);
  for (const auto& [key, value] : updates) {
    // The map holds one value per key, so updates A=1 and A=2 in one call cannot both match and
    // the call is refused.
    const auto it = read.find(key);
    if (it == read.end() || it->second != value) throw EnvValueError(invalid_value_detail(key, value));
  }
  try {
    check_settings_entries(read);
  } catch (const SettingsError&) {
    // Without updates there is no key to name, and front() would be undefined, so the loader's own
    // error passes on.
    if (updates.empty()) throw;
    throw EnvValueError(invalid_value_detail(updates.front().first, updates.front().second));
  }
}

}  // namespace

void write_env_file(const fs::path& path, const Updates& updates) {
  check_values(updates);
  Updates entries;
  for (const auto& [key, value] : updates) entries.emplace_back(key, settings_file::quote_value(value));
  // Taken before the read: two writers merging into the same old text would otherwise lose the
  // change of whichever finished first.
  std::lock_guard lock(file_mutex());
  const std::optional<std::string> old = read_env_text(path);
  const std::string text = settings_file::merge(old, entries);
  check_text(text, updates);
  unsigned mode = 0600;
  struct stat st {};
  // Keeps only the owner's read and write bits: 0644 becomes 0600, while 0400 stays 0400.
  if (old && ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0600;
  // The process id and random part keep concurrent writers' temporary files apart.
  const std::string temp_name = security::temp_prefix_for(path) + std::to_string(::getpid()) + "." +
                                random_hex(6);
  security::write_private_file_atomically_as(path, text, temp_name, mode);
}

void invalidate_caches() {
  clear_settings_cache();
  llm::reset_llm();
}

}  // namespace vokmar::settings
