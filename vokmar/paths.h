#pragma once
// Where the system's files lie, in both run modes (packaged build, source checkout).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace vokmar::paths {

namespace fs = std::filesystem;

// Checkout root (source checkout only); fixed when the program is built.
fs::path repo_root();
// Directory of the read-only resources: beside the executable (packaged) or the sources.
fs::path resource_root();
// Per-user application-data directory; created; kept for the process.
fs::path user_data_dir();
// Root of the writable data: user_data_dir() (packaged) or data/ under the checkout; created; kept.
fs::path data_root();
fs::path frontend_dir();
fs::path env_defaults_path();
fs::path env_path();
fs::path db_path();
fs::path session_token_path();
// {"version", "build", "build_date", "build_type"}; never fails.
std::map<std::string, std::string> version_info();

// Per-account directories. An id must match [A-Za-z0-9_-]+ exactly.
bool is_safe_account_id(std::string_view account_id);
// Throws core::ValueError "account_id non valido per path: '<id>'" for an unsafe id.
std::string safe_account_id(std::string_view account_id);
fs::path resolve_account_data_dir(std::string_view account_id);
fs::path offline_dek_path(std::string_view account_id);

// uploads/, cache/ and input/ under the data root, created on every call.
fs::path uploads_dir();
fs::path cache_dir();
fs::path input_dir();

// The two sources of version_info(): the project manifest of a checkout ([project] version) and
// the version.json record of the packaged build. Both answer their defaults instead of failing.
std::map<std::string, std::string> version_info_from_manifest(const fs::path& manifest);
std::map<std::string, std::string> version_info_from_record(const fs::path& version_json);

// Creates an empty settings file (mode 0600) with its parent directory unless something exists
// at that path already; an existing file is never read or rewritten.
void seed_settings_file(const fs::path& env);

// First-run bootstrap: the data root and an empty .env (mode 0600) when none exists.
void seed_user_dir();

// Tests only: makes data_root() (and user_data_dir()) answer `root` for this process.
// Not reachable from settings or the environment.
void override_data_root_for_testing(const fs::path& root);

}  // namespace vokmar::paths
