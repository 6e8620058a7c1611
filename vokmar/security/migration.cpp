/*
 * Re-encrypts stored sender secrets from the legacy key to the active per-account key.
 * run_legacy_migration first checks that encryption fails when it should, then validates the
 * legacy key, and only then lets sweep() read rows. For each legacy column, sweep() decrypts,
 * encrypts afresh, reads the result back and commits the row once. A column that can't be
 * decrypted or read back correctly goes into the report and keeps its old value, while the others
 * proceed. A dry run stops after the decryption and writes nothing.
 */
#include "vokmar/security/migration.h"

#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/crypto/crypto_util.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/text/utf8_validate.h"
#include "vokmar/security/errors.h"
#include "vokmar/security/offline.h"
#include "vokmar/security/secrets.h"
#include "vokmar/security/sources.h"

namespace vokmar::security {

// sweep() reports changed columns as positions in this table, and count_legacy_rows() pairs its
// counters with it by position, so the order of the entries matters.
const SecretColumn SECRET_COLUMNS[3] = {
    {"smtp_password_encrypted", "smtp_password_key_id", &SenderSecretRow::smtp_password_encrypted,
     &SenderSecretRow::smtp_password_key_id},
    {"gmail_access_token_encrypted", "gmail_access_token_key_id", &SenderSecretRow::gmail_access_token_encrypted,
     &SenderSecretRow::gmail_access_token_key_id},
    {"gmail_refresh_token_encrypted", "gmail_refresh_token_key_id", &SenderSecretRow::gmail_refresh_token_encrypted,
     &SenderSecretRow::gmail_refresh_token_key_id},
};

namespace {

bool has_ciphertext(const std::optional<std::string>& c) { return c && !c->empty(); }

// `key` may be null only when `dry_run` is true, because the dry run moves on before the key is
// used.
MigrationReport sweep(SenderSecretStore& store, const LegacyDecryptor& legacy, const ActiveKey* key, bool dry_run) {
  MigrationReport report;
  report.dry_run = dry_run;
  // Each row is a copy, so edits stay local until commit_row.
  for (SenderSecretRow row : store.load_all()) {
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < 3; ++i) {
      const SecretColumn& col = SECRET_COLUMNS[i];
      const auto& ciphertext = row.*col.ciphertext;
      // Migrated columns carry the new key id and are skipped here, so an interrupted migration
      // can be run again and picks up what is left.
      if (!has_ciphertext(ciphertext) || !is_legacy(row.*col.key_id)) continue;
      ++report.scanned_columns;
      ++report.legacy_columns;
      core::crypto::SecretBytes plain;
      try {
        plain = core::crypto::SecretBytes(legacy.decrypt(*ciphertext));
      } catch (const DecryptionError&) {
        // Only DecryptionError is absorbed. Any other exception ends the sweep, with the rows
        // committed before it already migrated.
        report.failures.push_back({account_id_redacted(row.id), col.ciphertext_column});
        continue;
      }
      if (dry_run) {
        // In a dry run this counts columns that could be decrypted, not columns written.
        ++report.migrated;
        continue;
      }
      std::string fresh = encrypt_secret(*key, plain.view());
      // Read back before the old ciphertext is replaced, since after the commit a faulty
      // encryption would mean losing the secret.
      if (decrypt_secret(*key, fresh) != plain.bytes()) {
        report.failures.push_back({account_id_redacted(row.id), col.ciphertext_column});
        continue;
      }
      // Ciphertext and key id change together; a new ciphertext under the old id would be handed
      // to the legacy key on the next run.
      row.*col.ciphertext = std::move(fresh);
      row.*col.key_id = key->key_id();
      changed.push_back(i);
      ++report.migrated;
    }
    // One commit covers all changed columns of the row. If the second of three legacy columns
    // fails, `changed` is {0, 2}, `migrated` grows by 2 and the second column keeps its legacy
    // value and id.
    if (!changed.empty()) store.commit_row(row, changed);
  }
  return report;
}

}  // namespace

LegacyDecryptor::LegacyDecryptor(const std::optional<std::string>& key) {
  // A missing key falls back to the placeholder, so both cases meet the same refusal below.
  const std::string text = key ? *key : std::string(LEGACY_ENCRYPTION_KEY_V0);
  if (text == LEGACY_ENCRYPTION_KEY_V0) {
    throw MigrationRefusedError(
        "LEGACY_ENCRYPTION_KEY_V0 non configurata (placeholder). Fornire la chiave legacy reale e un campione di "
        "ciphertext legacy per verificarla prima di migrare.");
  }
  try {
    core::crypto::SecretBytes raw;
    try {
      raw = core::crypto::SecretBytes(core::crypto::base64::decode_lenient(text));
    } catch (const core::crypto::base64::Base64Error&) {
      // throw_with_nested throws a type derived from the given error, so the outer handler for
      // ValueError catches this one too. The caller sees MigrationRefusedError with the underlying
      // causes nested inside.
      std::throw_with_nested(core::ValueError("Fernet key must be 32 url-safe base64-encoded bytes."));
    }
    // A successful decode says nothing about the length, so it is checked before the bytes are
    // used as a key.
    if (raw.size() != core::crypto::Fernet::kKeyLength)
      throw core::ValueError("Fernet key must be 32 url-safe base64-encoded bytes.");
    fernet_ = std::make_unique<core::crypto::Fernet>(raw.view());
  } catch (const core::ValueError&) {
    std::throw_with_nested(MigrationRefusedError("LEGACY_ENCRYPTION_KEY_V0 non è una chiave Fernet valida (32B urlsafe-b64)"));
  }
}

std::string LegacyDecryptor::decrypt(std::string_view ciphertext) const {
  std::string plain;
  try {
    plain = fernet_->decrypt(ciphertext);
  } catch (const core::crypto::InvalidToken&) {
    std::throw_with_nested(DecryptionError("Riga legacy non decifrabile con la chiave bundlata"));
  }
  // A valid token proves which key made it, not that its content is text. The rejected plaintext
  // is wiped before the error leaves.
  if (!core::text::is_valid_utf8(plain)) {
    core::crypto::secure_wipe(plain);
    try {
      // Thrown only to be caught at once: throw_with_nested attaches the exception being handled,
      // so this gives the DecryptionError a cause.
      throw core::ValueError("'utf-8' codec can't decode the plaintext");
    } catch (const core::ValueError&) {
      std::throw_with_nested(DecryptionError("Riga legacy decifrata ma non UTF-8 (shape inattesa)"));
    }
  }
  return plain;
}

void behavioral_self_test() {
  const char* not_fail_closed =
      "Self-test fallito: encrypt/decrypt NON sollevano a keystore bloccato → build non fail-closed, migrazione "
      "rifiutata.";
  KeyProvider provider;  // private: the process-wide provider is never touched
  try {
    // Returning normally would mean encryption works without a key, and the next line then refuses
    // the migration. The expected LockedKeystoreError lands in the empty handler.
    encrypt_secret(provider, "x");
    throw MigrationRefusedError(not_fail_closed);
  } catch (const LockedKeystoreError&) {
  }
  try {
    decrypt_secret(provider, "x");
    throw MigrationRefusedError(not_fail_closed);
  } catch (const LockedKeystoreError&) {
  }
  // The literal is exactly 32 bytes, as install() demands. With a key present, the next check
  // tests rejection of a malformed ciphertext, not the locked state.
  provider.install("selftest-key-0123456789abcdefghi", "dek-selftest-v1", 1);
  try {
    decrypt_secret(provider, "questo-non-e-fernet");
    throw MigrationRefusedError(
        "Self-test fallito: decrypt di un ciphertext non valido NON solleva (swallow ancora presente) → migrazione "
        "rifiutata.");
  } catch (const DecryptionError&) {
  }
}

// A column without a key id counts as legacy. Callers first check that there is a ciphertext, so
// empty columns aren't taken for legacy ones.
bool is_legacy(const std::optional<std::string>& key_id) { return !key_id || *key_id == LEGACY_BUNDLED_KEY_ID; }

LegacyCount count_legacy_rows(SenderSecretStore& store) {
  LegacyCount count;
  // Must list the counters in the order of SECRET_COLUMNS, as one index selects from both.
  std::int64_t LegacyCount::*fields[3] = {&LegacyCount::smtp_password, &LegacyCount::gmail_access_token,
                                          &LegacyCount::gmail_refresh_token};
  for (const SenderSecretRow& row : store.load_all())
    for (std::size_t i = 0; i < 3; ++i)
      if (has_ciphertext(row.*SECRET_COLUMNS[i].ciphertext) && is_legacy(row.*SECRET_COLUMNS[i].key_id))
        ++(count.*fields[i]);
  return count;
}

MigrationReport dry_run_migration(SenderSecretStore& store, const LegacyDecryptor& legacy) {
  return sweep(store, legacy, nullptr, true);
}

MigrationReport migrate_rows(SenderSecretStore& store, const LegacyDecryptor& legacy) {
  // This one snapshot is held for the whole sweep, so a logout or key change meanwhile neither
  // mixes keys between rows nor frees the record behind the raw pointer.
  KeySnapshot key = get_key_provider().current();
  if (!key) {
    throw MigrationRefusedError(
        "Nessuna DEK attiva: la migrazione richiede una DEK per-account (post-login). La DEK non esiste finché "
        "l'utente non logga/enrolla.");
  }
  // "legacy-bundled" doesn't parse as a per-account id. Without this test, rows would be rewritten
  // under that id and still count as legacy.
  if (!parse_key_id(key->key_id())) {
    throw MigrationRefusedError("DEK attiva non per-account (key_id=" + core::text::py_repr(key->key_id()) +
                                "): la migrazione scriverebbe sotto la chiave bundlata fingendo successo. Richiede "
                                "una DEK login-derived (formato dek-<account_uuid>-vN).");
  }
  return sweep(store, legacy, key.get(), false);
}

MigrationReport run_legacy_migration(SenderSecretStore& store, bool dry_run, const std::optional<std::string>& legacy_key) {
  // Both steps run for a dry run as well, so it needs the real legacy key but no active DEK.
  behavioral_self_test();
  LegacyDecryptor legacy(legacy_key);
  return dry_run ? dry_run_migration(store, legacy) : migrate_rows(store, legacy);
}

}  // namespace vokmar::security
