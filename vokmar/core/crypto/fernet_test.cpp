/*
 * Tests Fernet from four sides: fixed tokens with known plaintext, round trips through its own
 * encrypt and decrypt, refusal of wrong keys and damaged tokens, and a live exchange with Python's
 * cryptography package. The fixed vector needs a chosen IV and time, which the public encrypt does
 * not accept, so it goes through a peer struct. The live exchange is skipped where the Python
 * package cannot be imported.
 */
#include "vokmar/core/crypto/fernet.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include "vokmar/core/crypto/base64.h"
#include "tests/support/child_process.h"

namespace vokmar::core::crypto {

// Fernet names this struct as a friend, so it must stay in this namespace and outside the
// anonymous one below; there it would be a different type without access.
struct FernetTestPeer {
  static std::string encrypt_at(const Fernet& f, std::string_view plaintext, std::string_view iv,
                                std::uint64_t ts) {
    return f.encrypt_at(plaintext, iv, ts);
  }
};

namespace {

std::string key_bytes(const char* b64) { return crypto::base64::decode_lenient(b64); }

// The published Fernet test token.
constexpr const char* kSpecSecret = "cw_1w061TsT-eiPC2bQ8o_wHnMSafEefCuKzHvmH0y1=";
constexpr const char* kSpecToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
constexpr std::uint64_t kSpecTime = 499162800;  // 1985-10-26T01:20:00-07:00

TEST(Fernet, PublishedVectorEncryptsAndDecrypts) {
  Fernet f(key_bytes(kSpecSecret));
  std::string iv;
  // The published vector uses the bytes 0 to 15 as its IV.
  for (int i = 0; i < 16; ++i) iv += static_cast<char>(i);
  EXPECT_EQ(FernetTestPeer::encrypt_at(f, "hello", iv, kSpecTime), kSpecToken);
  EXPECT_EQ(f.decrypt(kSpecToken), "hello");
}

// Tokens made once by python3-cryptography's Fernet under the key bytes 0..31.
TEST(Fernet, TokensOfAnotherImplementationDecrypt) {
  Fernet f(key_bytes("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
  struct Case {
    const char* token;
    const char* plain;
  };
  const Case cases[] = {
      {"gAAAAABlU_EAoupQRvaPKVwfoLoBb5jvrbqT8ZPtA136fYQnlHgZm678pzY_JLj2jHkYyn-MSM7prXCjaKpZ_zJ3CiL4V8ovUg==",
       "smtp-password"},
      {"gAAAAABlU_EAtHHRWjOrCPS2FrKIneFTG072sJjYEK9794n3fG_P1lLyLSQjQCfrpsqf0lAo5X6Db-SaaIcB2cqjl_iKKTNLjg==",
       ""},
      {"gAAAAABlU_EAX_"
       "YSokw9hXlXfcOcwSZciBdB2UUpHWSVPXhU4KlnINP2PO0wdF2sqxIIFK5dM1XlSARtPNrHd4gGANLJmgsLfNb9WGOxIsXLptT1eYS"
       "yeOE=",
       "p\xc3\xa0ssword \xe2\x82\xac\xf0\x9f\x98\x80 \xc3\x9f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(f.decrypt(c.token), c.plain);
  }
}

TEST(Fernet, RoundTripWithFreshIvs) {
  Fernet f(std::string(32, 'k'));
  // The lengths probe the padding: nothing and one byte each give one block, while exactly 16
  // bytes need a second block made of padding alone. The last text holds non-ASCII bytes.
  for (std::string plain :
       {std::string(), std::string("x"), std::string(16, 'a'), std::string("\xc3\xa8 caff\xc3\xa8")}) {
    std::string a = f.encrypt(plain), b = f.encrypt(plain);
    // Both tokens usually carry the same second, so it is the random IV that has to make them
    // differ.
    EXPECT_NE(a, b);
    EXPECT_EQ(f.decrypt(a), plain);
    EXPECT_EQ(f.decrypt(b), plain);
  }
}

TEST(Fernet, KeyOfWrongLengthIsRefused) {
  // Covers empty, half a key, one byte either side of 32, and double length.
  for (std::size_t n : {0u, 16u, 31u, 33u, 64u}) EXPECT_THROW(Fernet(std::string(n, 'k')), ValueError) << n;
}

TEST(Fernet, DamagedTokensAreRefused) {
  Fernet f(key_bytes(kSpecSecret));
  std::string raw = crypto::base64::decode_lenient(kSpecToken);
  auto enc = [](std::string r) { return crypto::base64::encode_urlsafe(r); };
  // Flips the lowest bit of one raw byte and encodes again, so the base64 stays valid and the
  // refusal has to come from the token checks themselves.
  auto flipped = [&](std::size_t pos) {
    std::string r = raw;
    r[pos] = static_cast<char>(r[pos] ^ 0x01);
    return enc(r);
  };
  // A correctly signed token whose one block decrypts to bytes without valid PKCS#7 padding.
  std::string bad_padding = [&] {
    std::string key = key_bytes(kSpecSecret);
    // The explicit length keeps the embedded zero bytes: the version byte, then the eight-byte
    // timestamp 1.
    std::string t("\x80\0\0\0\0\0\0\0\x01", 9);
    t += std::string(16, '\0');  // IV
    unsigned char block[16];
    int len = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data() + 16),
                       reinterpret_cast<const unsigned char*>(t.data() + 9));
    // With padding off, 16 bytes encrypt to exactly one block. On decryption the last byte is 'a'
    // (97), which is no valid PKCS#7 count because that must lie between 1 and 16.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    const std::string plain(16, 'a');
    EVP_EncryptUpdate(ctx, block, &len, reinterpret_cast<const unsigned char*>(plain.data()), 16);
    EVP_CIPHER_CTX_free(ctx);
    t.append(reinterpret_cast<const char*>(block), 16);
    unsigned char mac[32];
    unsigned int mac_len = 0;
    // Signed with the first key half, as Fernet does, so the token passes the MAC check and is
    // refused only at the cipher's final step.
    HMAC(EVP_sha256(), key.data(), 16, reinterpret_cast<const unsigned char*>(t.data()), t.size(), mac,
         &mac_len);
    t.append(reinterpret_cast<const char*>(mac), 32);
    return enc(t);
  }();
  struct Case {
    const char* name;
    std::string token;
  };
  // The raw token has 25 + 16 + 32 = 73 bytes, so positions 0, 3, 12, 30 and 72 fall in the
  // version, timestamp, IV, ciphertext and MAC. The truncated token keeps 72 bytes, which passes
  // the length check and fails on the shifted MAC; the header alone is shorter than the minimum of
  // 57.
  const Case cases[] = {
      {"empty", ""},
      {"not base64 padding", "gAAAAAAdwJ6wAAE"},
      {"not a token", "questo-non-e-fernet"},
      {"version byte", flipped(0)},
      {"timestamp", flipped(3)},
      {"iv", flipped(12)},
      {"ciphertext", flipped(30)},
      {"mac", flipped(raw.size() - 1)},
      {"truncated", enc(raw.substr(0, raw.size() - 1))},
      {"header only", enc(raw.substr(0, 25))},
      {"under a different key", Fernet(std::string(32, 'z')).encrypt("hello")},
      {"bad padding under a valid signature", bad_padding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(f.decrypt(c.token), InvalidToken);
  }
}

// Live cross-check against Debian's python3-cryptography, both directions.
TEST(Fernet, InteroperatesWithPythonCryptography) {
  const std::string python = testing::python3();
  if (std::system((python + " -c 'import cryptography.fernet' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python3-cryptography is not installed";

  std::string key = std::string("0123456789abcdef") + "FEDCBA9876543210";
  Fernet f(key);
  std::string key_text = crypto::base64::encode_urlsafe(key);
  const std::string plains[] = {
      "", "hunter2", "gr\xc3\xbc\xc3\x9f Gott \xe2\x80\x94 \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x94\x91",
      std::string(1000, 'p')};
  // The process id keeps test processes running at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("fernet_xcheck_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream in(dir / "in.txt", std::ios::binary);
  // The leading 'b' keeps the first field non-empty for the empty plaintext, whose base64 is an
  // empty string; otherwise splitting on white space would find one field instead of two. Both
  // readers strip it again.
  for (const auto& p : plains) in << 'b' << crypto::base64::encode(p) << ' ' << f.encrypt(p) << '\n';
  // Flushes the lines to disk before the child process opens the file.
  in.close();
  std::string script =
      "import base64,sys\n"
      "from cryptography.fernet import Fernet\n"
      "f = Fernet(sys.argv[1].encode())\n"
      "for line in open(sys.argv[2]):\n"
      "    p, t = line.split()\n"
      "    assert f.decrypt(t.encode()) == base64.b64decode(p[1:]), 'mismatch'\n"
      "    print(p, f.encrypt(base64.b64decode(p[1:])).decode())\n";
  std::ofstream(dir / "x.py") << script;
  std::string cmd = python + " " + (dir / "x.py").string() + " " + key_text + " " +
                    (dir / "in.txt").string() + " > " + (dir / "out.txt").string();
  // A failed assert in the script gives a non-zero exit status, so this also covers Python reading
  // a different plaintext.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "python could not open our tokens";
  std::ifstream out(dir / "out.txt");
  std::string p64, token;
  int n = 0;
  while (out >> p64 >> token) {
    EXPECT_EQ(f.decrypt(token), crypto::base64::decode_lenient(p64.substr(1)));
    ++n;
  }
  // Without the count, an empty or short output file would pass, because the loop would simply
  // check fewer lines.
  EXPECT_EQ(n, 4);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vokmar::core::crypto
