#pragma once
// Signed access tokens: compact JWS with ES256 (ECDSA P-256 / SHA-256) only, against the keys of
// the account service's key set (JWKS). The algorithm is pinned: "none", HS256 and every other
// "alg" are refused before any key is looked at.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "vokmar/account/session_info.h"
#include "vokmar/core/time.h"

namespace vokmar::account {

// Seconds of clock difference allowed when checking "exp", "nbf" and "iat".
inline constexpr std::int64_t CLOCK_LEEWAY_SECONDS = 60;

// Strict unpadded base64url (RFC 7515): any other character, or a length that cannot be one,
// gives none.
std::optional<std::string> base64url_decode(std::string_view text);
std::string base64url_encode(std::string_view raw);

// An ES256 public key (P-256 point).
class Es256PublicKey {
 public:
  // From the JWK's raw 32-byte x and y coordinates; none when they are not a point of the curve.
  static std::optional<Es256PublicKey> from_xy(std::string_view x, std::string_view y);
  // True when `signature` (64 raw bytes, R then S) signs `signing_input`.
  bool verify(std::string_view signing_input, std::string_view signature) const;

 private:
  std::shared_ptr<void> pkey_;  // EVP_PKEY
};

// The usable keys of a JWKS document by "kid": EC keys on P-256 whose "alg", when given, is
// ES256 and whose "use", when given, is "sig". Other entries are skipped.
using KeySet = std::map<std::string, Es256PublicKey, std::less<>>;
KeySet key_set_from_jwks(const boost::json::object& jwks);

// A compact JWS split and decoded, header checked (alg ES256, a text kid, no "crit").
struct CompactJws {
  std::string kid;
  boost::json::object claims;
  std::string signing_input;  // header and payload as they came, with the dot
  std::string signature;      // raw bytes
};
// Throws InvalidSessionTokenError when the token is malformed or its header is refused.
CompactJws parse_compact_jws(std::string_view token);

// Checks the signature with the key of the token's kid. Throws InvalidSessionTokenError when the
// signature does not verify. The caller has looked the key up.
void verify_signature(const CompactJws& jws, const Es256PublicKey& key);

// The identity the claims carry, and whether the token has expired at `now` (with the leeway).
// Throws InvalidSessionTokenError for missing or mistyped claims, a "nbf" or "iat" in the future.
struct TokenIdentity {
  SessionInfo info;
  bool expired = false;
};
TokenIdentity identity_from_claims(const boost::json::object& claims, core::Instant now);

}  // namespace vokmar::account
