#pragma once
// The one writer of the editable settings file `.env`, and the reset that makes a write take
// effect. Every read-modify-write holds one process-wide lock and replaces the file atomically
// (a private temporary file in the same directory, synced, then renamed), never widening its
// permissions. Blocking.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/errors.h"
#include "vokmar/core/settings_file/env_lines.h"

namespace vokmar::settings {

// A value that cannot be written: it holds a line boundary, a "${" the loader would expand, or it
// would not read back as written. The message names the key. Nothing was written.
VOKMAR_DECLARE_ERROR(EnvValueError, core::ValueError);

using core::settings_file::Updates;

// "Valore non valido per KEY: 'value'" (the value as Python's repr writes it).
std::string invalid_value_detail(std::string_view key, std::string_view value);

// EnvValueError naming the first key whose value holds a line boundary; then, key by key,
// EnvValueError (invalid_value_detail) for a value holding "${", ending in a backslash, or that
// the loader does not convert for the field of its key.
void check_values(const Updates& updates);

// The file's whole text, or none when nothing exists at `path`. A read failure throws
// std::filesystem::filesystem_error; a text that is not UTF-8 throws core::OSError.
std::optional<std::string> read_env_text(const std::filesystem::path& path);

// The file's entries (a key's last entry wins); empty when the file does not exist.
std::map<std::string, std::string> read_env_file(const std::filesystem::path& path);

// Merges `updates` into the file (see core::settings_file::merge), each value in the form
// quote_value gives it: check_values first, before any read or write; then the whole new text is
// read as the settings loader reads it and written only when every key written reads back as
// its value and every field the file sets converts, else EnvValueError (invalid_value_detail of
// the first key that does not read back, or of the first key) and the file is unchanged. A new
// file is created when none exists (its directory is not). Read and write failures reach the
// caller; the file is then unchanged.
void write_env_file(const std::filesystem::path& path, const Updates& updates);

// The next settings read and the next model call see the file's present content.
void invalidate_caches();

}  // namespace vokmar::settings
