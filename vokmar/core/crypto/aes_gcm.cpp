/*
 * Seals and opens byte strings with AES-GCM through OpenSSL's EVP interface. Both directions check
 * the key and nonce lengths, then run the same sequence on a new context: choose the cipher, set
 * the nonce length, load key and nonce, feed the associated data, process the text, finish.
 * Sealing appends the tag that finishing produces; opening splits it off and hands it over before
 * finishing, which is where it is checked.
 */
#include "vokmar/core/crypto/aes_gcm.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "vokmar/core/crypto/crypto_util.h"

namespace vokmar::core::crypto {
namespace {

// Lets unique_ptr free the context on every path, including the throwing ones.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const EVP_CIPHER* cipher_for(std::string_view key) {
  switch (key.size()) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: throw ValueError("AESGCM key must be 128, 192, or 256 bits.");
  }
}

void check_nonce(std::string_view nonce) {
  if (nonce.size() < 8 || nonce.size() > 128) throw ValueError("Nonce must be between 8 and 128 bytes");
}

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Empties the thread's OpenSSL error queue so that a later call does not find stale entries there.
[[noreturn]] void fail(const char* what) {
  ERR_clear_error();
  throw Error(what);
}

}  // namespace

AesGcmSealed AesGcm::seal(std::string_view key, std::string_view aad, std::string_view plaintext) {
  cipher_for(key);  // refuse a bad key before drawing
  AesGcmSealed out;
  out.nonce = crypto::random_bytes(kNonceLength);
  out.ciphertext = seal_with_nonce(key, out.nonce, aad, plaintext);
  return out;
}

std::string AesGcm::seal_with_nonce(std::string_view key, std::string_view nonce, std::string_view aad,
                                    std::string_view plaintext) {
  const EVP_CIPHER* cipher = cipher_for(key);
  check_nonce(nonce);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail("EVP_CIPHER_CTX_new failed");
  // GCM ciphertext is as long as the plaintext, so 5 bytes give 21 with the tag.
  std::string out(plaintext.size() + kTagLength, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  // The nonce length defaults to 12 and has to be set before the nonce is loaded, hence two init
  // calls.
  if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1)
    fail("AES-GCM set-up failed");
  // A null output marks the input as associated data, which must precede the text; `len` is
  // overwritten by the next update.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) != 1)
    fail("AES-GCM associated data failed");
  if (EVP_EncryptUpdate(ctx.get(), o, &len, u8(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength),
                          o + plaintext.size()) != 1)
    fail("AES-GCM encryption failed");
  return out;
}

std::string AesGcm::open(std::string_view key, std::string_view nonce, std::string_view aad,
                         std::string_view ciphertext_with_tag) {
  const EVP_CIPHER* cipher = cipher_for(key);
  check_nonce(nonce);
  // Guards the subtraction below, which would wrap for fewer than 16 bytes.
  if (ciphertext_with_tag.size() < kTagLength) throw InvalidTag("InvalidTag");
  std::size_t ct_len = ciphertext_with_tag.size() - kTagLength;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail("EVP_CIPHER_CTX_new failed");
  std::string out(ct_len, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  // The control call takes a non-const pointer, so the tag is copied.
  std::string tag(ciphertext_with_tag.substr(ct_len));
  if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1)
    fail("AES-GCM set-up failed");
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) != 1)
    fail("AES-GCM associated data failed");
  if (EVP_DecryptUpdate(ctx.get(), o, &len, u8(ciphertext_with_tag), static_cast<int>(ct_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), tag.data()) != 1)
    fail("AES-GCM decryption failed");
  // A mismatch shows up here, when `out` already holds decrypted bytes; they go to secure_wipe()
  // before the throw.
  if (EVP_DecryptFinal_ex(ctx.get(), o + len, &fin) != 1) {
    ERR_clear_error();
    crypto::secure_wipe(out);
    throw InvalidTag("InvalidTag");
  }
  return out;
}

}  // namespace vokmar::core::crypto
