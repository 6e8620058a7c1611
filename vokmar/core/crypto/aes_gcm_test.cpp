/*
 * Tests AES-GCM against fixed vectors, then the public interface's random nonces and its refusals.
 * The vectors need a chosen nonce, which AesGcm::seal() does not accept, so AesGcmTestPeer
 * forwards to the private sealing function while AesGcm::open() is called directly. Hex fields are
 * turned into bytes by unhex() before use.
 */
#include "vokmar/core/crypto/aes_gcm.h"

#include <gtest/gtest.h>

namespace vokmar::core::crypto {

// Stands outside the unnamed namespace because the friend declaration in AesGcm names
// vokmar::core::crypto::AesGcmTestPeer.
struct AesGcmTestPeer {
  static std::string seal_with_nonce(std::string_view key, std::string_view nonce, std::string_view aad,
                                     std::string_view plaintext) {
    return AesGcm::seal_with_nonce(key, nonce, aad, plaintext);
  }
};

namespace {

// Two digits make one byte: "cafe" becomes 0xca 0xfe. An odd last digit is ignored.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Hex strings except `name`, which becomes the test's suffix and so must be unique and hold just
// letters, digits and underscores.
struct GcmVector {
  const char* name;
  const char* key;
  const char* iv;
  const char* aad;
  const char* pt;
  const char* ct;
  const char* tag;
};

// Published AES-GCM vectors with a 96-bit IV and associated data: the GCM submission's test
// cases 4 (AES-128) and 16 (AES-256), and a NIST CAVP gcmEncryptExtIV256 case.
const GcmVector kVectors[] = {
    {"gcm_case_4_aes128", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf"
     "5aa0de657ba637b39",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b3"
     "96a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"gcm_case_16_aes256", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf"
     "5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6"
     "393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"cavp_256_count0", "92e11dcdaa866f5ce790fd24501f92509aacf4cb8b1339d50c9c1240935dd08b",
     "ac93a1a6145299bde902f21a", "1e0889016f67601c8ebea4943bc23ad6", "2d71bcfa914e4ac045b2aa60955fad24",
     "8995ae2e6df3dbf96fac7b7137bae67f", "eca5aa77d51d4a0a14d9c51e1da474ab"},
};

class AesGcmVectors : public ::testing::TestWithParam<GcmVector> {};

TEST_P(AesGcmVectors, SealAndOpenMatchThePublishedValues) {
  const GcmVector& v = GetParam();
  // seal_with_nonce() returns ciphertext and tag joined, and open() takes them in that form.
  std::string expected = unhex(v.ct) + unhex(v.tag);
  EXPECT_EQ(AesGcmTestPeer::seal_with_nonce(unhex(v.key), unhex(v.iv), unhex(v.aad), unhex(v.pt)), expected);
  EXPECT_EQ(AesGcm::open(unhex(v.key), unhex(v.iv), unhex(v.aad), expected), unhex(v.pt));
  std::string tampered = expected;
  // Flipping one bit of the first ciphertext byte, with the tag untouched, must be enough for a
  // refusal.
  tampered[0] = static_cast<char>(tampered[0] ^ 1);
  EXPECT_THROW(AesGcm::open(unhex(v.key), unhex(v.iv), unhex(v.aad), tampered), InvalidTag);
  // Here the ciphertext is intact and just the associated data is one byte longer.
  EXPECT_THROW(AesGcm::open(unhex(v.key), unhex(v.iv), unhex(v.aad) + "x", expected), InvalidTag);
}

INSTANTIATE_TEST_SUITE_P(Published, AesGcmVectors, ::testing::ValuesIn(kVectors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AesGcm, SealDrawsAFreshNonceEachTime) {
  std::string key(32, 'k');
  AesGcmSealed a = AesGcm::seal(key, "aad", "secret"), b = AesGcm::seal(key, "aad", "secret");
  EXPECT_EQ(a.nonce.size(), 12u);
  EXPECT_NE(a.nonce, b.nonce);
  // Key, associated data and text are the same: the differing nonce alone changes the output.
  EXPECT_NE(a.ciphertext, b.ciphertext);
  EXPECT_EQ(AesGcm::open(key, a.nonce, "aad", a.ciphertext), "secret");
}

TEST(AesGcm, KeysAndNoncesTheCipherCannotTake) {
  EXPECT_THROW(AesGcm::seal(std::string(31, 'k'), "", "x"), ValueError);
  // Nonce and data lengths are acceptable here, so the 20-byte key is the cause.
  EXPECT_THROW(AesGcm::open(std::string(20, 'k'), std::string(12, 'n'), "", std::string(20, 'c')),
               ValueError);
  EXPECT_THROW(AesGcm::open(std::string(32, 'k'), std::string(7, 'n'), "", std::string(20, 'c')), ValueError);
  // Fifteen bytes cannot hold a 16-byte tag; that counts as a failed tag, not a bad argument.
  EXPECT_THROW(AesGcm::open(std::string(32, 'k'), std::string(12, 'n'), "", std::string(15, 'c')),
               InvalidTag);
}

}  // namespace
}  // namespace vokmar::core::crypto
