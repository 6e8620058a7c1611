/*
 * Hands the inputs to libargon2 in one call and turns a return code other than ARGON2_OK into an
 * Error.
 */
#include "vokmar/core/crypto/argon2id.h"

#include <argon2.h>

#include "vokmar/core/errors.h"

namespace vokmar::core::crypto {

std::string argon2id_raw(std::string_view secret, std::string_view salt, std::uint32_t time_cost,
                         std::uint32_t memory_kib, std::uint32_t parallelism, std::size_t hash_length) {
  // Sized beforehand because the library writes the tag straight into this buffer.
  std::string out(hash_length, '\0');
  int rc = argon2id_hash_raw(time_cost, memory_kib, parallelism, secret.data(), secret.size(), salt.data(),
                             salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) throw Error(std::string("Argon2id: ") + argon2_error_message(rc));
  return out;
}

}  // namespace vokmar::core::crypto
