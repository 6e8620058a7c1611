/*
 * A key pair is generated in the constructor and its public coordinates are kept as fixed-width
 * bytes, from which jwk() builds the public key that a verifier needs. token() joins the encoded
 * header and claims and has sign() sign exactly that text. OpenSSL gives signatures in DER, while
 * compact tokens need two fixed-width numbers, so sign() converts them.
 */
#pragma once
// ES256 signing for tests: a fresh P-256 key pair, its JWK, and compact tokens signed with it.

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <boost/json.hpp>

#include "vokmar/account/jws.h"

namespace vokmar::testing {

class TestSigningKey {
 public:
  explicit TestSigningKey(std::string kid) : kid_(std::move(kid)) {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    if (!k) throw std::runtime_error("P-256 key generation failed");
    // The deleter frees the key with the last owner; copies of this object share one key.
    // coordinate() reads pkey_, so it must be set before the next two lines.
    pkey_.reset(k, EVP_PKEY_free);
    x_ = coordinate(OSSL_PKEY_PARAM_EC_PUB_X);
    y_ = coordinate(OSSL_PKEY_PARAM_EC_PUB_Y);
  }

  const std::string& kid() const { return kid_; }
  const std::string& x() const { return x_; }  // raw 32 bytes
  const std::string& y() const { return y_; }

  // Only the public half is given out; the private key stays in pkey_.
  boost::json::object jwk() const {
    return {{"kty", "EC"}, {"crv", "P-256"}, {"alg", "ES256"}, {"use", "sig"}, {"kid", kid_},
            {"x", account::base64url_encode(x_)}, {"y", account::base64url_encode(y_)}};
  }

  // Raw R||S signature of `input`.
  std::string sign(std::string_view input) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::size_t len = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey_.get());
    // Without a buffer this call only reports the largest possible signature size. The second call
    // writes the signature and sets len to its real size, which may be smaller, so the parsing
    // below goes by len and not by der.size().
    EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string der(len, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(der.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(md);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
    // R fills bytes 0 to 31 and S bytes 32 to 63, each padded with zeros on the left, because DER
    // integers vary in length.
    std::string raw(64, '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(sig);
    return raw;
  }

  // A compact token: the header {"alg":"ES256","typ":"JWT","kid":kid} with `header_extra` merged
  // over it, the claims as payload, signed with this key.
  std::string token(const boost::json::object& claims, const boost::json::object& header_extra = {}) const {
    boost::json::object header{{"alg", "ES256"}, {"typ", "JWT"}, {"kid", kid_}};
    // An existing name is replaced, so a test can send a header with another alg or kid while the
    // signature is still made with this key.
    for (const auto& kv : header_extra) header[kv.key()] = kv.value();
    std::string input = account::base64url_encode(boost::json::serialize(header)) + "." +
                        account::base64url_encode(boost::json::serialize(claims));
    return input + "." + account::base64url_encode(sign(input));
  }

 private:
  std::string coordinate(const char* name) const {
    BIGNUM* bn = nullptr;
    // OpenSSL allocates the number because bn is null, so it is freed below. A value that needs
    // only 31 bytes gets one leading zero byte.
    EVP_PKEY_get_bn_param(pkey_.get(), name, &bn);
    std::string out(32, '\0');
    BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), 32);
    BN_free(bn);
    return out;
  }

  std::string kid_;
  std::shared_ptr<EVP_PKEY> pkey_;
  std::string x_, y_;
};

// The claims of an access token for the test account, valid until `exp` (seconds since epoch).
inline boost::json::object test_claims(std::int64_t exp, std::int64_t iat) {
  // Both times are copied unchecked, so a past `exp` gives the claims of an expired token.
  return {{"sub", "user-1"},           {"email", "operatore@example.com"}, {"zarn_account_id", "acct-1"},
          {"status", "active"},       {"role", "admin"},                  {"organization_id", "org-1"},
          {"organization_name", "Acme"}, {"exp", exp},                     {"iat", iat}};
}

}  // namespace vokmar::testing
