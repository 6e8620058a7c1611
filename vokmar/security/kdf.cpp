/*
 * Derives keys from a password or recovery code and uses them to wrap and open the data key.
 * Argon2id stretches the secret, HKDF splits a master key into a login verifier and a wrapping
 * key, and AES-GCM seals the data key. The account, slot and derivation parameters are written
 * into fixed texts that feed HKDF or the AES-GCM associated data, so opening works only with the
 * same values used for wrapping. The functions keep no state between calls.
 */
#include "vokmar/security/kdf.h"

#include <cstdio>
#include <limits>

#include "vokmar/core/crypto/aes_gcm.h"
#include "vokmar/core/crypto/argon2id.h"
#include "vokmar/core/crypto/crypto_util.h"
#include "vokmar/core/crypto/hkdf.h"
#include "vokmar/security/errors.h"

namespace vokmar::security::kdf {
namespace {

// Fixed texts of the scheme: every party that wraps or opens keys of this scheme uses them
// byte for byte.
constexpr std::string_view SCHEME_LABEL = "vokmar-zk";
// This label and the next must differ: they are all that separates the two subkeys taken from one
// master key.
constexpr std::string_view AUTH_VERIFIER_LABEL = "auth-verifier";
constexpr std::string_view WRAP_KEK_LABEL = "wrap-kek";
constexpr std::string_view SLOT_KEY = "slot";
constexpr std::string_view ACCOUNT_KEY = "acct";
constexpr std::string_view PARAMS_KEY = "kdf";
constexpr std::string_view ALGORITHM_KEY = "alg";
constexpr std::string_view ALGORITHM_NAME = "argon2id";
constexpr std::string_view TIME_KEY = "t";
constexpr std::string_view MEMORY_KEY = "m";
constexpr std::string_view LANES_KEY = "p";

// Starts both the HKDF texts and the associated data, so a change of ZK_PROTO_VERSION gives
// different subkeys and keys wrapped before it no longer open.
std::string scheme_prefix() {
  std::string s(SCHEME_LABEL);
  s += '/';
  s += ZK_PROTO_VERSION;
  return s;
}

// Refuses a text that is not ASCII, naming the first offending code point and its position in
// code points.
void require_ascii(std::string_view text) {
  std::size_t cp_index = 0;
  for (std::size_t i = 0; i < text.size(); ++cp_index) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the sequence length. A stray continuation byte, 0x80 to 0xBF, counts as
    // length 1 and is reported by its raw value.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // Keeps the payload bits of the lead byte. For C3 A9 the mask is 0x1F, leaving 3; the loop
    // then adds 0x29 to give 0xE9, printed as '\xe9'.
    std::uint32_t cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
    // The second condition stops a sequence cut off at the end of the text from reading past it.
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // The longest form is two quotes, \U and 8 digits, which is 13 bytes with the terminator.
    char buf[16];
    if (cp <= 0xFF)
      std::snprintf(buf, sizeof buf, "'\\x%02x'", cp);
    else if (cp <= 0xFFFF)
      std::snprintf(buf, sizeof buf, "'\\u%04x'", cp);
    else
      std::snprintf(buf, sizeof buf, "'\\U%08x'", cp);
    throw UnicodeEncodeError(std::string("'ascii' codec can't encode character ") + buf + " in position " +
                             std::to_string(cp_index) + ": ordinal not in range(128)");
  }
}

// Refuses instead of narrowing silently: 4294967296 would otherwise become 0.
std::uint32_t to_u32(std::int64_t v) {
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
    throw core::Error("Argon2id: parameter out of range");
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::string generate_dek() { return core::crypto::random_bytes(DEK_LENGTH); }
std::string generate_salt() { return core::crypto::random_bytes(SALT_LENGTH); }

// Values equal to the minimum pass. argon2id_raw calls this on every derivation, so parameters
// read from elsewhere cannot lower the cost below the floor.
void enforce_argon2_floor(std::int64_t memory_kib, std::int64_t time_cost, std::int64_t parallelism) {
  if (memory_kib < ARGON2_MIN_MEMORY_KIB || time_cost < ARGON2_MIN_TIME ||
      parallelism < ARGON2_MIN_PARALLELISM) {
    throw core::ValueError(
        "Parametri Argon2 sotto il floor anti-downgrade (m_kib>=" + std::to_string(ARGON2_MIN_MEMORY_KIB) +
        ", t>=" + std::to_string(ARGON2_MIN_TIME) + ", p>=" + std::to_string(ARGON2_MIN_PARALLELISM) + ")");
  }
}

std::string argon2id_raw(std::string_view secret, std::string_view salt, std::int64_t memory_kib,
                         std::int64_t time_cost, std::int64_t parallelism) {
  enforce_argon2_floor(memory_kib, time_cost, parallelism);
  // The core function takes time before memory, the reverse of this function's own order. Both are
  // plain integers, so the compiler would not notice a swap.
  return core::crypto::argon2id_raw(secret, salt, to_u32(time_cost), to_u32(memory_kib), to_u32(parallelism),
                            ARGON2_HASH_LEN);
}

std::string derive_master_key(std::string_view password, std::string_view salt_master,
                              std::int64_t memory_kib, std::int64_t time_cost, std::int64_t parallelism) {
  return argon2id_raw(password, salt_master, memory_kib, time_cost, parallelism);
}

std::string derive_recovery_kek(std::string_view recovery_code_normalized, std::string_view salt_rec,
                                std::int64_t memory_kib, std::int64_t time_cost, std::int64_t parallelism) {
  // Checked before the costly derivation. The code must arrive already normalised, because one
  // different byte gives an unrelated key.
  require_ascii(recovery_code_normalized);
  return argon2id_raw(recovery_code_normalized, salt_rec, memory_kib, time_cost, parallelism);
}

std::string hkdf_sha256(std::string_view ikm, std::string_view info) {
  // No salt is passed, so for one input key the output depends on `info` alone.
  return core::crypto::hkdf_sha256(ikm, {}, info, 32);
}

namespace {

// "<scheme>/<label>|acct=<account>", ASCII only.
std::string account_info(std::string_view label, std::string_view account_uuid) {
  // For account "u1" and label "wrap-kek" this gives the scheme prefix followed by
  // "/wrap-kek|acct=u1". The ASCII check on the whole text covers the account id as well.
  std::string s = scheme_prefix();
  s += '/';
  s += label;
  s += '|';
  s += ACCOUNT_KEY;
  s += '=';
  s += account_uuid;
  require_ascii(s);
  return s;
}

}  // namespace

std::string auth_verifier_info(std::string_view account_uuid) {
  return account_info(AUTH_VERIFIER_LABEL, account_uuid);
}

std::string wrap_kek_info(std::string_view account_uuid) {
  return account_info(WRAP_KEK_LABEL, account_uuid);
}

Subkeys derive_subkeys(std::string_view master_key, std::string_view account_uuid) {
  // Both texts are built first, so a non-ASCII account id is refused before any key is derived.
  std::string av_info = auth_verifier_info(account_uuid);
  std::string kek_info = wrap_kek_info(account_uuid);
  return Subkeys{hkdf_sha256(master_key, av_info), hkdf_sha256(master_key, kek_info)};
}

// With t=3, m=65536 and p=4 the text is "alg=argon2id,t=3,m=65536,p=4". It becomes part of the
// associated data, so changing its order or punctuation would stop existing wrapped keys from
// opening.
std::string serialize_kdf_params(std::int64_t time_cost, std::int64_t memory_kib, std::int64_t parallelism) {
  std::string s;
  s += ALGORITHM_KEY;
  s += '=';
  s += ALGORITHM_NAME;
  s += ',';
  s += TIME_KEY;
  s += '=';
  s += std::to_string(time_cost);
  s += ',';
  s += MEMORY_KEY;
  s += '=';
  s += std::to_string(memory_kib);
  s += ',';
  s += LANES_KEY;
  s += '=';
  s += std::to_string(parallelism);
  return s;
}

// Associated data is authenticated but not encrypted. For slot "s1" and account "u1" the prefix is
// followed by "|slot=s1|acct=u1|kdf=" and the parameter text, which ties a wrapped key to that
// slot, account and parameter set.
std::string build_aad(std::string_view slot, std::string_view account_uuid,
                      std::string_view kdf_params_serialized) {
  std::string s = scheme_prefix();
  s += '|';
  s += SLOT_KEY;
  s += '=';
  s += slot;
  s += '|';
  s += ACCOUNT_KEY;
  s += '=';
  s += account_uuid;
  s += '|';
  s += PARAMS_KEY;
  s += '=';
  s += kdf_params_serialized;
  require_ascii(s);
  return s;
}

WrappedKey wrap_dek(std::string_view kek, std::string_view dek, std::string_view slot,
                    std::string_view account_uuid, const std::optional<std::string>& kdf_params_serialized) {
  if (kek.size() != KEK_LENGTH)
    throw core::ValueError("La KEK deve essere " + std::to_string(KEK_LENGTH) + " byte (AES-256)");
  if (dek.size() != DEK_LENGTH)
    throw core::ValueError("La DEK deve essere " + std::to_string(DEK_LENGTH) + " byte");
  // When the parameters are left out the defaults are written in. A key derived with other values
  // needs its own text here and the same text again in unwrap_dek.
  std::string params = kdf_params_serialized ? *kdf_params_serialized : serialize_kdf_params();
  std::string aad = build_aad(slot, account_uuid, params);
  core::crypto::AesGcmSealed sealed = core::crypto::AesGcm::seal(kek, aad, dek);
  // The slot and nonce travel with the ciphertext, because unwrap_dek needs both to open it.
  return WrappedKey{std::string(slot), std::move(sealed.nonce), std::move(sealed.ciphertext)};
}

std::string unwrap_dek(std::string_view kek, const WrappedKey& wrapped, std::string_view account_uuid,
                       const std::optional<std::string>& kdf_params_serialized) {
  std::string params = kdf_params_serialized ? *kdf_params_serialized : serialize_kdf_params();
  // The slot is read from the record itself, so a record moved to another slot name no longer
  // matches its tag.
  std::string aad = build_aad(wrapped.slot, account_uuid, params);
  try {
    return core::crypto::AesGcm::open(kek, wrapped.nonce, aad, wrapped.wrapped_dek);
  } catch (const core::crypto::InvalidTag&) {
    // Turns the tag failure into the keystore's own error and keeps the original nested inside. A
    // mismatch does not reveal which input was wrong, so the message lists the candidates. Other
    // exceptions pass through unchanged.
    std::throw_with_nested(
        DecryptionError("Unwrap della DEK fallito (tag AEAD): KEK/sub/slot/params errati o blob manomesso"));
  }
}

}  // namespace vokmar::security::kdf
