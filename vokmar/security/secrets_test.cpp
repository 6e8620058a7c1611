/*
 * Exercises sealing and opening through the global provider, and once through a private one. Each
 * test starts with a locked provider and installs key A or B as needed; installing one replaces
 * the other as the active key. The failure tests also check the warning, the nested cause and the
 * place of DecryptionError among the exception types.
 */
#include "vokmar/security/secrets.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "vokmar/core/crypto/fernet.h"

namespace vokmar::security {
namespace {

using testing::LogCapture;

// The global provider outlives a test, so it is cleared on both sides to keep a key from leaking
// into the next one. The two keys differ in bytes, id and version.
class StoredSecrets : public ::testing::Test {
 protected:
  void SetUp() override { get_key_provider().clear(); }
  void TearDown() override { get_key_provider().clear(); }
  static void install_a() { get_key_provider().install(std::string(32, 'A'), "dek-team1-v1", 1); }
  static void install_b() { get_key_provider().install(std::string(32, 'B'), "legacy-bundled", 0); }
};

TEST_F(StoredSecrets, LockedKeystoreRefusesEveryOperation) {
  EXPECT_THROW(encrypt_secret("x"), LockedKeystoreError);
  EXPECT_THROW(encrypt_secret_with_key_id("x"), LockedKeystoreError);
  // "x" is no token, yet the lock is what gets reported, because the key snapshot is taken before
  // the token is read.
  EXPECT_THROW(decrypt_secret("x"), LockedKeystoreError);
  EXPECT_THROW(decrypt_secret("x", std::string("legacy-bundled")), LockedKeystoreError);
  EXPECT_THROW(encrypt_token("x"), LockedKeystoreError);
}

TEST_F(StoredSecrets, RoundTripsAndFreshTokens) {
  install_a();
  // Covers empty text, plain ASCII, and characters of two, three and four UTF-8 bytes.
  for (std::string plain :
       {std::string(), std::string("s3cret!"), std::string("p\xc3\xa0ss \xe2\x82\xac \xf0\x9f\x98\x80")}) {
    SCOPED_TRACE(plain);
    std::string a = encrypt_secret(plain), b = encrypt_secret(plain);
    // Fernet uses a fresh random IV for each token, so equal plaintexts must not give equal
    // tokens.
    EXPECT_NE(a, b);
    EXPECT_EQ(decrypt_secret(a), plain);
    EXPECT_EQ(decrypt_secret(b), plain);
  }
}

TEST_F(StoredSecrets, KeyIdComesFromTheKeyThatMadeTheToken) {
  install_b();
  SealedSecret legacy = encrypt_secret_with_key_id("pw");
  EXPECT_EQ(legacy.key_id, "legacy-bundled");
  install_a();
  SealedSecret current = encrypt_secret_with_key_id("pw");
  EXPECT_EQ(current.key_id, "dek-team1-v1");
  EXPECT_EQ(decrypt_secret(current.ciphertext, std::string("legacy-bundled")), "pw");  // key id picks no key
  EXPECT_THROW(decrypt_secret(legacy.ciphertext), DecryptionError);
  // Reinstalling the first key opens its token again, showing that the failure above came from the
  // active key and not from a damaged token.
  install_b();
  EXPECT_EQ(decrypt_secret(legacy.ciphertext), "pw");
}

TEST_F(StoredSecrets, UndecryptableTokensRaiseDecryptionErrorAndWarnWithTheKeyId) {
  install_a();
  struct Case {
    std::string token;
    std::optional<std::string> key_id;
    std::string logged;
  };
  // The last two columns show the fallback: a missing or empty id logs the active key's id, while
  // a non-empty one is logged as given, even if it is not the active key.
  const Case cases[] = {
      {"questo-non-e-fernet", std::nullopt, "dek-team1-v1"},
      {"", std::nullopt, "dek-team1-v1"},
      {"questo-non-e-fernet", std::string("legacy-bundled"), "legacy-bundled"},
      {"questo-non-e-fernet", std::string(""), "dek-team1-v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + "/" + c.logged);
    // Created anew for each case, so the count of one event below covers this call alone.
    LogCapture logs;
    try {
      decrypt_secret(c.token, c.key_id);
      ADD_FAILURE() << "no error";
    } catch (const DecryptionError& e) {
      EXPECT_STREQ(e.what(), "Ciphertext non decifrabile con la DEK attiva");
      EXPECT_STREQ(e.type_name(), "DecryptionError");
      try {
        // Rethrows the cause if there is one; reaching the next line means none was attached. The
        // outer handler catches by reference, which keeps the nested part that a copy as
        // DecryptionError would lose.
        std::rethrow_if_nested(e);
        ADD_FAILURE() << "no cause";
      } catch (const core::crypto::InvalidToken&) {
      }
    }
    auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, "warning");
    EXPECT_EQ(events[0].name(), "security.decrypt.invalid_token");
    EXPECT_EQ(events[0].text("key_id"), c.logged);
  }
}

TEST_F(StoredSecrets, DecryptionErrorIsAKeystoreErrorNotAValueError) {
  install_a();
  bool caught_as_keystore = false;
  try {
    // The inner handler sees the exception first, so a DecryptionError derived from ValueError
    // would be stopped there and the flag would stay false.
    try {
      decrypt_secret("garbage");
    } catch (const core::ValueError&) {
      ADD_FAILURE() << "caught as a value error";
    }
  } catch (const KeystoreError&) {
    caught_as_keystore = true;
  }
  EXPECT_TRUE(caught_as_keystore);
}

TEST_F(StoredSecrets, PrivateProviderLeavesTheGlobalOneAlone) {
  KeyProvider mine;
  mine.install(std::string(32, 'M'), "dek-private-v1", 1);
  SealedSecret s = encrypt_secret_with_key_id(mine, "x");
  EXPECT_EQ(s.key_id, "dek-private-v1");
  EXPECT_EQ(decrypt_secret(mine, s.ciphertext), "x");
  // The fixture left the global provider locked, so it must still be locked after work on the
  // private one.
  EXPECT_FALSE(get_key_provider().is_unlocked());
}

}  // namespace
}  // namespace vokmar::security
