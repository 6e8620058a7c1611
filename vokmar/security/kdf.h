#pragma once
// Key derivation and key wrapping of the per-account key scheme: random DEKs and salts,
// Argon2id (password or recovery code to a 32-byte key), HKDF-SHA256 subkeys, and AES-256-GCM
// wrapping of a DEK bound by associated data to its slot, its account and its derivation
// parameters.
//
// The two Argon2id derivations block for about a second and use 256 MiB: run them on a worker
// thread. Everything else is small fixed-size work. Nothing here logs or keeps state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/errors.h"

namespace vokmar::security::kdf {

inline constexpr std::size_t DEK_LENGTH = 32;
inline constexpr std::size_t SALT_LENGTH = 16;
inline constexpr std::size_t KEK_LENGTH = 32;
inline constexpr std::size_t GCM_NONCE_LENGTH = 12;
inline constexpr std::int64_t ARGON2_MEMORY_KIB = 262144;
inline constexpr std::int64_t ARGON2_TIME_COST = 3;
inline constexpr std::int64_t ARGON2_PARALLELISM = 4;
inline constexpr std::size_t ARGON2_HASH_LEN = 32;
inline constexpr std::int64_t ARGON2_MIN_MEMORY_KIB = 262144;
inline constexpr std::int64_t ARGON2_MIN_TIME = 3;
inline constexpr std::int64_t ARGON2_MIN_PARALLELISM = 4;
inline constexpr std::int64_t KDF_VERSION = 1;
inline constexpr const char* ZK_PROTO_VERSION = "v1";

// A text that must be ASCII (slot, account id, parameter text, recovery code) is not.
VOKMAR_DECLARE_ERROR(UnicodeEncodeError, core::ValueError);

// "pw" (password), "rec" (recovery code) or "dev" (device key); taken as the text it is.
using WrapSlot = std::string;

struct Subkeys {
  std::string auth_verifier;  // 32 bytes
  std::string wrap_kek;       // 32 bytes
};

struct WrappedKey {
  WrapSlot slot;
  std::string nonce;        // 12 bytes when drawn by wrap_dek
  std::string wrapped_dek;  // ciphertext followed by the 16-byte tag (48 bytes for a DEK)
  bool operator==(const WrappedKey&) const = default;
};

// Fresh random material from the secure random source.
std::string generate_dek();
std::string generate_salt();

// Throws core::ValueError with the floor message when any parameter is below its floor
// (memory, then passes, then lanes).
void enforce_argon2_floor(std::int64_t memory_kib, std::int64_t time_cost, std::int64_t parallelism);

// Argon2id (version 0x13) of `secret` with `salt`: ARGON2_HASH_LEN raw bytes. Floor check first.
// Blocking: call it on a worker thread.
std::string argon2id_raw(std::string_view secret, std::string_view salt,
                         std::int64_t memory_kib = ARGON2_MEMORY_KIB, std::int64_t time_cost = ARGON2_TIME_COST,
                         std::int64_t parallelism = ARGON2_PARALLELISM);

// Master key of the password slot: the password's UTF-8 bytes as they are (no normalisation).
// Blocking: call it on a worker thread.
std::string derive_master_key(std::string_view password, std::string_view salt_master,
                              std::int64_t memory_kib = ARGON2_MEMORY_KIB, std::int64_t time_cost = ARGON2_TIME_COST,
                              std::int64_t parallelism = ARGON2_PARALLELISM);

// Recovery KEK: the 26-character normalised recovery code as ASCII bytes.
// Throws UnicodeEncodeError for non-ASCII input. Blocking: call it on a worker thread.
std::string derive_recovery_kek(std::string_view recovery_code_normalized, std::string_view salt_rec,
                                std::int64_t memory_kib = ARGON2_MEMORY_KIB,
                                std::int64_t time_cost = ARGON2_TIME_COST,
                                std::int64_t parallelism = ARGON2_PARALLELISM);

// HKDF-SHA256 with an empty salt, 32 bytes of output.
std::string hkdf_sha256(std::string_view ikm, std::string_view info);
std::string auth_verifier_info(std::string_view account_uuid);
std::string wrap_kek_info(std::string_view account_uuid);
// The auth verifier and the wrap KEK of an account's master key.
Subkeys derive_subkeys(std::string_view master_key, std::string_view account_uuid);

// The parameter text bound into every wrap (passes, memory, lanes); no floor check.
std::string serialize_kdf_params(std::int64_t time_cost = ARGON2_TIME_COST,
                                 std::int64_t memory_kib = ARGON2_MEMORY_KIB,
                                 std::int64_t parallelism = ARGON2_PARALLELISM);
// Associated data of a wrap. Throws UnicodeEncodeError for non-ASCII pieces.
std::string build_aad(std::string_view slot, std::string_view account_uuid, std::string_view kdf_params_serialized);

// Wraps `dek` under `kek` with AES-256-GCM and a freshly drawn nonce. Without a parameter text
// the default one is bound; a given one (even empty) is bound unchanged.
// Throws core::ValueError for a KEK (checked first) or DEK that is not 32 bytes.
WrappedKey wrap_dek(std::string_view kek, std::string_view dek, std::string_view slot,
                    std::string_view account_uuid,
                    const std::optional<std::string>& kdf_params_serialized = std::nullopt);
// Opens a wrap; the slot comes from the record, the account and parameters from the caller.
// Throws DecryptionError when the tag does not verify.
std::string unwrap_dek(std::string_view kek, const WrappedKey& wrapped, std::string_view account_uuid,
                       const std::optional<std::string>& kdf_params_serialized = std::nullopt);

}  // namespace vokmar::security::kdf
