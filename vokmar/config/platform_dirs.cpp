#include "vokmar/config/platform_dirs.h"

namespace vokmar::paths {

std::filesystem::path platform_user_data_dir(PlatformOs os, const std::string& xdg_data_home,
                                             const std::string& appdata, const std::string& home) {
  std::filesystem::path h(home);
  switch (os) {
    case PlatformOs::macos: return h / "Library" / "Application Support" / "Vokmar";
    case PlatformOs::windows:
      if (!appdata.empty()) return std::filesystem::path(appdata) / "Vokmar";
      return h / "AppData" / "Roaming" / "Vokmar";
    case PlatformOs::linux:
    default:
      if (!xdg_data_home.empty()) return std::filesystem::path(xdg_data_home) / "vokmar";
      return h / ".local" / "share" / "vokmar";
  }
}

}  // namespace vokmar::paths
