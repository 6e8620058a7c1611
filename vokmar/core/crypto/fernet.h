#pragma once
// Fernet tokens (the published format): version byte 0x80, 64-bit big-endian creation time,
// 16-byte IV, AES-128-CBC ciphertext with PKCS#7 padding, HMAC-SHA256 of all that; the whole
// token in URL-safe base64 with padding. Tokens never expire here.

#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/core/errors.h"

namespace vokmar::core::crypto {

// A token that does not verify or decrypt under the key (bad base64, wrong version byte, too
// short, HMAC mismatch, bad padding).
VOKMAR_DECLARE_ERROR(InvalidToken, Error);

class Fernet {
 public:
  static constexpr std::size_t kKeyLength = 32;

  // `key`: the 32 raw key bytes (first half signs, second half encrypts).
  // Throws ValueError for any other length; a key is never stretched or cut.
  explicit Fernet(std::string_view key);
  ~Fernet();
  Fernet(const Fernet&) = delete;
  Fernet& operator=(const Fernet&) = delete;

  // A new token for `plaintext`, with a fresh random IV and the current time.
  std::string encrypt(std::string_view plaintext) const;
  // The plaintext bytes of `token` (token text, read with the forgiving base64 decoder).
  // Throws InvalidToken.
  std::string decrypt(std::string_view token) const;

 private:
  // Reached only by the unit tests' peer, for the published fixed-IV vector.
  friend struct FernetTestPeer;
  std::string encrypt_at(std::string_view plaintext, std::string_view iv, std::uint64_t timestamp) const;

  unsigned char signing_key_[16];
  unsigned char encryption_key_[16];
};

}  // namespace vokmar::core::crypto
