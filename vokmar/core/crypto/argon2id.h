#pragma once
// Argon2id (RFC 9106, version 0x13) through libargon2. Blocking and memory-hungry: call it from
// a worker thread, never from the event loop.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vokmar::core::crypto {

// Name of the Argon2 implementation this build links.
inline constexpr const char* kArgon2LibraryName = "libargon2";

// Raw Argon2id tag of `hash_length` bytes: `secret` as the password, `salt` as the salt, no
// secret value and no associated data. Throws core::Error with libargon2's message when the
// library refuses the inputs (salt under 8 bytes, memory below 8 lanes' worth, ...).
std::string argon2id_raw(std::string_view secret, std::string_view salt, std::uint32_t time_cost,
                         std::uint32_t memory_kib, std::uint32_t parallelism, std::size_t hash_length);

}  // namespace vokmar::core::crypto
