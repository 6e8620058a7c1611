#pragma once
// HKDF with SHA-256 (RFC 5869), extract and expand.

#include <cstddef>
#include <string>
#include <string_view>

namespace vokmar::core::crypto {

// `length` bytes of output keying material. An empty salt stands for the RFC's default salt
// (a string of zeros as long as the hash).
std::string hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info,
                        std::size_t length);

}  // namespace vokmar::core::crypto
