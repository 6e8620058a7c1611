/*
 * Runs the migration and its command line against a database filled with three known rows. The
 * rows hold four legacy columns, three that open under the old key and one that does not, and the
 * numbers 4, 3 and 1 come back throughout. The engine, the key provider and the environment
 * variable belong to the whole process, so the fixture sets or clears them around each test. The
 * provider starts locked, and a test that needs an active key installs it itself.
 */
#include "vokmar/security/migration.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/error_text.h"

#include "tests/support/temp_data_root.h"

#include "vokmar/config/paths.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/crypto/fernet.h"
#include "vokmar/db/engine.h"
#include "vokmar/db/schema.h"
#include "vokmar/models/users.h"
#include "vokmar/security/errors.h"
#include "vokmar/security/migration_cli.h"
#include "vokmar/security/secrets.h"
#include "vokmar/security/sender_secret_store_db.h"

namespace vokmar::security {
namespace {
namespace fs = std::filesystem;

const std::string LEGACY_RAW(32, 'L');
// The text form of the 32 raw bytes, 44 characters with one padding character. Fernet takes the
// raw bytes here, while LegacyDecryptor and the command line take this text.
const std::string LEGACY_KEY_TEXT = core::crypto::base64::encode_urlsafe(LEGACY_RAW);
const std::string ACCOUNT_RAW(32, 'A');

// Builds a token as the old single key would have produced it, so the fixture does not depend on
// stored sample tokens.
std::string legacy_token(std::string_view plain) { return core::crypto::Fernet(LEGACY_RAW).encrypt(plain); }

using vokmar::testing::error_of;

// The rows of the fixture: legacy under "legacy-bundled", legacy with no key id, already
// current, empty, and undecryptable under the old key.
const char* ROW_ID_A = "0b6f4c2e-aaaa-4c5e-9f00-123456789abc";
const char* ROW_ID_B = "short";
const char* ROW_ID_C = "7d1e0000-cccc-4c5e-9f00-123456789abc";

class Migration : public ::testing::Test {
 protected:
  // Order matters: the engine must be registered and the tables created before the first session
  // inserts a row.
  void SetUp() override {
    get_key_provider().clear();
    engine_ = std::make_shared<db::Engine>(paths::db_path());
    db::set_engine_for_testing(engine_);
    {
      // The inner block closes this connection before the inserts below go through their own
      // sessions.
      db::Connection c(engine_->file(), std::chrono::seconds(30));
      db::create_missing_tables(c.db);
    }
    // Takes each ciphertext together with its key id, so a row can combine them freely, even an
    // empty ciphertext with a legacy key id. Each call uses a session scope of its own.
    auto insert = [&](const char* id, const char* mail, std::optional<std::string> pw,
                      std::optional<std::string> pw_kid, std::optional<std::string> acc,
                      std::optional<std::string> acc_kid, std::optional<std::string> ref,
                      std::optional<std::string> ref_kid) {
      models::SenderAccount a{
          .id = id, .owner_user_id = "u1", .mailbox_email = mail, .display_name = "Mailbox"};
      a.smtp_password_encrypted = pw;
      a.smtp_password_key_id = pw_kid;
      a.gmail_access_token_encrypted = acc;
      a.gmail_access_token_key_id = acc_kid;
      a.gmail_refresh_token_encrypted = ref;
      a.gmail_refresh_token_key_id = ref_kid;
      db::session_scope([&](db::Session& s) { s.insert(a); });
    };
    // A local provider encrypts the already migrated value. Using the process provider would leave
    // it unlocked, and the tests of the locked state would no longer start from it.
    KeyProvider current;
    current.install(std::string(32, 'C'), "dek-someone-v1", 1);
    current_token_ = encrypt_secret(current, "gia-migrato");
    // A: password legacy-bundled (ok), access token with no key id (ok), refresh undecryptable.
    insert(ROW_ID_A, "a@example.test", legacy_token("pw-\xc3\xa0"), std::string("legacy-bundled"),
           legacy_token("access-a"), std::nullopt, core::crypto::Fernet(std::string(32, 'X')).encrypt("other key"),
           std::string("legacy-bundled"));
    // B: already current password; empty ciphertexts with legacy key ids; empty key id.
    insert(ROW_ID_B, "b@example.test", current_token_, std::string("dek-someone-v1"), std::string(""),
           std::string("legacy-bundled"), legacy_token("refresh-b"), std::string(""));
    // C: nothing but a legacy refresh token.
    insert(ROW_ID_C, "c@example.test", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
           legacy_token("refresh-c"), std::nullopt);
  }
  // Undoes the process-wide state, so that an installed key or a set variable cannot decide the
  // result of the next test.
  void TearDown() override {
    db::set_engine_for_testing(nullptr);
    engine_.reset();
    get_key_provider().clear();
    ::unsetenv(LEGACY_KEY_ENV_VAR);
  }
  // Removes the one ciphertext that cannot be decrypted. Its key id stays "legacy-bundled", but a
  // column without ciphertext is not counted, which leaves three legacy columns that all migrate.
  void clear_refresh_token_of_a() {
    db::session_scope([](db::Session& s) {
      s.execute("UPDATE sender_account SET gmail_refresh_token_encrypted = NULL WHERE id = ?",
                std::string(ROW_ID_A));
    });
  }
  std::shared_ptr<db::Engine> engine_;
  std::vector<SenderSecretRow> rows() { return DbSenderSecretStore().load_all(); }
  // Reads the table again on each call, so it shows what was committed and not what a test still
  // holds in memory. An unknown id throws and fails the test.
  SenderSecretRow row(const std::string& id) {
    for (auto& r : rows())
      if (r.id == id) return r;
    throw std::runtime_error("no row");
  }
  // Goes through the overload without a store factory, so opening the process database is tested
  // as well. A null pointer drops that stream's text.
  int cli(const std::vector<std::string>& args, std::string* out_text = nullptr,
          std::string* err_text = nullptr, const std::string& stdin_text = "") {
    std::istringstream in(stdin_text);
    std::ostringstream out, err;
    int rc = run_legacy_migration_cli(args, in, out, err);
    if (out_text) *out_text = out.str();
    if (err_text) *err_text = err.str();
    return rc;
  }
  vokmar::testing::TempDataRoot data_root_{"migration"};
  // Initialised from data_root_, so it must stay declared below it.
  fs::path root_ = data_root_.path();
  std::string current_token_;
};

// Covers both ways to reach the placeholder, no key and the placeholder text itself, then texts of
// the wrong shape, then one good key.
TEST_F(Migration, LegacyDecryptorKeyAcceptance) {
  EXPECT_NE(
      error_of([] { LegacyDecryptor d; }).find("LEGACY_ENCRYPTION_KEY_V0 non configurata (placeholder)."),
      std::string::npos);
  EXPECT_EQ(error_of([] {
              LegacyDecryptor d{std::string(LEGACY_ENCRYPTION_KEY_V0)};
            }).rfind("LEGACY_ENCRYPTION_KEY_V0 non configurata (placeholder).", 0),
            0u);
  // The bad keys are the empty text, one byte too few, one byte too many, and the good key cut
  // from 44 to 43 characters, which loses its padding.
  for (std::string bad :
       {std::string(), core::crypto::base64::encode_urlsafe(std::string(31, 'k')),
        core::crypto::base64::encode_urlsafe(std::string(33, 'k')), LEGACY_KEY_TEXT.substr(0, 43)}) {
    SCOPED_TRACE(bad);
    // A plain try block instead of EXPECT_THROW, because the message and the type name, which the
    // command line prints, are checked too.
    try {
      LegacyDecryptor d(bad);
      ADD_FAILURE() << "accepted";
    } catch (const MigrationRefusedError& e) {
      EXPECT_STREQ(e.what(), "LEGACY_ENCRYPTION_KEY_V0 non è una chiave Fernet valida (32B urlsafe-b64)");
      EXPECT_STREQ(e.type_name(), "MigrationRefusedError");
    }
  }
  EXPECT_NO_THROW(LegacyDecryptor d(LEGACY_KEY_TEXT));
}

TEST_F(Migration, LegacyDecryption) {
  LegacyDecryptor d(LEGACY_KEY_TEXT);
  EXPECT_EQ(d.decrypt(legacy_token("ciao")), "ciao");
  // An old token opens whatever its age.
  EXPECT_EQ(d.decrypt(core::crypto::Fernet(LEGACY_RAW).encrypt("x")), "x");
  // A well-formed token under a different key must fail with the decryption message, not with the
  // one about the text.
  EXPECT_EQ(error_of([&] { d.decrypt(core::crypto::Fernet(std::string(32, 'Z')).encrypt("x")); }),
            "Riga legacy non decifrabile con la chiave bundlata");
  EXPECT_THROW(d.decrypt("not a token"), DecryptionError);
  // The token opens under the right key, but the bytes FF FE never occur in UTF-8, so only the
  // check of the plaintext can reject it. The separate message tells the two cases apart.
  EXPECT_EQ(error_of([&] { d.decrypt(legacy_token("\xff\xfe")); }),
            "Riga legacy decifrata ma non UTF-8 (shape inattesa)");
}

// Runs the self-test twice, with the process provider locked and then unlocked. The first run must
// not unlock it, and the second must leave the very same key snapshot in place.
TEST_F(Migration, SelfTestPassesAndNeverTouchesTheProcessProvider) {
  EXPECT_NO_THROW(behavioral_self_test());
  EXPECT_FALSE(get_key_provider().is_unlocked());
  get_key_provider().install(ACCOUNT_RAW, "dek-team-v4", 4);
  KeySnapshot before = get_key_provider().current();
  EXPECT_NO_THROW(behavioral_self_test());
  EXPECT_EQ(get_key_provider().current(), before);
}

TEST_F(Migration, IsLegacy) {
  EXPECT_TRUE(is_legacy(std::nullopt));
  EXPECT_TRUE(is_legacy(std::string("legacy-bundled")));
  // The empty key id differs from a missing one. This is why row B's refresh token, though
  // encrypted under the old key, is skipped by the count and the migration.
  EXPECT_FALSE(is_legacy(std::string("")));
  EXPECT_FALSE(is_legacy(std::string("dek-a-v1")));
}

TEST_F(Migration, CountDryRunMigrateAndASecondMigrateOnADatabase) {
  DbSenderSecretStore store;
  // The four are A's password, A's access token, and the refresh tokens of A and C. Row B adds
  // none: its password is current, its access token is empty and its refresh token has an empty
  // key id.
  LegacyCount count = count_legacy_rows(store);
  EXPECT_EQ(count.smtp_password, 1);
  EXPECT_EQ(count.gmail_access_token, 1);
  EXPECT_EQ(count.gmail_refresh_token, 2);
  EXPECT_EQ(count.total(), 4);

  auto before = rows();
  // A's refresh token was encrypted under a third key, so it is counted as legacy but fails: 4
  // legacy, 3 migratable, 1 failure.
  MigrationReport dry = run_legacy_migration(store, /*dry_run=*/true, LEGACY_KEY_TEXT);
  EXPECT_TRUE(dry.dry_run);
  EXPECT_EQ(dry.scanned_columns, 4);
  EXPECT_EQ(dry.legacy_columns, 4);
  EXPECT_EQ(dry.migrated, 3);
  ASSERT_EQ(dry.failures.size(), 1u);
  // The report carries the first eight characters of the row id and a mark for the cut, not the
  // full id.
  EXPECT_EQ(dry.failures[0], (RowFailure{"0b6f4c2e\xe2\x80\xa6", "gmail_refresh_token_encrypted"}));
  EXPECT_EQ(rows(), before);

  // Refusals: locked, then the start-up key.
  EXPECT_EQ(
      error_of([&] { run_legacy_migration(store, false, LEGACY_KEY_TEXT); }).rfind("Nessuna DEK attiva:", 0),
      0u);
  // An unlocked provider is not enough: a key installed under the id "legacy-bundled" is refused
  // as well, since migrated rows would still count as legacy.
  get_key_provider().install(std::string(32, 'S'), "legacy-bundled", 0);
  EXPECT_NE(
      error_of([&] { run_legacy_migration(store, false, LEGACY_KEY_TEXT); }).find("key_id='legacy-bundled'"),
      std::string::npos);
  // Neither refusal may have written a row.
  EXPECT_EQ(rows(), before);

  get_key_provider().install(ACCOUNT_RAW, "dek-team-v4", 4);
  MigrationReport done = run_legacy_migration(store, false, LEGACY_KEY_TEXT);
  EXPECT_FALSE(done.dry_run);
  EXPECT_EQ(done.legacy_columns, 4);
  EXPECT_EQ(done.migrated, 3);
  ASSERT_EQ(done.failures.size(), 1u);
  EXPECT_EQ(done.failures[0].column, "gmail_refresh_token_encrypted");

  SenderSecretRow a = row(ROW_ID_A);
  EXPECT_EQ(a.smtp_password_key_id, "dek-team-v4");
  EXPECT_EQ(decrypt_secret(*a.smtp_password_encrypted), "pw-\xc3\xa0");
  EXPECT_EQ(a.gmail_access_token_key_id, "dek-team-v4");
  EXPECT_EQ(decrypt_secret(*a.gmail_access_token_encrypted), "access-a");
  // The failed column keeps both its ciphertext and its key id, so a later run finds it again. The
  // indexes into `before` rely on load_all returning A first and B second.
  EXPECT_EQ(a.gmail_refresh_token_encrypted, before[0].gmail_refresh_token_encrypted);
  EXPECT_EQ(a.gmail_refresh_token_key_id, "legacy-bundled");
  SenderSecretRow b = row(ROW_ID_B);
  EXPECT_EQ(b, before[1]);  // current, empty and empty-key-id columns untouched
  SenderSecretRow c = row(ROW_ID_C);
  EXPECT_EQ(c.gmail_refresh_token_key_id, "dek-team-v4");
  // Reading the value back through decrypt_secret shows that the new ciphertext opens under the
  // active key, not merely that the key id changed.
  EXPECT_EQ(decrypt_secret(*c.gmail_refresh_token_encrypted), "refresh-c");

  LegacyCount after = count_legacy_rows(store);
  EXPECT_EQ(after.total(), 1);
  EXPECT_EQ(after.gmail_refresh_token, 1);

  // Second run: only the column that cannot be decrypted is still there.
  auto snapshot = rows();
  // Running again is harmless: the migrated columns now carry the new key id and are passed over,
  // the failing one is tried and reported again, and no row changes.
  MigrationReport again = run_legacy_migration(store, false, LEGACY_KEY_TEXT);
  EXPECT_EQ(again.migrated, 0);
  EXPECT_EQ(again.legacy_columns, 1);
  EXPECT_EQ(rows(), snapshot);
}

TEST_F(Migration, SecondMigrateAfterACompleteOneFindsNothing) {
  clear_refresh_token_of_a();
  DbSenderSecretStore store;
  get_key_provider().install(ACCOUNT_RAW, "dek-team-v4", 4);
  EXPECT_TRUE(run_legacy_migration(store, false, LEGACY_KEY_TEXT).failures.empty());
  MigrationReport again = run_legacy_migration(store, false, LEGACY_KEY_TEXT);
  // Zero scanned columns, not just zero migrated, shows that columns under the new key id are not
  // even counted as candidates.
  EXPECT_EQ(again.scanned_columns, 0);
  EXPECT_EQ(again.legacy_columns, 0);
  EXPECT_EQ(again.migrated, 0);
  EXPECT_TRUE(again.failures.empty());
}

TEST_F(Migration, RefusedLegacyKeyBeforeTheDatabaseIsOpened) {
  // Both methods throw a logic_error, which is not a MigrationRefusedError, so touching the store
  // before the key check would fail the test.
  struct Exploding : SenderSecretStore {
    std::vector<SenderSecretRow> load_all() override { throw std::logic_error("opened"); }
    void commit_row(const SenderSecretRow&, const std::vector<std::size_t>&) override {
      throw std::logic_error("written");
    }
  } store;
  // With an active key installed, a missing per-account key cannot be the cause of the refusals
  // below; only the legacy key can.
  get_key_provider().install(ACCOUNT_RAW, "dek-team-v4", 4);
  EXPECT_THROW(run_legacy_migration(store, false), MigrationRefusedError);
  EXPECT_THROW(run_legacy_migration(store, true, std::string("")), MigrationRefusedError);
}

TEST_F(Migration, CommandLineCount) {
  std::string out;
  // Legacy columns give status 1, and deleting all the rows turns it into 0, so an empty table
  // passes the gate.
  EXPECT_EQ(cli({"count"}, &out), 1);
  EXPECT_EQ(out, "legacy columns \xe2\x86\x92 smtp_password=1 gmail_access=1 gmail_refresh=2 TOTAL=4\n");
  db::session_scope([](db::Session& s) { s.execute("DELETE FROM sender_account"); });
  EXPECT_EQ(cli({"count"}, &out), 0);
  EXPECT_EQ(out, "legacy columns \xe2\x86\x92 smtp_password=0 gmail_access=0 gmail_refresh=0 TOTAL=0\n");
}

TEST_F(Migration, CommandLineDryRunReadsTheKeyFromStdinOrTheEnvironment) {
  auto before = rows();
  std::string out, err;
  EXPECT_EQ(cli({"dry-run", "--legacy-key-stdin"}, &out, &err, LEGACY_KEY_TEXT + "\n"), 1);
  EXPECT_EQ(out,
            "dry-run \xe2\x86\x92 legacy=4 migrabili=3 fallimenti=1 (DB NON modificato)\n"
            "  FAIL account=0b6f4c2e\xe2\x80\xa6 colonna=gmail_refresh_token_encrypted\n");
  ::setenv(LEGACY_KEY_ENV_VAR, LEGACY_KEY_TEXT.c_str(), 1);
  std::string out_env;
  // The same key by the other route must give the same report, character for character.
  EXPECT_EQ(cli({"dry-run", "--legacy-key-env"}, &out_env), 1);
  EXPECT_EQ(out_env, out);
  EXPECT_EQ(rows(), before);

  clear_refresh_token_of_a();
  // This time the key has no newline behind it, as when it is piped in without one. With no
  // failing column left, the status becomes 0.
  EXPECT_EQ(cli({"dry-run", "--legacy-key-stdin"}, &out, &err, LEGACY_KEY_TEXT), 0);
  EXPECT_EQ(out, "dry-run \xe2\x86\x92 legacy=3 migrabili=3 fallimenti=0 (DB NON modificato)\n");

  // The arguments are valid and only the key is refused, so the status is 1 and not 2. The check
  // on `err` below makes sure the refused text is not repeated.
  EXPECT_EQ(cli({"dry-run", "--legacy-key-stdin"}, &out, &err, "not-a-key\n"), 1);
  EXPECT_NE(err.find("MigrationRefusedError: LEGACY_ENCRYPTION_KEY_V0 non è una chiave Fernet valida"),
            std::string::npos);
  EXPECT_EQ(err.find("not-a-key"), std::string::npos);
}

TEST_F(Migration, CommandLineUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "the following arguments are required: cmd"},
      {{"migrate"}, "argument cmd: invalid choice: 'migrate' (choose from 'count', 'dry-run')"},
      {{"dry-run"}, "one of the arguments --legacy-key-stdin --legacy-key-env is required"},
      {{"dry-run", "--legacy-key", "abc"}, "--legacy-key is not accepted"},
      {{"dry-run", "--legacy-key=abc"}, "--legacy-key is not accepted"},
      {{"count", "--extra"}, "unrecognized arguments: --extra"},
      {{"dry-run", "--legacy-key-stdin", "--legacy-key-env"}, "not allowed with argument"},
  };
  ::unsetenv(LEGACY_KEY_ENV_VAR);
  // Each case must give status 2, begin with a usage line and contain its message. The text "abc"
  // stands for a key in two of them and may appear in none of the error output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::string out, err;
    EXPECT_EQ(cli(c.args, &out, &err), 2);
    EXPECT_EQ(err.rfind("usage: vokmar.security.migration", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("abc"), std::string::npos) << "key text echoed";
  }
  std::string out, err;
  // The arguments themselves are valid here; the unset variable is noticed only when the key is
  // fetched, and it still counts as a usage error.
  EXPECT_EQ(cli({"dry-run", "--legacy-key-env"}, &out, &err), 2);
  EXPECT_NE(err.find("LEGACY_ENCRYPTION_KEY_V0 is not set"), std::string::npos);
}

}  // namespace
}  // namespace vokmar::security
