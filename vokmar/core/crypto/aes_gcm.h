#pragma once
// AES-GCM (NIST SP 800-38D) with a 16-byte tag appended to the ciphertext. Sealing always draws
// a fresh 12-byte nonce: callers cannot pick one.

#include <string>
#include <string_view>

#include "vokmar/core/errors.h"

namespace vokmar::core::crypto {

// The authentication tag does not verify (wrong key, nonce, associated data or altered data).
VOKMAR_DECLARE_ERROR(InvalidTag, Error);

struct AesGcmSealed {
  std::string nonce;       // 12 bytes
  std::string ciphertext;  // ciphertext followed by the 16-byte tag
};

class AesGcm {
 public:
  static constexpr std::size_t kNonceLength = 12;
  static constexpr std::size_t kTagLength = 16;

  // Keys of 16, 24 or 32 bytes select AES-128/192/256; any other length is a ValueError.
  static AesGcmSealed seal(std::string_view key, std::string_view aad, std::string_view plaintext);
  // Nonces of 8 to 128 bytes are taken (ValueError otherwise); a failed tag throws InvalidTag.
  static std::string open(std::string_view key, std::string_view nonce, std::string_view aad,
                          std::string_view ciphertext_with_tag);

 private:
  // Reached only by the unit tests' peer, for published fixed-nonce vectors.
  friend struct AesGcmTestPeer;
  static std::string seal_with_nonce(std::string_view key, std::string_view nonce, std::string_view aad,
                                     std::string_view plaintext);
};

}  // namespace vokmar::core::crypto
