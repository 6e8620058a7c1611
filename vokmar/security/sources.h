#pragma once
// Key sources: functions that produce a data-encryption key from some origin and hand it to the
// key provider's install. The start-up source reads the `encryption_key` setting.

namespace vokmar::security {

inline constexpr const char* LEGACY_BUNDLED_KEY_ID = "legacy-bundled";

// Installs the key held by the `encryption_key` setting (URL-safe base64 of 32 bytes) under the
// key id "legacy-bundled", version 0. Returns false, leaving the provider unchanged, when the
// setting is empty or holds no valid key. Never logs the setting's text. An error loading the
// settings propagates.
bool install_configured_key();

}  // namespace vokmar::security
