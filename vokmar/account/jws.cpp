/*
 * Takes a compact ES256 token apart, checks its signature with OpenSSL and turns its claims into
 * an identity. The steps are separate and the caller must keep their order: parse_compact_jws()
 * gives claims that nothing has vouched for yet, its kid selects a key from the set built by
 * key_set_from_jwks(), verify_signature() checks the signature, and only then do the claims
 * deserve identity_from_claims(). A refused token raises InvalidSessionTokenError, while unusable
 * key material is reported as an empty result or skipped. The functions share no mutable state.
 */
#include "vokmar/account/jws.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>
#include <cmath>

#include <boost/json/parse.hpp>

#include "vokmar/account/errors.h"

namespace vokmar::account {

namespace json = boost::json;

namespace {

// The position of a character is its 6-bit value, so this must stay the exact inverse of sextet().
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives -1 for everything outside the alphabet, including the padding sign '=' and the '+' and '/'
// of ordinary base64.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Never returns, which is why callers use a value right after its check and numeric_claim() can
// end without a return.
[[noreturn]] void invalid(const std::string& why) { throw InvalidSessionTokenError("invalid session token: " + why); }

json::object decode_object(std::string_view part, const char* what) {
  auto raw = base64url_decode(part);
  if (!raw) invalid(std::string(what) + " is not base64url");
  // With an error code the parser reports bad JSON instead of throwing its own exception, so
  // callers see a single error type.
  boost::system::error_code ec;
  json::value v = json::parse(*raw, ec);
  if (ec || !v.is_object()) invalid(std::string(what) + " is not a JSON object");
  return std::move(v.get_object());
}

// Absent and null both count as no claim; any other non-text value refuses the token.
std::optional<std::string> optional_claim(const json::object& claims, std::string_view key) {
  auto it = claims.find(key);
  if (it == claims.end() || it->value().is_null()) return std::nullopt;
  if (!it->value().is_string()) invalid("claim '" + std::string(key) + "' is not text");
  return std::string(it->value().get_string());
}

// Unlike optional_claim(), an explicit null is refused here. Whole and fractional numbers are both
// accepted, as the parser may store a number in any of three forms.
std::optional<double> numeric_claim(const json::object& claims, std::string_view key) {
  auto it = claims.find(key);
  if (it == claims.end()) return std::nullopt;
  const json::value& v = it->value();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  if (v.is_double() && std::isfinite(v.get_double())) return v.get_double();
  invalid("claim '" + std::string(key) + "' is not a number");
}

void free_pkey(void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); }

}  // namespace

std::optional<std::string> base64url_decode(std::string_view text) {
  // One character left over carries 6 bits, too few for a byte. Two or three left over give one or
  // two bytes: "QUI" holds 18 bits, which make "AB", and the last 2 are dropped.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = sextet(c);
    if (v < 0) return std::nullopt;
    // Old bits run off the top of the unsigned buffer harmlessly: at most 12 bits are ever
    // pending.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::string base64url_encode(std::string_view raw) {
  std::string out;
  out.reserve((raw.size() + 2) / 3 * 4);
  unsigned buffer = 0;
  int bits = 0;
  // Read as unsigned, since a negative char would smear ones over the bits already in the buffer.
  for (unsigned char c : raw) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  // The last 2 or 4 bits are filled with zeros on the right and no padding is written: "A" is
  // 01000001, giving 010000 and 010000, hence "QQ".
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

// Both coordinates must be exactly 32 raw bytes; shorter ones are not padded. Together with the
// leading format byte they fill the 65-byte point.
std::optional<Es256PublicKey> Es256PublicKey::from_xy(std::string_view x, std::string_view y) {
  if (x.size() != 32 || y.size() != 32) return std::nullopt;
  std::array<unsigned char, 65> point{};
  point[0] = 0x04;  // uncompressed
  std::copy(x.begin(), x.end(), point.begin() + 1);
  std::copy(y.begin(), y.end(), point.begin() + 33);

  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = nullptr;
  EVP_PKEY* pkey = nullptr;
  // The chain stops at the first failure and leaves the later pointers null, which the OpenSSL
  // free functions accept, so one cleanup serves every outcome.
  bool ok = bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
            OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) &&
            (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
            (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)) != nullptr &&
            EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
  if (ok) {
    // The point must lie on the curve (fromdata already refuses most bad points; be explicit).
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    ok = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  if (!ok) {
    // The key may already exist when only the curve check failed, so it has to be freed here.
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return std::nullopt;
  }
  Es256PublicKey key;
  // Ownership passes to the shared pointer; copies of the key share one OpenSSL object.
  key.pkey_ = std::shared_ptr<void>(pkey, free_pkey);
  return key;
}

// The token carries r and s as two plain 32-byte numbers, whereas OpenSSL expects them
// DER-encoded, so they are re-encoded first. A key without an OpenSSL object verifies nothing.
bool Es256PublicKey::verify(std::string_view signing_input, std::string_view signature) const {
  if (signature.size() != 64 || !pkey_) return false;
  const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(raw, 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw + 32, 32, nullptr);
  // On success sig owns r and s, so they are freed separately only on this failure path.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    ERR_clear_error();
    return false;
  }
  unsigned char* der = nullptr;
  int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (der_len <= 0) {
    ERR_clear_error();
    return false;
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Only a result of 1 is a match; both a mismatch and an internal error end as false.
  bool ok = md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(pkey_.get())) == 1 &&
            EVP_DigestVerify(md, der, static_cast<std::size_t>(der_len),
                             reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  if (!ok) ERR_clear_error();
  return ok;
}

// One unusable entry is skipped without losing the others, and a document without a "keys" array
// gives an empty set.
KeySet key_set_from_jwks(const json::object& jwks) {
  KeySet keys;
  auto it = jwks.find("keys");
  if (it == jwks.end() || !it->value().is_array()) return keys;
  for (const json::value& entry : it->value().get_array()) {
    if (!entry.is_object()) continue;
    const json::object& k = entry.get_object();
    auto text = [&k](std::string_view name) -> std::optional<std::string_view> {
      auto f = k.find(name);
      if (f == k.end() || !f->value().is_string()) return std::nullopt;
      return std::string_view(f->value().get_string());
    };
    auto kid = text("kid");
    if (!kid || text("kty") != "EC" || text("crv") != "P-256") continue;
    // "alg" and "use" may be missing, but if present they must match; a non-text value counts as a
    // mismatch.
    if (k.contains("alg") && text("alg") != "ES256") continue;
    if (k.contains("use") && text("use") != "sig") continue;
    auto x = text("x");
    auto y = text("y");
    if (!x || !y) continue;
    auto xr = base64url_decode(*x);
    auto yr = base64url_decode(*y);
    if (!xr || !yr) continue;
    // When two usable entries have the same kid, the later one wins.
    if (auto key = Es256PublicKey::from_xy(*xr, *yr)) keys.insert_or_assign(std::string(*kid), *key);
  }
  return keys;
}

CompactJws parse_compact_jws(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) invalid("not a compact JWS");
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    invalid("not a compact JWS");
  json::object header = decode_object(token.substr(0, first), "header");
  auto alg = header.find("alg");
  // The algorithm is fixed here, so a token cannot choose a weaker one or none.
  if (alg == header.end() || !alg->value().is_string() || alg->value().get_string() != "ES256")
    invalid("algorithm not accepted");
  if (header.contains("crit")) invalid("critical header parameters not understood");
  auto kid = header.find("kid");
  if (kid == header.end() || !kid->value().is_string()) invalid("no key id");
  auto signature = base64url_decode(token.substr(second + 1));
  if (!signature || signature->size() != 64) invalid("malformed signature");
  CompactJws jws;
  jws.kid = std::string(kid->value().get_string());
  jws.claims = decode_object(token.substr(first + 1, second - first - 1), "payload");
  // Keeps the received text up to the second dot, as the signature covers those exact characters
  // and re-encoding the JSON could change them.
  jws.signing_input = std::string(token.substr(0, second));
  jws.signature = std::move(*signature);
  return jws;
}

void verify_signature(const CompactJws& jws, const Es256PublicKey& key) {
  if (!key.verify(jws.signing_input, jws.signature)) invalid("bad signature");
}

TokenIdentity identity_from_claims(const json::object& claims, core::Instant now) {
  auto sub = optional_claim(claims, "sub");
  auto email = optional_claim(claims, "email");
  if (!sub || !email) invalid("subject or e-mail missing");
  auto exp = numeric_claim(claims, "exp");
  if (!exp) invalid("no expiry");
  // Fractional seconds since the epoch, the unit of the exp, nbf and iat claims.
  const double now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
  const double leeway = static_cast<double>(CLOCK_LEEWAY_SECONDS);
  if (auto nbf = numeric_claim(claims, "nbf"); nbf && *nbf > now_s + leeway) invalid("not valid yet");
  if (auto iat = numeric_claim(claims, "iat"); iat && *iat > now_s + leeway) invalid("issued in the future");
  // Instants far outside the calendar cannot be represented: refuse them.
  if (!(*exp > -1e11 && *exp < 1e11)) invalid("expiry out of range");

  TokenIdentity out;
  out.info.user_id = *sub;
  out.info.email = *email;
  // The range check above keeps the product below 1e17 microseconds, which fits in 64 bits; an
  // expiry of 1.5 becomes 1500000.
  out.info.valid_until = core::utc_datetime(core::Instant{core::Micros{static_cast<std::int64_t>(std::llround(*exp * 1e6))}});
  out.info.zarn_account_id = optional_claim(claims, "zarn_account_id");
  out.info.status = normalize_status(optional_claim(claims, "status"));
  out.info.role = optional_claim(claims, "role");
  out.info.organization_id = optional_claim(claims, "organization_id");
  out.info.organization_name = optional_claim(claims, "organization_name");
  // Expiry is flagged, not thrown, so the caller can tell an outdated token from an invalid one.
  // The leeway extends the lifetime here, just as it relaxes the two start checks.
  out.expired = now_s > *exp + leeway;
  return out;
}

}  // namespace vokmar::account
