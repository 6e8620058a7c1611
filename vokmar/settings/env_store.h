#pragma once
// The one writer of the editable settings file `.env`, and the reset that makes a write take
// effect. Every read-modify-write holds one process-wide lock and replaces the file atomically
// (a private temporary file in the same directory, synced, then renamed), never widening its
// permissions. Blocking.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "vokmar/core/errors.h"
#include "vokmar/core/settings_file/env_lines.h"

namespace vokmar::settings {

// A value holding a line boundary; the message names the key. Nothing was read or written.
VOKMAR_DECLARE_ERROR(EnvValueError, core::ValueError);

using core::settings_file::Updates;

// EnvValueError naming the first key whose value holds a line boundary.
void check_values(const Updates& updates);

// The file's whole text, or none when nothing exists at `path`. A read failure throws
// std::filesystem::filesystem_error; a text that is not UTF-8 throws core::OSError.
std::optional<std::string> read_env_text(const std::filesystem::path& path);

// The file's entries (a key's last entry wins); empty when the file does not exist.
std::map<std::string, std::string> read_env_file(const std::filesystem::path& path);

// Merges `updates` into the file (see core::settings_file::merge): EnvValueError before any read
// or write when a value holds a line boundary; a new file is created when none exists (its
// directory is not). Read and write failures reach the caller; the file is then unchanged.
void write_env_file(const std::filesystem::path& path, const Updates& updates);

// The next settings read and the next model call see the file's present content.
void invalidate_caches();

}  // namespace vokmar::settings
