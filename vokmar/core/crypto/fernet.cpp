/*
 * Builds and opens Fernet tokens in one contiguous buffer: header, ciphertext, then the HMAC over
 * both. Encryption fills the buffer from front to back, signs it and encodes it as base64;
 * decryption runs the other way and checks the signature before it touches the cipher. Malformed
 * or unverifiable tokens end in the same InvalidToken message, whichever check refused them.
 */
#include "vokmar/core/crypto/fernet.h"

#include <chrono>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/crypto/crypto_util.h"

namespace vokmar::core::crypto {
namespace {

constexpr unsigned char kVersion = 0x80;
constexpr std::size_t kIvLength = 16;
constexpr std::size_t kMacLength = 32;
// Version, timestamp and IV take 1 + 8 + 16 = 25 bytes, so the IV starts at offset 9 and the
// ciphertext at 25.
constexpr std::size_t kHeaderLength = 1 + 8 + kIvLength;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx new_ctx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Error("EVP_CIPHER_CTX_new failed");
  return ctx;
}

void hmac_sha256(const unsigned char* key, const unsigned char* data, std::size_t len,
                 unsigned char out[32]) {
  unsigned int out_len = 0;
  if (!HMAC(EVP_sha256(), key, 16, data, len, out, &out_len) || out_len != kMacLength) {
    ERR_clear_error();
    throw Error("HMAC-SHA256 failed");
  }
}

}  // namespace

Fernet::Fernet(std::string_view key) {
  if (key.size() != kKeyLength) throw ValueError("Fernet key must be 32 bytes");
  std::memcpy(signing_key_, key.data(), 16);
  std::memcpy(encryption_key_, key.data() + 16, 16);
}

Fernet::~Fernet() {
  // OPENSSL_cleanse is used because a plain memset on a dying object may be optimised away.
  OPENSSL_cleanse(signing_key_, sizeof signing_key_);
  OPENSSL_cleanse(encryption_key_, sizeof encryption_key_);
}

std::string Fernet::encrypt(std::string_view plaintext) const {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  std::string iv = crypto::random_bytes(kIvLength);
  return encrypt_at(plaintext, iv, static_cast<std::uint64_t>(seconds));
}

std::string Fernet::encrypt_at(std::string_view plaintext, std::string_view iv,
                               std::uint64_t timestamp) const {
  if (iv.size() != kIvLength) throw ValueError("Fernet IV must be 16 bytes");
  std::string token;
  // Sized for the worst case, since PKCS#7 adds 1 to 16 bytes. For "hello" this reserves 25 + 5 +
  // 16 + 32 = 78 bytes; the ciphertext is 16 bytes, so the final resize leaves 73.
  token.resize(kHeaderLength + plaintext.size() + 16 + kMacLength);
  auto* p = reinterpret_cast<unsigned char*>(token.data());
  p[0] = kVersion;
  // Big-endian: i = 0 shifts by 56 and stores the top byte, i = 7 shifts by 0 and stores the
  // lowest.
  for (int i = 0; i < 8; ++i) p[1 + i] = static_cast<unsigned char>((timestamp >> (56 - 8 * i)) & 0xff);
  std::memcpy(p + 9, iv.data(), kIvLength);

  CipherCtx ctx = new_ctx();
  int len1 = 0, len2 = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption_key_,
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), p + kHeaderLength, &len1,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), p + kHeaderLength + len1, &len2) != 1) {
    ERR_clear_error();
    throw Error("AES-128-CBC encryption failed");
  }
  std::size_t body = kHeaderLength + static_cast<std::size_t>(len1 + len2);
  // The MAC is written right behind the bytes it covers, so the length must come from what the
  // cipher produced, not from the reserved size.
  hmac_sha256(signing_key_, p, body, p + body);
  token.resize(body + kMacLength);
  return crypto::base64::encode_urlsafe(token);
}

std::string Fernet::decrypt(std::string_view token) const {
  std::string data;
  try {
    data = crypto::base64::decode_lenient(token);
  } catch (const crypto::base64::Base64Error&) {
    throw InvalidToken("Invalid token");
  }
  if (data.empty() || static_cast<unsigned char>(data[0]) != kVersion) throw InvalidToken("Invalid token");
  // Needed before the subtractions below: with fewer than 25 + 32 = 57 bytes the unsigned lengths
  // would wrap around.
  if (data.size() < kHeaderLength + kMacLength) throw InvalidToken("Invalid token");

  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t body = data.size() - kMacLength;
  unsigned char mac[kMacLength];
  hmac_sha256(signing_key_, p, body, mac);
  // Authentication comes before decryption, so altered ciphertext never reaches the padding check.
  // The comparison takes the same time wherever the first difference lies.
  if (CRYPTO_memcmp(mac, p + body, kMacLength) != 0) throw InvalidToken("Invalid token");

  std::size_t ct_len = body - kHeaderLength;
  // PKCS#7 always adds padding, so even an empty plaintext fills one block; zero or a partial
  // block cannot be valid.
  if (ct_len == 0 || ct_len % 16 != 0) throw InvalidToken("Invalid token");
  std::string plain(ct_len, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx ctx = new_ctx();
  int len1 = 0, len2 = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption_key_, p + 9) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len1, p + kHeaderLength, static_cast<int>(ct_len)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + len1, &len2) != 1) {
    ERR_clear_error();
    // Update may already have written plaintext before Final rejects the padding.
    crypto::secure_wipe(plain);
    throw InvalidToken("Invalid token");
  }
  // Drops the padding: the single block of "hello" shrinks from 16 bytes to 5.
  plain.resize(static_cast<std::size_t>(len1 + len2));
  return plain;
}

}  // namespace vokmar::core::crypto
