#pragma once
// Encryption of stored mailbox secrets (mailbox password, Gmail OAuth tokens) as Fernet tokens
// under the key provider's active key. The key is never an argument: every call takes one
// snapshot of the active key. All operations fail closed: LockedKeystoreError without a key,
// DecryptionError for a token that does not open; no input is ever passed through.

#include <optional>
#include <string>
#include <string_view>

#include "vokmar/security/errors.h"
#include "vokmar/security/key_provider.h"

namespace vokmar::security {

struct SealedSecret {
  std::string ciphertext;  // the Fernet token
  std::string key_id;      // id of the very key that made it
};

// Token text for `plaintext` (UTF-8). Throws LockedKeystoreError.
std::string encrypt_secret(std::string_view plaintext);
// Token and key id from one snapshot of the active key: the pair always matches. This is what
// every writer of a stored secret uses. Throws LockedKeystoreError.
SealedSecret encrypt_secret_with_key_id(std::string_view plaintext);
// Plaintext of `ciphertext` under the active key. `key_id` names the key the caller expects and
// only goes into the warning written on failure. Throws LockedKeystoreError (never turned into
// DecryptionError), DecryptionError "Ciphertext non decifrabile con la DEK attiva", and
// core::ValueError when the decrypted bytes are not UTF-8.
std::string decrypt_secret(std::string_view ciphertext, const std::optional<std::string>& key_id = std::nullopt);

// Older names of the same operations.
inline std::string encrypt_token(std::string_view plaintext) { return encrypt_secret(plaintext); }
inline std::string decrypt_token(std::string_view ciphertext,
                                 const std::optional<std::string>& key_id = std::nullopt) {
  return decrypt_secret(ciphertext, key_id);
}

// The same operations against a given provider (the global ones use get_key_provider()).
// Used to exercise the keystore's behaviour on a private provider.
std::string encrypt_secret(const KeyProvider& provider, std::string_view plaintext);
SealedSecret encrypt_secret_with_key_id(const KeyProvider& provider, std::string_view plaintext);
std::string decrypt_secret(const KeyProvider& provider, std::string_view ciphertext,
                           const std::optional<std::string>& key_id = std::nullopt);
// The same operations on one snapshot taken by the caller.
std::string encrypt_secret(const ActiveKey& key, std::string_view plaintext);
std::string decrypt_secret(const ActiveKey& key, std::string_view ciphertext,
                           const std::optional<std::string>& key_id = std::nullopt);

}  // namespace vokmar::security
