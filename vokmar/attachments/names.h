#pragma once
// The name rules of attached files: the base name kept from an uploaded name, its suffix, the
// refused executable and script types, and the media type guessed from the name.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vokmar::attachments {

// The refused suffixes, lower case with their dot.
inline constexpr std::array<std::string_view, 24> BLOCKED_EXTENSIONS{
    ".app", ".bat", ".cmd", ".com", ".cpl", ".dll", ".exe", ".hta", ".jar", ".js",  ".jse", ".lnk",
    ".msi", ".msp", ".pif", ".ps1", ".psm1", ".scr", ".sh", ".vbe", ".vbs", ".ws",  ".wsf", ".wsh"};

inline constexpr const char* DEFAULT_FILE_NAME = "allegato";
inline constexpr const char* OCTET_STREAM = "application/octet-stream";

// The last component of the name split at "/", empty and "." components dropped ("a/b/." -> "b",
// "x/../r.pdf" -> "r.pdf"; a backslash is an ordinary character); none when nothing is left.
std::optional<std::string> base_name(std::string_view name);

// The base name's part from its last dot, when that dot is neither its first nor its last
// character ("archive.tar.gz" -> ".gz"; ".profile", "notes." and "README" have none).
std::optional<std::string> suffix(std::string_view name);

// True when the lower-cased suffix is one of BLOCKED_EXTENSIONS; a name without suffix never is.
bool is_blocked_filename(std::string_view name);

// The base name, or DEFAULT_FILE_NAME when there is none.
std::string safe_name(std::string_view name);

// `fallback` when it is a non-empty text; otherwise the standard type of the name's extension
// (letter case ignored), or OCTET_STREAM when there is none.
std::string guess_mime(std::string_view filename, const std::optional<std::string>& fallback = std::nullopt);

}  // namespace vokmar::attachments
