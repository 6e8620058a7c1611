/*
 * Puts fixed vectors and freshly signed tokens through the token functions: decoding, key-set
 * filtering, signature check and claim reading. The forgery cases share one helper that parses,
 * looks up the kid and verifies in that order, so a bad token may be refused at any of the three
 * steps with the same exception type. The claim cases pass the current time as an argument instead
 * of reading a clock, which lets them sit exactly on the edges of the leeway.
 */
#include "vokmar/account/jws.h"

#include <openssl/evp.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/test_signing_key.h"
#include "vokmar/account/errors.h"

namespace vokmar::account {
namespace {

namespace json = boost::json;
using testing::TestSigningKey;

core::Instant at_seconds(std::int64_t s) { return core::Instant{std::chrono::seconds(s)}; }

TEST(Jws, Rfc7515AppendixA3ExampleVerifies) {
  const std::string header = "eyJhbGciOiJFUzI1NiJ9";
  const std::string payload =
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ";
  const std::string signature = "DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q";
  // The key carries neither "alg" nor "use"; both may be absent. The kid is needed because the key
  // set is indexed by it.
  json::object jwks{{"keys", json::array{json::object{{"kty", "EC"},
                                                      {"crv", "P-256"},
                                                      {"kid", "a3"},
                                                      {"x", "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU"},
                                                      {"y", "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"}}}}};
  KeySet keys = key_set_from_jwks(jwks);
  // Stops the test here if the key was skipped, since at() below would throw.
  ASSERT_EQ(keys.count("a3"), 1u);
  const Es256PublicKey& key = keys.at("a3");
  EXPECT_TRUE(key.verify(header + "." + payload, *base64url_decode(signature)));
  // One changed byte anywhere breaks it.
  EXPECT_FALSE(key.verify(header + "." + payload + "A", *base64url_decode(signature)));
  std::string bad = *base64url_decode(signature);
  // Byte 10 lies in R (bytes 0 to 31). The length stays 64, so the refusal comes from the
  // signature check and not from a length check.
  bad[10] ^= 1;
  EXPECT_FALSE(key.verify(header + "." + payload, bad));
  // The example has no key id; with one added to the header it would be a different input.
  EXPECT_THROW(parse_compact_jws(header + "." + payload + "." + signature), InvalidSessionTokenError);
}

TEST(Jws, Base64UrlIsStrict) {
  // Three characters carry 18 bits: two bytes and two spare zero bits.
  EXPECT_EQ(base64url_decode("aGk"), "hi");
  // The two characters that differ from plain base64: '-' is 62, '_' is 63 and '8' is 60, which
  // gives the bits 11111011 11111111 and two spare zeros.
  EXPECT_EQ(base64url_decode("-_8"), std::string("\xfb\xff"));
  EXPECT_EQ(base64url_decode(""), "");
  // Padding, the plain base64 alphabet and white space are refused, and so is a lone "a", whose 6
  // bits cannot fill a byte.
  for (const char* bad : {"aGk=", "a+8", "a/8", "aGk h", "a", "aGk\n"}) EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
  // Lengths 0 to 3 cover each remainder modulo 3. The last value is built with an explicit length
  // because it starts with a zero byte, which would end a C string.
  for (std::string raw : {std::string(""), std::string("x"), std::string("xy"), std::string("xyz"), std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64url_decode(base64url_encode(raw)), raw);
}

TEST(Jws, KeySetKeepsOnlyUsableP256SigningKeys) {
  TestSigningKey k("k");
  // Gives a copy of the good JWK with some members replaced. A null value removes the member, so
  // this helper cannot produce a member that is present but null.
  auto with = [&k](std::initializer_list<std::pair<std::string_view, json::value>> changes) {
    json::object jwk = k.jwk();
    for (const auto& [name, value] : changes) {
      if (value.is_null()) jwk.erase(name);
      else jwk[name] = value;
    }
    return jwk;
  };
  std::string off_curve_y = k.y();
  // The value keeps its 32 bytes, so only the check that the point lies on the curve can turn it
  // down.
  off_curve_y[31] ^= 1;
  // The first two entries are usable. The others each break one rule, so a rule that stops working
  // shows up by itself.
  json::array entries{with({{"kid", "ok"}}),
                      with({{"kid", "no-alg"}, {"alg", json::value(nullptr)}, {"use", json::value(nullptr)}}),
                      with({{"kid", "rsa"}, {"kty", "RSA"}}),
                      with({{"kid", "p384"}, {"crv", "P-384"}}),
                      with({{"kid", "hs"}, {"alg", "HS256"}}),
                      with({{"kid", "enc"}, {"use", "enc"}}),
                      with({{"kid", "short-x"}, {"x", json::string(base64url_encode(k.x().substr(1)))}}),
                      with({{"kid", "off-curve"}, {"y", json::string(base64url_encode(off_curve_y))}}),
                      with({{"kid", json::value(nullptr)}}),
                      json::value("not an object")};
  KeySet keys = key_set_from_jwks({{"keys", entries}});
  std::vector<std::string> kids;
  for (const auto& [kid, key] : keys) kids.push_back(kid);
  // The map iterates in kid order, so "no-alg" comes first although "ok" leads the document.
  EXPECT_EQ(kids, (std::vector<std::string>{"no-alg", "ok"}));
  // A "keys" member of the wrong type, or none at all, gives an empty set and no exception.
  EXPECT_TRUE(key_set_from_jwks({{"keys", "x"}}).empty());
  EXPECT_TRUE(key_set_from_jwks({}).empty());
}

// Verifies `token` the way the session does: header, key of its kid, signature.
void check(const std::string& token, const KeySet& keys) {
  CompactJws jws = parse_compact_jws(token);
  auto it = keys.find(jws.kid);
  // Uses the same exception type as the parser and the verifier, so the cases can expect a single
  // type for all refusals.
  if (it == keys.end()) throw InvalidSessionTokenError("unknown key id");
  verify_signature(jws, it->second);
}

// Raw HMAC-SHA256 of `input`; the result is 32 bytes, exactly the size of `mac`. It serves to
// forge tokens whose HMAC secret is the public key.
std::string hs256(std::string_view key, const std::string& input) {
  unsigned char mac[32];
  std::size_t len = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
            reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, sizeof mac, &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

TEST(Jws, ForgedTokensAreRefused) {
  TestSigningKey good("key-1");
  TestSigningKey other("key-1");  // same kid, another key
  KeySet keys = key_set_from_jwks({{"keys", json::array{good.jwk()}}});
  // check() does not look at the claims, so these times play no part in the refusals below.
  const json::object claims = testing::test_claims(2000000000, 1999999100);
  const std::string genuine = good.token(claims);
  // The control case: the untouched token passes, so a refusal below comes from what was changed
  // and not from the setup.
  ASSERT_NO_THROW(check(genuine, keys));

  auto b64 = [](const json::object& o) { return base64url_encode(json::serialize(o)); };
  const std::string payload = b64(claims);
  // The uncompressed point form: the byte 0x04, then x and y, 1 + 32 + 32 = 65 bytes.
  const std::string public_key_bytes = std::string("\x04") + good.x() + good.y();

  std::string tampered_payload = genuine;
  {
    json::object c = claims;
    c["role"] = "owner";
    auto first = genuine.find('.');
    auto second = genuine.find('.', first + 1);
    // Swaps only the middle part. The first substr keeps the header with its dot, the last starts
    // at the second dot and keeps the genuine signature.
    tampered_payload = genuine.substr(0, first + 1) + b64(c) + genuine.substr(second);
  }
  // The forged headers name a kid that is in the key set, so an unknown key cannot be the reason
  // for their refusal.
  const std::string hs_input = b64({{"alg", "HS256"}, {"kid", "key-1"}}) + "." + payload;
  const std::string none_input = b64({{"alg", "none"}, {"kid", "key-1"}}) + "." + payload;
  // This input is later signed with the genuine key, leaving the spelling of "alg" as its only
  // defect.
  const std::string lower_input = b64({{"alg", "es256"}, {"kid", "key-1"}}) + "." + payload;

  struct Case {
    const char* name;
    std::string token;
  };
  const Case cases[] = {
      {"signed by another key", other.token(claims)},
      {"HS256 with the public key bytes", hs_input + "." + base64url_encode(hs256(public_key_bytes, hs_input))},
      {"HS256 with the JWK text", hs_input + "." + base64url_encode(hs256(json::serialize(good.jwk()), hs_input))},
      {"alg none, no signature", none_input + "."},
      {"alg none, genuine signature", none_input + "." + genuine.substr(genuine.rfind('.') + 1)},
      {"alg in lower case", lower_input + "." + base64url_encode(good.sign(lower_input))},
      {"tampered payload", tampered_payload},
      {"unknown kid", good.token(claims, {{"kid", "key-9"}})},
      {"kid not text", good.token(claims, {{"kid", 1}})},
      {"critical header", good.token(claims, {{"crit", json::array{"exp"}}})},
      {"signature in DER form", genuine.substr(0, genuine.rfind('.') + 1) + base64url_encode(std::string(70, 'x'))},
      {"two parts", genuine.substr(0, genuine.rfind('.'))},
      {"four parts", genuine + ".x"},
      {"padded signature", genuine + "=="},
      {"empty", ""},
  };
  for (const Case& c : cases) EXPECT_THROW(check(c.token, keys), InvalidSessionTokenError) << c.name;
}

TEST(Jws, ClaimsGiveTheIdentityAndExpiry) {
  const std::int64_t exp = 2000000000;
  TokenIdentity id = identity_from_claims(testing::test_claims(exp, exp - 900), at_seconds(exp - 10));
  EXPECT_FALSE(id.expired);
  EXPECT_EQ(id.info.user_id, "user-1");
  EXPECT_EQ(id.info.email, "operatore@example.com");
  EXPECT_EQ(id.info.zarn_account_id, "acct-1");
  EXPECT_EQ(id.info.role, "admin");
  EXPECT_EQ(id.info.organization_name, "Acme");
  // 2000000000 seconds after the epoch is this instant, so the validity comes from the token's
  // "exp".
  EXPECT_EQ(core::isoformat(id.info.valid_until), "2033-05-18T03:33:20+00:00");

  struct Case {
    const char* name;
    json::object claims;
    std::int64_t now;
    std::optional<bool> expired;  // none: refused
  };
  // Changes a valid set of claims. Removal is marked by the text "<drop>" and not by null, because
  // null is itself a value under test for "role".
  auto c = [&](std::initializer_list<std::pair<std::string_view, json::value>> changes) {
    json::object o = testing::test_claims(exp, exp - 900);
    for (const auto& [k, v] : changes) {
      if (v.is_string() && v.get_string() == "<drop>") o.erase(k);
      else o[k] = v;
    }
    return o;
  };
  // The leeway is 60 seconds and inclusive: exp + 60 has not expired, exp + 61 has. Likewise a
  // token with nbf = exp - 100 is accepted at exp - 160, 60 seconds early, and refused at exp -
  // 161.
  const Case cases[] = {
      {"within the leeway after exp", c({}), exp + 60, false},
      {"past the leeway", c({}), exp + 61, true},
      {"fractional exp", c({{"exp", 2000000000.5}}), exp + 60, false},
      {"nbf within the leeway", c({{"nbf", exp - 100}}), exp - 160, false},
      {"nbf in the future", c({{"nbf", exp - 100}}), exp - 161, std::nullopt},
      {"iat in the future", c({{"iat", exp}}), exp - 100, std::nullopt},
      {"no exp", c({{"exp", "<drop>"}}), exp - 10, std::nullopt},
      {"exp as text", c({{"exp", "2000000000"}}), exp - 10, std::nullopt},
      {"no sub", c({{"sub", "<drop>"}}), exp - 10, std::nullopt},
      {"no email", c({{"email", "<drop>"}}), exp - 10, std::nullopt},
      {"role null", c({{"role", nullptr}}), exp - 10, false},
      {"role a number", c({{"role", 3}}), exp - 10, std::nullopt},
      {"unknown claims, iss and aud ignored", c({{"iss", "x"}, {"aud", "y"}, {"zz", 1}}), exp - 10, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // An empty optional means an exception is expected, which differs from false, a token accepted
    // as still valid.
    if (!k.expired) {
      EXPECT_THROW(identity_from_claims(k.claims, at_seconds(k.now)), InvalidSessionTokenError);
    } else {
      EXPECT_EQ(identity_from_claims(k.claims, at_seconds(k.now)).expired, *k.expired);
    }
  }
  // An unknown status reads as "active", while "suspended" is kept. At exactly `exp` the token is
  // still within the leeway.
  EXPECT_EQ(identity_from_claims(c({{"status", "weird"}}), at_seconds(exp)).info.status, "active");
  EXPECT_EQ(identity_from_claims(c({{"status", "suspended"}}), at_seconds(exp)).info.status, "suspended");
}

}  // namespace
}  // namespace vokmar::account
