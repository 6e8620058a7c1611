/*
 * Wraps OpenSSL's random source, memory cleansing and constant-time comparison for std::string
 * data, with empty input settled before OpenSSL is called.
 */
#include "vokmar/core/crypto/crypto_util.h"

#include <limits>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "vokmar/core/errors.h"

namespace vokmar::core::crypto {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
  // RAND_bytes takes an int length, so a larger count is refused before the cast could change it.
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    ERR_clear_error();
    throw Error("secure random source failed");
  }
  return out;
}

void secure_wipe(std::string& s) noexcept {
  // The cleanse must come first: clear() only resets the length and leaves the old bytes in the
  // buffer.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    // Spend the same kind of work as an equal-length comparison, then refuse.
    if (!a.empty()) (void)CRYPTO_memcmp(a.data(), a.data(), a.size());
    return false;
  }
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vokmar::core::crypto
