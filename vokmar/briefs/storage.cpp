/*
 * Keeps brief files on disk under relative paths that are joined to the uploads directory at each
 * use. Writing derives the path from id and type and returns it; removal takes that string back
 * and checks it again before it deletes anything.
 */
#include "vokmar/briefs/storage.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "vokmar/config/paths.h"
#include "vokmar/core/errors.h"
#include "vokmar/files/contained_path.h"

namespace vokmar::briefs {

namespace fs = std::filesystem;

fs::path briefs_dir() {
  fs::path dir = paths::uploads_dir() / "briefs";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw core::OSError("cannot create the briefs directory: " + ec.message());
  return dir;
}

std::string brief_file_path(std::string_view brief_id, std::string_view file_type) {
  std::string out = "briefs/";
  out += brief_id;
  out += '.';
  out += file_type;
  return out;
}

std::string write_brief_file(std::string_view brief_id, std::string_view file_type, std::string_view data) {
  const std::string stored = brief_file_path(brief_id, file_type);
  // briefs_dir() already ends in "briefs", so only the last part of the stored path is appended:
  // "briefs/id-1.pdf" gives "id-1.pdf".
  const fs::path target = briefs_dir() / fs::path(stored).filename();
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out) out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a full disk may show up only here; the stream is therefore
    // tested after it.
    if (out) out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(target, ignored);
      throw core::OSError("cannot write the brief file");
    }
  }
  return stored;
}

bool remove_brief_file(std::string_view stored_path) {
  const fs::path uploads = paths::uploads_dir();
  const fs::path relative = fs::path(stored_path).lexically_normal();
  // Normalising moves any surplus ".." to the front, so the first component is enough to test:
  // "briefs/../../x" becomes "../x".
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return false;
  std::error_code ec;
  const auto file = files::resolve_inside(uploads, stored_path);
  if (!file) {
    // Nothing at all under that name, not even a dangling link: the file is already gone.
    const fs::file_status status = fs::symlink_status(uploads / relative, ec);
    // Tested before ec, since a missing name can set ec as well.
    if (status.type() == fs::file_type::not_found) return true;
    if (ec) throw core::OSError("cannot resolve a brief file path: " + ec.message());
    return false;
  }
  if (!fs::remove(*file, ec) && ec && ec != std::errc::no_such_file_or_directory)
    throw core::OSError("cannot remove a brief file: " + ec.message());
  return true;
}

}  // namespace vokmar::briefs
