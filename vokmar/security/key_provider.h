#pragma once
// The process's single holder of the active data-encryption key (DEK).
//
// Readers take one immutable snapshot (a shared_ptr copied under a short lock) and answer from it,
// so key bytes, key id and version always belong together. Install, clear and restore swap the
// snapshot under the same lock. Key bytes are wiped when the last snapshot holding them is dropped,
// always outside the lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vokmar/core/crypto/crypto_util.h"

namespace vokmar::security {

inline constexpr std::size_t DEK_LENGTH = 32;

// The active key with its identity; never changes once built.
class ActiveKey {
 public:
  ActiveKey(std::string dek, std::string key_id, std::int64_t key_version)
      : dek_(std::move(dek)), key_id_(std::move(key_id)), key_version_(key_version) {}

  std::string_view dek() const noexcept { return dek_.view(); }
  const std::string& key_id() const noexcept { return key_id_; }
  std::int64_t key_version() const noexcept { return key_version_; }

 private:
  core::crypto::SecretBytes dek_;
  std::string key_id_;
  std::int64_t key_version_;
};

using KeySnapshot = std::shared_ptr<const ActiveKey>;

class KeyProvider {
 public:
  KeyProvider() = default;  // starts locked
  KeyProvider(const KeyProvider&) = delete;
  KeyProvider& operator=(const KeyProvider&) = delete;

  // Replaces the active key. Throws core::ValueError "La DEK deve essere 32 byte, ricevuti N"
  // for a key of another length, leaving the provider unchanged.
  void install(std::string_view dek, std::string key_id, std::int64_t key_version);
  // Drops the active key; idempotent.
  void clear();
  // Makes `snapshot` (normally one taken with current()) the active record; null locks.
  void restore(KeySnapshot snapshot);

  bool is_unlocked() const noexcept;
  // The active record; throws LockedKeystoreError while locked.
  KeySnapshot active() const;
  // The active record, or null while locked; never throws.
  KeySnapshot current() const noexcept;
  std::optional<std::string> active_key_id() const;
  std::optional<std::int64_t> active_key_version() const noexcept;

 private:
  // Swaps `fresh` in and hands the previous snapshot back, to be dropped outside the lock.
  KeySnapshot exchange(KeySnapshot fresh);
  KeySnapshot load() const;

  KeySnapshot active_;
  mutable std::mutex lock_;
};

// The process's one provider, created on first use and never replaced.
KeyProvider& get_key_provider();

// "dek-<account_id>-v<key_version>"; validates nothing.
std::string make_key_id(std::string_view account_id, std::int64_t key_version);

struct ParsedKeyId {
  std::string account_id;
  std::int64_t key_version;
  bool operator==(const ParsedKeyId&) const = default;
};
// The account part and version of a per-account key id; nullopt for "legacy-bundled" and any
// other form. The account part extends to the last "-v<digits>".
std::optional<ParsedKeyId> parse_key_id(std::string_view key_id) noexcept;

}  // namespace vokmar::security
