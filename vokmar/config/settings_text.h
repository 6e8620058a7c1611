#pragma once
// A whole `.env` text judged as the settings loader would judge it, before it is written.

#include <map>
#include <string>
#include <string_view>

namespace vokmar {

// The entries of a `.env` text as the loader reads them (keys as written, values expanded, the
// process environment answering references the text does not define).
std::map<std::string, std::string> read_settings_text(std::string_view text);

// Converts every field that `entries` (as read_settings_text gives them) sets, as the loader
// would: the environment's text where it sets the field too. Throws SettingsError naming the
// first field that does not convert.
void check_settings_entries(const std::map<std::string, std::string>& entries);

}  // namespace vokmar
