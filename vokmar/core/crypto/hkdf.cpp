/*
 * Derives key material through OpenSSL's EVP_KDF interface: fetch the algorithm, make a context,
 * describe the inputs in a parameter array, then derive straight into the result string. The smart
 * pointers release the OpenSSL objects on the throwing paths too.
 */
#include "vokmar/core/crypto/hkdf.h"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "vokmar/core/errors.h"

namespace vokmar::core::crypto {

std::string hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info,
                        std::size_t length) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        &EVP_KDF_free);
  if (!kdf) {
    ERR_clear_error();
    throw Error("HKDF is not available");
  }
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                &EVP_KDF_CTX_free);
  if (!ctx) {
    ERR_clear_error();
    throw Error("HKDF context failed");
  }
  char digest[] = "SHA256";
  // Room for digest, key, optional salt and info, plus the end marker. The entries point at the
  // caller's data without copying it, so that data must stay alive until the derive call.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size());
  if (!salt.empty())
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
  params[n++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  std::string out(length, '\0');
  // HKDF-SHA256 can yield at most 255 * 32 = 8160 bytes; a longer request fails here and throws.
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) != 1) {
    ERR_clear_error();
    throw Error("HKDF derivation failed");
  }
  return out;
}

}  // namespace vokmar::core::crypto
