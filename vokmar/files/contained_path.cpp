#include "vokmar/files/contained_path.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace vokmar::files {

namespace fs = std::filesystem;

namespace {

// The path's components without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out(p.begin(), p.end());
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

std::optional<fs::path> resolve_inside(const fs::path& folder, std::string_view user_path) {
  if (user_path.empty() || user_path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path given(user_path);
  // canonical follows every link and fails for a path that does not exist.
  const fs::path target = fs::canonical(given.is_absolute() ? given : base / given, ec);
  if (ec) return std::nullopt;
  const auto b = components(base);
  const auto t = components(target);
  if (t.size() <= b.size() || !std::equal(b.begin(), b.end(), t.begin())) return std::nullopt;
  if (!fs::is_regular_file(target, ec)) return std::nullopt;
  return target;
}

}  // namespace vokmar::files
