#pragma once
// The brief files: each kept under the uploads directory as "briefs/<brief id>.<type>", the
// relative path stored with its row. The client's file name never enters a path. Every
// function here touches the disk: call them on the worker pool, never on the event loop.

#include <filesystem>
#include <string>
#include <string_view>

namespace vokmar::briefs {

// The briefs directory under the uploads directory, created (with its parents) on every call.
std::filesystem::path briefs_dir();

// "briefs/<id>.<file_type>": the stored, relative form of a brief's file path.
std::string brief_file_path(std::string_view brief_id, std::string_view file_type);

// Writes `data` to the brief's file (a new file: the id is new at every upload) and returns its
// stored relative path. A failure to write throws core::OSError and leaves no partial file.
std::string write_brief_file(std::string_view brief_id, std::string_view file_type, std::string_view data);

// Removes the file of a stored relative path. Removed only when it names a regular file inside
// the uploads directory (files::resolve_inside); anything else is left alone and false returned.
// A file already gone is no error (true). Any other failure of the file system throws
// core::OSError.
bool remove_brief_file(std::string_view stored_path);

}  // namespace vokmar::briefs
