/*
 * Checks the key holder's locked and unlocked states, its replacement rules and its behaviour
 * under a concurrent writer, then the key id format. Tests build their own KeyProvider, except the
 * one comparing the addresses returned by get_key_provider(), so no key is left in the
 * process-wide one. Snapshots taken from a provider are compared by bytes, id and version, because
 * the three must change together.
 */
#include "vokmar/security/key_provider.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vokmar/security/errors.h"

namespace vokmar::security {
namespace {

const char* LOCKED_TEXT = "Nessuna DEK attiva: keystore bloccato. Effettua il login.";

TEST(KeyProvider, NewProviderIsLocked) {
  KeyProvider p;
  EXPECT_FALSE(p.is_unlocked());
  EXPECT_EQ(p.current(), nullptr);
  EXPECT_EQ(p.active_key_id(), std::nullopt);
  EXPECT_EQ(p.active_key_version(), std::nullopt);
  try {
    p.active();
    FAIL() << "no error";
  } catch (const LockedKeystoreError& e) {
    EXPECT_STREQ(e.what(), LOCKED_TEXT);
    EXPECT_STREQ(e.type_name(), "LockedKeystoreError");
  }
}

TEST(KeyProvider, InstallRefusesKeysOfAnotherLengthAndKeepsTheActiveOne) {
  KeyProvider p;
  p.install(std::string(32, 'a'), "dek-acct-v1", 1);
  // One byte short, one byte long and empty. The refused call also brings a new id and version, so
  // a partial update would show in the checks below.
  for (std::size_t n : {31u, 33u, 0u}) {
    SCOPED_TRACE(n);
    try {
      p.install(std::string(n, 'b'), "dek-acct-v2", 2);
      FAIL() << "accepted";
    } catch (const core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "La DEK deve essere 32 byte, ricevuti " + std::to_string(n));
    }
    // dek() returns a view into the record; the temporary snapshot from active() keeps it alive
    // until the comparison is done.
    EXPECT_EQ(p.active()->dek(), std::string(32, 'a'));
    EXPECT_EQ(p.active_key_id(), "dek-acct-v1");
    EXPECT_EQ(p.active_key_version(), 1);
  }
}

TEST(KeyProvider, InstallReplacesClearIsIdempotentRestoreBringsBackASnapshot) {
  KeyProvider p;
  p.install(std::string(32, 'a'), "legacy-bundled", 0);
  EXPECT_EQ(p.active_key_id(), "legacy-bundled");
  EXPECT_EQ(p.active_key_version(), 0);
  p.install(std::string(32, 'b'), "dek-x-v2", 2);
  EXPECT_EQ(p.active()->dek(), std::string(32, 'b'));

  // The snapshot shares ownership of the "b" record, so clearing the provider and installing
  // another key leave its bytes intact for restore().
  KeySnapshot taken = p.current();
  p.clear();
  p.clear();
  EXPECT_FALSE(p.is_unlocked());
  p.install(std::string(32, 'c'), "dek-y-v1", 1);
  p.restore(taken);
  EXPECT_EQ(p.active()->dek(), std::string(32, 'b'));
  EXPECT_EQ(p.active_key_id(), "dek-x-v2");
  EXPECT_EQ(p.active_key_version(), 2);
  // A null snapshot, which current() returns while locked, puts the provider back into the locked
  // state.
  p.restore(nullptr);
  EXPECT_FALSE(p.is_unlocked());
}

TEST(KeyProvider, ReadersSeeWholeRecordsWhileAnotherThreadInstalls) {
  KeyProvider p;
  // Installed before the writer starts, and the writer only replaces keys, so active() can't throw
  // in the loop below.
  p.install(std::string(32, 'a'), "dek-a-v1", 1);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      // Even rounds install "b" and odd rounds "a", so each round changes bytes, id and version at
      // once.
      if (i % 2)
        p.install(std::string(32, 'a'), "dek-a-v1", 1);
      else
        p.install(std::string(32, 'b'), "dek-b-v2", 2);
    }
    stop = true;
  });
  int mismatches = 0;
  while (!stop) {
    KeySnapshot s = p.active();
    // A snapshot must match one of the two records in all three parts. Bytes of "a" with the id of
    // "b" would match neither and count as a mismatch.
    bool a = s->dek() == std::string(32, 'a') && s->key_id() == "dek-a-v1" && s->key_version() == 1;
    bool b = s->dek() == std::string(32, 'b') && s->key_id() == "dek-b-v2" && s->key_version() == 2;
    if (!a && !b) ++mismatches;
  }
  // The thread uses p and stop by reference, so it must end before they go out of scope.
  writer.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(KeyProvider, GlobalProviderIsOneInstance) { EXPECT_EQ(&get_key_provider(), &get_key_provider()); }

TEST(KeyIds, MakeAndParse) {
  EXPECT_EQ(make_key_id("abc", 1), "dek-abc-v1");
  // A negative version is written without complaint, though the resulting id is refused by the
  // parser, as a row below shows.
  EXPECT_EQ(make_key_id("x", -1), "dek-x-v-1");
  struct Case {
    const char* key_id;
    std::optional<ParsedKeyId> expected;
  };
  // "dek-x-v1-v2" shows that the last "-v" ends the account part. The 20-digit version exceeds the
  // 64-bit range and must be refused, not wrapped around.
  const Case cases[] = {
      {"dek-abc-v1", ParsedKeyId{"abc", 1}},
      {"dek-a-b-v2", ParsedKeyId{"a-b", 2}},
      {"dek-x-v1-v2", ParsedKeyId{"x-v1", 2}},
      {"dek-x-v007", ParsedKeyId{"x", 7}},
      {"dek-0b6f4c2e-1d2a-4c5e-9f00-123456789abc-v3", ParsedKeyId{"0b6f4c2e-1d2a-4c5e-9f00-123456789abc", 3}},
      {"legacy-bundled", std::nullopt},
      {"dek-abc-v", std::nullopt},
      {"dek--v1", std::nullopt},
      {"dek-abc-v1x", std::nullopt},
      {"DEK-abc-v1", std::nullopt},
      {"xdek-abc-v1", std::nullopt},
      {"dek-x-v-1", std::nullopt},
      {"dek-x-v99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_id);
    EXPECT_EQ(parse_key_id(c.key_id), c.expected);
  }
  auto parsed = parse_key_id("dek-x-v007");
  // Parsing drops leading zeros, so rebuilding an id from its parts doesn't always give back the
  // same text.
  EXPECT_EQ(make_key_id(parsed->account_id, parsed->key_version), "dek-x-v7");
}

}  // namespace
}  // namespace vokmar::security
