#pragma once
// Migration of the mailbox secrets still encrypted under the old single key ("legacy-bundled",
// or no key id at all) onto the active per-account key: count, dry run and migrate. The rows
// are reached through the SenderSecretStore port so the logic does not depend on the database
// layer. Before it touches any row, the migration checks on a private key provider that the
// keystore fails closed; the process-wide provider is never used for that check.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/errors.h"
#include "vokmar/core/crypto/fernet.h"
#include "vokmar/security/key_provider.h"

namespace vokmar::security {

// Marks the legacy key as not configured; never a usable key.
inline constexpr const char* LEGACY_ENCRYPTION_KEY_V0 = "legacy-key-not-configured";

// Refusal to run: the keystore does not fail closed, the legacy key is missing or invalid, or no
// per-account key is active.
VOKMAR_DECLARE_ERROR(MigrationRefusedError, core::Error);

// The secret columns of one sender_account row.
struct SenderSecretRow {
  std::string id;
  std::optional<std::string> smtp_password_encrypted;
  std::optional<std::string> smtp_password_key_id;
  std::optional<std::string> gmail_access_token_encrypted;
  std::optional<std::string> gmail_access_token_key_id;
  std::optional<std::string> gmail_refresh_token_encrypted;
  std::optional<std::string> gmail_refresh_token_key_id;
  bool operator==(const SenderSecretRow&) const = default;
};

struct SecretColumn {
  const char* ciphertext_column;
  const char* key_id_column;
  std::optional<std::string> SenderSecretRow::*ciphertext;
  std::optional<std::string> SenderSecretRow::*key_id;
};
// The three secret pairs, in their fixed order.
extern const SecretColumn SECRET_COLUMNS[3];

// Where the rows live. load_all reads the whole table; commit_row writes the named columns
// (indexes into SECRET_COLUMNS: ciphertext and key id together) of one row and commits at once.
class SenderSecretStore {
 public:
  virtual ~SenderSecretStore() = default;
  virtual std::vector<SenderSecretRow> load_all() = 0;
  virtual void commit_row(const SenderSecretRow& row, const std::vector<std::size_t>& changed_columns) = 0;
};

struct RowFailure {
  std::string account_id;  // redacted row id
  std::string column;      // ciphertext column name
  bool operator==(const RowFailure&) const = default;
};

struct MigrationReport {
  std::int64_t scanned_columns = 0;
  std::int64_t legacy_columns = 0;
  std::int64_t migrated = 0;
  std::vector<RowFailure> failures;
  bool dry_run = false;
};

struct LegacyCount {
  std::int64_t smtp_password = 0;
  std::int64_t gmail_access_token = 0;
  std::int64_t gmail_refresh_token = 0;
  std::int64_t total() const { return smtp_password + gmail_access_token + gmail_refresh_token; }
};

// Decrypt-only cipher under the old key.
class LegacyDecryptor {
 public:
  // nullopt selects LEGACY_ENCRYPTION_KEY_V0. Throws MigrationRefusedError for the placeholder
  // or a text that is not URL-safe base64 of 32 bytes.
  explicit LegacyDecryptor(const std::optional<std::string>& key = std::nullopt);
  // Throws DecryptionError when the token does not open or its plaintext is not UTF-8.
  std::string decrypt(std::string_view ciphertext) const;

 private:
  std::unique_ptr<core::crypto::Fernet> fernet_;
};

// Checks on a private provider that encryption and decryption raise while locked and that an
// invalid ciphertext raises DecryptionError. Throws MigrationRefusedError otherwise.
void behavioral_self_test();

// True for no key id and for "legacy-bundled"; an empty key id is not legacy.
bool is_legacy(const std::optional<std::string>& key_id);

LegacyCount count_legacy_rows(SenderSecretStore& store);
MigrationReport dry_run_migration(SenderSecretStore& store, const LegacyDecryptor& legacy);
// Refuses unless a per-account key is active in the process provider; re-encrypts every legacy
// column under that one key (one snapshot for the whole sweep), verifies each new ciphertext and
// commits row by row.
MigrationReport migrate_rows(SenderSecretStore& store, const LegacyDecryptor& legacy);
// Self-test, legacy key check, then dry run or migration.
MigrationReport run_legacy_migration(SenderSecretStore& store, bool dry_run,
                                     const std::optional<std::string>& legacy_key = std::nullopt);

}  // namespace vokmar::security
