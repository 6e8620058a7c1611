/*
 * Checks key derivation and DEK wrapping through the public functions alone. Argon2id results are
 * held against a fixed digest and, where the argon2 command is installed, against its live output.
 * The wrap tests seal a DEK once, then change one input at a time and expect the opening to fail.
 * Tests share no state, so they run in any order, but those that derive a key pay the full Argon2
 * memory and time cost.
 */
#include "vokmar/security/kdf.h"
#include "vokmar/core/text/text.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "vokmar/security/errors.h"

namespace vokmar::security::kdf {
namespace {

using core::text::hex;

// Raw hex output of Debian's argon2 command for `password` (via stdin) and an ASCII salt at the
// default profile, or "" when the command is missing.
std::string argon2_cli(const std::string& password, const std::string& salt) {
  // An empty result tells the caller to skip its comparison, so a machine without the command
  // doesn't fail the test.
  if (std::system("command -v argon2 >/dev/null 2>&1") != 0) return "";
  // printf '%s' adds no newline, which would otherwise be hashed as part of the password. The
  // command takes memory as a power of two: -m 18 means 2^18 = 262144 KiB, the same as
  // ARGON2_MEMORY_KIB. Both texts go into single quotes as they are, so they must not contain one.
  std::string cmd = "printf '%s' '" + password + "' | argon2 '" + salt + "' -id -t 3 -m 18 -p 4 -l 32 -r";
  // unique_ptr doesn't call its deleter on null, so a failed popen skips both the read loop and
  // pclose and gives an empty result.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), &pclose);
  std::string out;
  char buf[256];
  while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

const char* FLOOR_MESSAGE = "Parametri Argon2 sotto il floor anti-downgrade (m_kib>=262144, t>=3, p>=4)";

TEST(Argon2Floor, AcceptsTheFloorAndAboveRefusesBelow) {
  struct Case {
    std::int64_t m, t, p;
    bool ok;
  };
  // Each refused row but the last lowers one parameter by one from the floor, so a check that
  // forgot that parameter would show up. The accepted rows raise one parameter at a time.
  const Case cases[] = {
      {262144, 3, 4, true},  {524288, 3, 4, true},  {262144, 3, 8, true},  {262144, 4, 4, true},
      {262143, 3, 4, false}, {262144, 2, 4, false}, {262144, 3, 3, false}, {0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "/" + std::to_string(c.t) + "/" + std::to_string(c.p));
    // Accepted rows run only the floor check, since a real derivation at 524288 KiB would be slow.
    if (c.ok) {
      EXPECT_NO_THROW(enforce_argon2_floor(c.m, c.t, c.p));
    } else {
      try {
        enforce_argon2_floor(c.m, c.t, c.p);
        // ADD_FAILURE records the failure and goes on, so the remaining rows are still tried.
        ADD_FAILURE() << "accepted";
      } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), FLOOR_MESSAGE);
      }
      // The derivations refuse before any work.
      EXPECT_THROW(derive_master_key("pw", "somesaltsomesalt", c.m, c.t, c.p), core::ValueError);
      EXPECT_THROW(derive_recovery_kek("00000000000000000000000000", "somesaltsomesalt", c.m, c.t, c.p),
                   core::ValueError);
    }
  }
}

// Debian's argon2 command at the default profile: 852fb6f2... was produced with
// `printf password | argon2 somesaltsomesalt -id -t 3 -m 18 -p 4 -l 32 -r`.
TEST(Argon2id, MatchesTheReferenceCommand) {
  EXPECT_EQ(hex(derive_master_key("password", "somesaltsomesalt")),
            "852fb6f293861a3fb0f85b0755a544d267cae7095e6cb0766533b8cd7bcd4f22");
}

TEST(Argon2id, PasswordBytesAreNotNormalised) {
  // The two spellings look alike but differ in bytes: C3 A0 against 61 CC 80. Unicode composition
  // would make them equal and so give equal keys, which the inequality below rules out.
  const std::string composed = "p\xc3\xa0ssword";     // à as one code point
  const std::string decomposed = "pa\xcc\x80ssword";  // a + combining grave
  std::string a = derive_master_key(composed, "somesaltsomesalt");
  std::string b = derive_master_key(decomposed, "somesaltsomesalt");
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  std::string ref = argon2_cli(composed, "somesaltsomesalt");
  // The size and inequality checks above need no outside command and have already run; only the
  // comparison with the reference is skipped.
  if (ref.empty()) GTEST_SKIP() << "argon2 command not installed";
  EXPECT_EQ(hex(a), ref);
}

TEST(Argon2id, RecoveryKekIsArgon2idOfTheNormalisedCodeText) {
  const std::string code = "7ZK1MQ0XW2Y3RT8E9P5H4C6GBM";
  std::string kek = derive_recovery_kek(code, "saltsaltsaltsalt");
  std::string ref = argon2_cli(code, "saltsaltsaltsalt");
  if (ref.empty()) GTEST_SKIP() << "argon2 command not installed";
  EXPECT_EQ(hex(kek), ref);
  // The two bytes of è replace the leading 7, so the text still has 26 characters but is no longer
  // ASCII.
  EXPECT_THROW(derive_recovery_kek("\xc3\xa8" + code.substr(1), "saltsaltsaltsalt"), UnicodeEncodeError);
}

TEST(Hkdf, SubkeysAreDistinctAndBoundToTheAccount) {
  std::string master(32, 'm');
  Subkeys a = derive_subkeys(master, "acct-1");
  Subkeys b = derive_subkeys(master, "acct-2");
  EXPECT_EQ(a.auth_verifier.size(), 32u);
  EXPECT_EQ(a.wrap_kek.size(), 32u);
  // Both subkeys come from one master key, so only the info text separates them; the account id
  // inside it separates the two accounts in the same way.
  EXPECT_NE(a.auth_verifier, a.wrap_kek);
  EXPECT_NE(a.auth_verifier, b.auth_verifier);
  EXPECT_NE(a.wrap_kek, b.wrap_kek);
  EXPECT_EQ(a.wrap_kek, hkdf_sha256(master, wrap_kek_info("acct-1")));
  EXPECT_THROW(derive_subkeys(master, "acct-\xc3\xa8"), UnicodeEncodeError);
}

TEST(Binding, ParameterTextAndAad) {
  // The argument order here is passes, memory, lanes, while the derivation functions take memory
  // first. All are 64-bit integers, so the compiler won't catch a swap.
  EXPECT_EQ(serialize_kdf_params(), serialize_kdf_params(3, 262144, 4));
  EXPECT_NE(serialize_kdf_params(4, 262144, 4), serialize_kdf_params());
  std::string aad = build_aad("dev", "team1", serialize_kdf_params());
  EXPECT_NE(aad.find("dev"), std::string::npos);
  EXPECT_NE(aad.find("team1"), std::string::npos);
  EXPECT_NE(aad.find(serialize_kdf_params()), std::string::npos);
  try {
    build_aad("dev", "t\xc3\xa9", "");
    FAIL() << "accepted";
  } catch (const UnicodeEncodeError& e) {
    // The message names the code point U+00E9, not the UTF-8 bytes C3 A9 that were passed in.
    EXPECT_NE(std::string(e.what()).find("'ascii' codec can't encode character '\\xe9'"), std::string::npos)
        << e.what();
  }
}

TEST(Wrap, LengthChecksInOrder) {
  struct Case {
    std::size_t kek, dek;
    const char* message;
  };
  // In the first row both lengths are wrong and the KEK message is expected, which fixes the order
  // of the two checks.
  const Case cases[] = {
      {31, 16, "La KEK deve essere 32 byte (AES-256)"},
      {32, 16, "La DEK deve essere 32 byte"},
      {16, 32, "La KEK deve essere 32 byte (AES-256)"},
  };
  for (const auto& c : cases) {
    try {
      wrap_dek(std::string(c.kek, 'k'), std::string(c.dek, 'd'), "dev", "acct");
      ADD_FAILURE() << "accepted";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Wrap, RoundTripAndEveryBindingBreaksTheTag) {
  const std::string kek(32, 'K'), dek(32, 'D');
  WrappedKey w = wrap_dek(kek, dek, "pw", "acct-1");
  EXPECT_EQ(w.slot, "pw");
  EXPECT_EQ(w.nonce.size(), 12u);
  // 32 bytes of ciphertext plus the 16-byte tag.
  EXPECT_EQ(w.wrapped_dek.size(), 48u);
  EXPECT_EQ(unwrap_dek(kek, w, "acct-1"), dek);
  // Leaving the parameter text out and passing the default text must bind the same bytes, in
  // either direction between wrapping and opening.
  EXPECT_EQ(unwrap_dek(kek, w, "acct-1", serialize_kdf_params()), dek);
  EXPECT_EQ(unwrap_dek(kek, wrap_dek(kek, dek, "pw", "acct-1", serialize_kdf_params()), "acct-1"), dek);

  // Takes the string by value and inverts the lowest bit of one byte, so the original record stays
  // usable for the other cases.
  auto flip = [](std::string s, std::size_t i) {
    s[i] = static_cast<char>(s[i] ^ 1);
    return s;
  };
  WrappedKey other_slot = w;
  other_slot.slot = "rec";
  WrappedKey bad_nonce = w;
  bad_nonce.nonce = flip(w.nonce, 0);
  WrappedKey bad_ct = w;
  // Index 40 lies in the tag, which fills bytes 32 to 47 behind the 32 ciphertext bytes.
  bad_ct.wrapped_dek = flip(w.wrapped_dek, 40);
  struct Case {
    const char* name;
    std::string kek;
    WrappedKey wrapped;
    std::string account;
    std::optional<std::string> params;
  };
  // Each row departs from the valid wrap in one input. The 16- and 24-byte keys must end in the
  // same DecryptionError as a wrong key, unlike in wrap_dek, where a KEK of the wrong length is a
  // ValueError.
  const Case cases[] = {
      {"other account", kek, w, "acct-2", std::nullopt},
      {"other slot", kek, other_slot, "acct-1", std::nullopt},
      {"other params", kek, w, "acct-1", serialize_kdf_params(4)},
      {"empty params", kek, w, "acct-1", std::string()},
      {"other key", std::string(32, 'L'), w, "acct-1", std::nullopt},
      {"16-byte key", std::string(16, 'K'), w, "acct-1", std::nullopt},
      {"24-byte key", std::string(24, 'K'), w, "acct-1", std::nullopt},
      {"nonce bit", kek, bad_nonce, "acct-1", std::nullopt},
      {"ciphertext bit", kek, bad_ct, "acct-1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      unwrap_dek(c.kek, c.wrapped, c.account, c.params);
      ADD_FAILURE() << "opened";
    } catch (const DecryptionError& e) {
      // One message serves every cause, so a caller can't tell from it which input was wrong.
      EXPECT_STREQ(e.what(),
                   "Unwrap della DEK fallito (tag AEAD): KEK/sub/slot/params errati o blob manomesso");
    }
  }
}

TEST(Wrap, EmptyParameterTextIsBoundAsEmpty) {
  const std::string kek(32, 'K'), dek(32, 'D');
  WrappedKey w = wrap_dek(kek, dek, "dev", "acct", std::string());
  EXPECT_EQ(unwrap_dek(kek, w, "acct", std::string()), dek);
  // Omitting the text means the default parameters, not an empty text, so the associated data
  // differs and the tag fails.
  EXPECT_THROW(unwrap_dek(kek, w, "acct"), DecryptionError);
}

TEST(Wrap, EveryWrapDrawsItsOwnNonce) {
  const std::string kek(32, 'K'), dek(32, 'D');
  WrappedKey a = wrap_dek(kek, dek, "dev", "acct"), b = wrap_dek(kek, dek, "dev", "acct");
  // Key, DEK and associated data are equal here, so only the nonce can make the outputs differ.
  // Repeating a nonce under one key would break GCM's confidentiality and its tags.
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.wrapped_dek, b.wrapped_dek);
}

TEST(Wrap, NonAsciiAccountFailsBeforeAnyCipherWork) {
  EXPECT_THROW(wrap_dek(std::string(32, 'K'), std::string(32, 'D'), "dev", "\xc3\xa9"), UnicodeEncodeError);
  // The sizes are right but the contents are filler, so reaching the cipher would give a
  // DecryptionError. Getting UnicodeEncodeError instead shows that the associated data is built
  // first.
  WrappedKey w{"dev", std::string(12, 'n'), std::string(48, 'c')};
  EXPECT_THROW(unwrap_dek(std::string(32, 'K'), w, "\xc3\xa9"), UnicodeEncodeError);
}

TEST(Random, DeksAndSalts) {
  EXPECT_EQ(generate_dek().size(), 32u);
  EXPECT_EQ(generate_salt().size(), 16u);
  EXPECT_NE(generate_dek(), generate_dek());
}

}  // namespace
}  // namespace vokmar::security::kdf
