#include "vokmar/briefs/storage.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "vokmar/config/paths.h"
#include "vokmar/core/errors.h"

namespace vokmar::briefs {

namespace fs = std::filesystem;

namespace {

// Whether `inner` names something strictly below `outer` (both already resolved).
bool lies_below(const fs::path& inner, const fs::path& outer) {
  const fs::path rel = inner.lexically_relative(outer);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

}  // namespace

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
  const fs::path target = briefs_dir() / fs::path(stored).filename();
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out) out.write(data.data(), static_cast<std::streamsize>(data.size()));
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
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(paths::uploads_dir(), ec);
  if (ec) throw core::OSError("cannot resolve the uploads directory: " + ec.message());
  const fs::path resolved = fs::weakly_canonical(root / fs::path(stored_path), ec);
  if (ec) throw core::OSError("cannot resolve a brief file path: " + ec.message());
  if (fs::path(stored_path).is_absolute() || !lies_below(resolved, root)) return false;
  if (!fs::remove(resolved, ec) && ec && ec != std::errc::no_such_file_or_directory)
    throw core::OSError("cannot remove a brief file: " + ec.message());
  return true;
}

}  // namespace vokmar::briefs
