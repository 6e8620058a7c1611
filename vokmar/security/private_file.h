#pragma once
// Atomic replacement of a small private file: a temporary file in the same directory, created
// with mode 0600, written, flushed and synced, then renamed over the target (and the directory
// synced). A crash at any point leaves either the old file or the new one, never a mixture.

#include <filesystem>
#include <functional>
#include <string_view>

namespace vokmar::security {

// Prefix of the temporary files written beside `target` (".<name>.tmp.").
std::string temp_prefix_for(const std::filesystem::path& target);

// Replaces `target` with `content`. The directory must exist. Throws std::filesystem::
// filesystem_error (an OSError) on any failure, leaving the old file untouched and removing the
// temporary file. `before_rename` runs after the data is synced and before the rename.
void write_private_file_atomically(const std::filesystem::path& target, std::string_view content,
                                   const std::function<void()>& before_rename = nullptr);

// The same replacement with the temporary file's name chosen by the caller (a name in the
// target's directory that must not exist yet) and its permission bits (at most 0600: the file
// never becomes readable by others).
void write_private_file_atomically_as(const std::filesystem::path& target, std::string_view content,
                                      const std::string& temp_name, unsigned mode = 0600);

}  // namespace vokmar::security
