#pragma once
// The per-user application-data directory of each operating system.

#include <filesystem>
#include <string>

namespace vokmar::paths {

enum class PlatformOs { macos, linux, windows };

// macOS: ~/Library/Application Support/Vokmar; Linux: $XDG_DATA_HOME/vokmar or
// ~/.local/share/vokmar; Windows: %APPDATA%\Vokmar (~/AppData/Roaming when APPDATA is unset).
std::filesystem::path platform_user_data_dir(PlatformOs os, const std::string& xdg_data_home,
                                             const std::string& appdata, const std::string& home);

}  // namespace vokmar::paths
