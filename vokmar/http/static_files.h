#pragma once
// The web user interface: files of the static directory, the /assets mount (entity tags,
// conditional answers, no listing) and the fallback that answers every other GET path outside
// /api/ and /track/ with the file of that name or with index.html. Nothing outside the static directory is ever served.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/http/application.h"

namespace vokmar::http {

std::string content_type_for(const std::filesystem::path& file);
// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string http_date(std::time_t t);
std::optional<std::time_t> parse_http_date(std::string_view text);

// A 200 answer with the file's content, type, length, Last-Modified and ETag.
Response file_response(const std::filesystem::path& file);

// True for an existing directory with nothing in it.
bool is_empty_directory(const std::filesystem::path& dir);

// Registers the /assets mount (when `static_root`/assets is a directory) and the fallback.
// `static_root` must be an existing directory.
void add_static_routes(Application& app, const std::filesystem::path& static_root);

}  // namespace vokmar::http
