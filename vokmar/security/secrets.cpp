/*
 * Turns secrets into Fernet tokens and back. The global functions pass the process-wide provider
 * to the provider overloads, which take a snapshot of its active key and hand it to the ActiveKey
 * overloads, where the cryptography and error mapping happen. A provider call takes its snapshot
 * once, before the input is examined.
 */
#include "vokmar/security/secrets.h"

#include "vokmar/core/crypto/fernet.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/utf8_validate.h"

namespace vokmar::security {

std::string encrypt_secret(const ActiveKey& key, std::string_view plaintext) {
  core::crypto::Fernet fernet(key.dek());
  return fernet.encrypt(plaintext);
}

std::string decrypt_secret(const ActiveKey& key, std::string_view ciphertext,
                           const std::optional<std::string>& key_id) {
  core::crypto::Fernet fernet(key.dek());
  std::string plain;
  try {
    plain = fernet.decrypt(ciphertext);
  } catch (const core::crypto::InvalidToken&) {
    // An empty key_id counts as absent, so the warning then names the key that was really tried.
    core::log::warning("security.decrypt.invalid_token",
                       {{"key_id", (key_id && !key_id->empty()) ? *key_id : key.key_id()}});
    // Must run inside the handler: it attaches the InvalidToken being handled as the nested cause.
    std::throw_with_nested(DecryptionError("Ciphertext non decifrabile con la DEK attiva"));
  }
  // The token did open here, so this is a ValueError and not a DecryptionError. The plaintext is
  // wiped before throwing, and the message gives a position, not the bytes.
  if (auto bad = core::text::first_invalid_utf8(plain)) {
    std::size_t pos = *bad;
    core::crypto::secure_wipe(plain);
    throw core::ValueError("'utf-8' codec can't decode byte at position " + std::to_string(pos));
  }
  return plain;
}

std::string encrypt_secret(const KeyProvider& provider, std::string_view plaintext) {
  return encrypt_secret(*provider.active(), plaintext);
}

SealedSecret encrypt_secret_with_key_id(const KeyProvider& provider, std::string_view plaintext) {
  // One local snapshot serves both fields. Asking the provider twice could pair a token made with
  // the old key with the id of a key installed in between.
  KeySnapshot active = provider.active();
  return SealedSecret{encrypt_secret(*active, plaintext), active->key_id()};
}

std::string decrypt_secret(const KeyProvider& provider, std::string_view ciphertext,
                           const std::optional<std::string>& key_id) {
  return decrypt_secret(*provider.active(), ciphertext, key_id);
}

std::string encrypt_secret(std::string_view plaintext) { return encrypt_secret(get_key_provider(), plaintext); }

SealedSecret encrypt_secret_with_key_id(std::string_view plaintext) {
  return encrypt_secret_with_key_id(get_key_provider(), plaintext);
}

std::string decrypt_secret(std::string_view ciphertext, const std::optional<std::string>& key_id) {
  return decrypt_secret(get_key_provider(), ciphertext, key_id);
}

}  // namespace vokmar::security
