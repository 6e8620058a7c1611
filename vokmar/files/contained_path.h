#pragma once
// Whether a path that a user gave, or that a row stored, names a regular file inside a folder.
// Every place that opens or serves such a file asks this one function first: static files, the
// import from the input directory, attachment and brief files under uploads/.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vokmar::files {

// The real path of the regular file that `user_path` names inside `folder`, or none.
//
// A relative `user_path` is taken from `folder`, an absolute one as it stands. Both are resolved
// to their real paths (every symbolic link followed, "." and ".." removed, component by
// component), and the file's real path must lie strictly below the folder's real path, compared
// component by component, never as texts. None for: an empty path, a path with a NUL, a path
// that climbs out or a link that leads out, an absolute path elsewhere, the folder itself or any
// other directory, something that is not a regular file, a file that does not exist, and a
// folder that does not exist.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                                    std::string_view user_path);

// Where `user_path` leads, for callers that answer a missing file otherwise than a path outside.
enum class Placement {
  file_inside,     // a regular file inside: what resolve_inside gives
  missing_inside,  // would lie inside, but nothing is there, or a directory or another non-file
  outside,         // everything resolve_inside refuses for any other reason
};
struct Location {
  Placement placement = Placement::outside;
  std::filesystem::path path;  // the real path, for file_inside only
};
// The same rule as resolve_inside, telling a path inside the folder that names no regular file
// (its real path, links followed as far as they exist, lies strictly below the folder's) from a
// path outside. Empty paths, NULs, a folder that does not exist and the folder itself are outside.
Location locate_inside(const std::filesystem::path& folder, std::string_view user_path);

}  // namespace vokmar::files
