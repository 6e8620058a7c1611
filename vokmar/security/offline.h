#pragma once
// Offline key cache: the active per-account DEK wrapped under the account's device key, kept as
// <data root>/accounts/<account id>/offline_dek.json so that the keystore can be unlocked at a
// cold start without a login. Sealing and unsealing touch no file; the file operations do no
// cryptography. All functions are plain blocking functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/security/kdf.h"

namespace vokmar::security {

inline constexpr std::size_t DEVICE_KEY_LENGTH = 32;

// Content of offline_dek.json. Byte values are URL-safe base64 text.
struct OfflineDekRecord {
  std::string wrap_slot;
  std::string wrapped_dek;
  std::string nonce;
  std::string key_id;
  std::int64_t key_version = 0;
  std::int64_t kdf_version = 0;
  std::string account_id;
  std::string created_at;
  bool operator==(const OfflineDekRecord&) const = default;
};

struct OfflineSealRequest {
  std::string_view dek;
  std::string_view device_key;
  std::string account_id;
  std::int64_t key_version = 0;
  std::int64_t kdf_version = kdf::KDF_VERSION;
  std::optional<std::string> created_at = std::nullopt;  // none or empty: the current UTC instant
};

// Wraps the DEK under the device key (slot "dev", bound to the account). Throws
// core::ValueError "DEK deve essere 32 byte" / "device_key deve essere 32 byte" (DEK first).
OfflineDekRecord seal_dek_offline(const OfflineSealRequest& request);
// The DEK of `record`. Throws core::ValueError for a device key that is not 32 bytes,
// DecryptionError "offline_dek.json: base64 malformato" for undecodable byte fields and the
// unwrap's DecryptionError when the wrapping does not open.
std::string unseal_dek_offline(const OfflineDekRecord& record, std::string_view device_key);

// The one-line JSON text of a record, as the file holds it.
std::string serialize_offline_dek(const OfflineDekRecord& record);
// Writes the record as its account's file, atomically (temporary file with mode 0600, sync,
// rename), replacing an earlier one; writers are serialised. Logs "offline.dek.written".
// Throws the path rules' core::ValueError for an unsafe account id (nothing created) and
// std::filesystem::filesystem_error when the directory or file cannot be written.
void write_offline_dek(const OfflineDekRecord& record);
// The account's record, or nullopt when there is no usable file (missing, unreadable, not UTF-8,
// blank, not a JSON object, a member missing or not convertible, another account's record).
// Throws only the path rules' core::ValueError for an unsafe account id.
std::optional<OfflineDekRecord> read_offline_dek(std::string_view account_id);
// Deletes the account's file (and any temporary file a crashed write left); idempotent.
// Logs "offline.dek.wiped". Never touches device_key.enc or the directory.
void wipe_offline_dek(std::string_view account_id);

// "***" for ids of 8 characters or fewer, else the first 8 characters and "…".
std::string account_id_redacted(std::string_view account_id);
// Per-account key ids with their account part redacted; any other key id unchanged.
std::string key_id_redacted(std::string_view key_id);

// URL-safe base64 with padding, and its forgiving decoder (ASCII only; throws core::ValueError).
std::string offline_b64e(std::string_view raw);
std::string offline_b64d(std::string_view s);

}  // namespace vokmar::security
