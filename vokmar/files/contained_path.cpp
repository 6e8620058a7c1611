#include "vokmar/files/contained_path.h"

#include <algorithm>
#include <deque>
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

// True when `target` lies strictly below `base`, compared component by component.
bool strictly_below(const fs::path& base, const fs::path& target) {
  const auto b = components(base);
  const auto t = components(target);
  return t.size() > b.size() && std::equal(b.begin(), b.end(), t.begin());
}

// Where the absolute path `start` leads when some of it does not exist: each link met is followed
// (at most 40), "." and ".." are removed, and a part that does not exist is taken as written. None
// when the links loop or one cannot be read.
std::optional<fs::path> would_lead_to(const fs::path& start) {
  const fs::path parts = start.relative_path();
  std::deque<fs::path> rest(parts.begin(), parts.end());
  fs::path at = start.root_path();
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at = at.parent_path();  // `at` holds no link: its parent is its real parent
      continue;
    }
    fs::path next = at / part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(next, ec))) {
      if (++links > 40) return std::nullopt;
      const fs::path target = fs::read_symlink(next, ec);
      if (ec) return std::nullopt;
      const fs::path relative = target.relative_path();
      rest.insert(rest.begin(), relative.begin(), relative.end());
      if (target.is_absolute()) at = target.root_path();
      continue;
    }
    at = std::move(next);
  }
  return at;
}

}  // namespace

Location locate_inside(const fs::path& folder, std::string_view user_path) {
  if (user_path.empty() || user_path.find('\0') != std::string_view::npos) return {};
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return {};
  const fs::path given(user_path);
  const fs::path joined = given.is_absolute() ? given : base / given;
  // canonical follows every link and fails for a path that does not exist.
  const fs::path target = fs::canonical(joined, ec);
  if (!ec) {
    if (!strictly_below(base, target)) return {};
    if (!fs::is_regular_file(target, ec)) return {.placement = Placement::missing_inside, .path = {}};
    return {.placement = Placement::file_inside, .path = target};
  }
  // Nothing there (or a link to nothing): inside when the place it names would be.
  const std::optional<fs::path> would_be = would_lead_to(joined);
  if (!would_be || !strictly_below(base, *would_be)) return {};
  return {.placement = Placement::missing_inside, .path = {}};
}

std::optional<fs::path> resolve_inside(const fs::path& folder, std::string_view user_path) {
  Location found = locate_inside(folder, user_path);
  if (found.placement != Placement::file_inside) return std::nullopt;
  return std::move(found.path);
}

}  // namespace vokmar::files
