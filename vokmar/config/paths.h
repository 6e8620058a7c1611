#pragma once
// Where the system's files lie, in both run modes (packaged build, source checkout).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace vokmar::paths {

// Checkout root (source checkout only); fixed when the program is built.
std::filesystem::path repo_root();
// Directory of the read-only resources: beside the executable (packaged) or the sources.
std::filesystem::path resource_root();
// Per-user application-data directory; created; kept for the process.
std::filesystem::path user_data_dir();
// Root of the writable data: user_data_dir() (packaged) or data/ under the checkout; created; kept.
std::filesystem::path data_root();
std::filesystem::path frontend_dir();
std::filesystem::path env_defaults_path();
// The editable settings file: in the data directory (packaged) or the working directory (checkout).
std::filesystem::path env_path();
std::filesystem::path db_path();
std::filesystem::path session_token_path();
// {"version", "build", "build_date", "build_type"}; never fails.
std::map<std::string, std::string> version_info();

// Per-account directories. An id must match [A-Za-z0-9_-]+ exactly.
bool is_safe_account_id(std::string_view account_id);
// Throws core::ValueError "account_id non valido per path: '<id>'" for an unsafe id.
std::string safe_account_id(std::string_view account_id);
std::filesystem::path resolve_account_data_dir(std::string_view account_id);
std::filesystem::path offline_dek_path(std::string_view account_id);

// uploads/, cache/ and input/ under the data root, created on every call.
std::filesystem::path uploads_dir();
std::filesystem::path cache_dir();
std::filesystem::path input_dir();

// The two sources of version_info(): the project manifest of a checkout ([project] version) and
// the version.json record of the packaged build. Both answer their defaults instead of failing.
std::map<std::string, std::string> version_info_from_manifest(const std::filesystem::path& manifest);
std::map<std::string, std::string> version_info_from_record(const std::filesystem::path& version_json);

// Creates an empty settings file (mode 0600) with its parent directory unless something exists
// at that path already; an existing file is never read or rewritten.
void seed_settings_file(const std::filesystem::path& env);

// First-run bootstrap: the data root and an empty .env (mode 0600) when none exists.
void seed_user_dir();

// Tests only: makes data_root() (and user_data_dir()) answer `root` for this process.
// Not reachable from settings or the environment.
void override_data_root_for_testing(const std::filesystem::path& root);

}  // namespace vokmar::paths
