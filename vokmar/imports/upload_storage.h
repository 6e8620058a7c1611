#pragma once
// Spreadsheets waiting between their upload and their import. Each waits directly in the
// uploads directory under a random token (the file is the token plus the lower-cased suffix of
// the client's file name); the directory listing is the only registry. A store first removes
// upload files older than an hour. Only regular files at the top of the directory whose stem is
// a well-formed token are ever matched or removed: the subdirectories of other areas (briefs/,
// attachments/, signatures/) and their files are never touched.
//
// Every function here touches the disk: call them on the worker pool (run_blocking from a
// coroutine), never on the event loop.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vokmar::imports::upload_storage {

inline constexpr long long MAX_AGE_SECONDS = 3600;

struct StoredUpload {
  std::string token;
  std::filesystem::path path;
};

// Removes the expired uploads, draws a token, writes `content` to <token><suffix> (the suffix
// bounded by files::bounded_suffix) and logs "upload_storage.stored" with loggable_token(token). A failure to
// list the directory or to write reaches the caller.
StoredUpload store_upload(std::string_view content, std::string_view original_filename);
// The upload file of `token`, or none (also for the empty token or one that is not well formed).
std::optional<std::filesystem::path> get_upload_path(std::string_view token);
// Deletes the upload file of `token` when there is one and logs "upload_storage.deleted".
void delete_upload(std::string_view token);

// The first characters of a token that the log may carry: the whole token grants the import.
inline constexpr std::size_t LOGGED_TOKEN_CHARS = 8;
std::string loggable_token(std::string_view token);
// `path` as the log may carry it: an upload file's name keeps only the first characters of its
// token; any other path is unchanged.
std::string loggable_path(const std::filesystem::path& path);

// 22 characters of the URL-safe Base64 alphabet.
bool is_well_formed_token(std::string_view token);
// The lower-cased last suffix of the name's final component, or ".xlsx" when it has none.
std::string upload_suffix(std::string_view original_filename);
// The removal pass run by store_upload, with the current time given (seconds since the epoch).
void cleanup_old(const std::filesystem::path& dir, long long now_seconds);

}  // namespace vokmar::imports::upload_storage
