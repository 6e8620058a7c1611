#pragma once
// Where a file named for an import from the input directory really lies.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vokmar::prospects {

// The canonical path of `file_path` (relative paths are taken from `input_dir`), with symbolic
// links followed and "." and ".." removed, when it lies strictly below the canonical input
// directory, compared component by component; none otherwise (the directory itself, a path that
// climbs out, an absolute path elsewhere, a link leading outside, an embedded NUL).
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& input_dir, std::string_view file_path);

}  // namespace vokmar::prospects
