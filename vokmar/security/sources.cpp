/*
 * Decodes the configured key, checks its length and installs it in the global provider, logging
 * one event for each outcome. The provider is touched only after both checks pass.
 */
#include "vokmar/security/sources.h"

#include <string>

#include "vokmar/config/settings.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/crypto/crypto_util.h"
#include "vokmar/core/log/log.h"
#include "vokmar/security/key_provider.h"

namespace vokmar::security {

bool install_configured_key() {
  const std::string& text = get_settings().encryption_key;
  if (text.empty()) {
    core::log::info("security.bootstrap.no_bundled_key");
    return false;
  }
  core::crypto::SecretBytes dek;
  try {
    dek = core::crypto::SecretBytes(core::crypto::base64::decode_lenient(text));
  } catch (const core::crypto::base64::Base64Error&) {
    core::log::warning("security.bootstrap.invalid_bundled_key");
    return false;
  }
  // Decoding can succeed with the wrong size: a setting of spaces alone yields zero bytes and is
  // refused here.
  if (dek.size() != DEK_LENGTH) {
    core::log::warning("security.bootstrap.invalid_bundled_key_len");
    return false;
  }
  get_key_provider().install(dek.view(), LEGACY_BUNDLED_KEY_ID, 0);
  core::log::info("security.bootstrap.bundled_key_installed", {{"key_id", LEGACY_BUNDLED_KEY_ID}});
  return true;
}

}  // namespace vokmar::security
