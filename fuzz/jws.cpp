// Access tokens and key sets: the first line of the input is a compact token, the rest a key
// set document. The token is split and its header checked, its claims read, the key set read, and
// the signature checked when the key set holds the token's key.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/json/parse.hpp>

#include "vokmar/account/errors.h"
#include "vokmar/account/jws.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::account;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = input.find('\n');
  const std::string_view token = input.substr(0, eol);
  const std::string_view jwks_text = eol == std::string_view::npos ? std::string_view{} : input.substr(eol + 1);

  (void)base64url_decode(token);
  KeySet keys;
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(jwks_text, ec);
  if (!ec && doc.is_object()) keys = key_set_from_jwks(doc.as_object());

  try {
    CompactJws jws = parse_compact_jws(token);
    if (auto k = keys.find(jws.kid); k != keys.end()) {
      try {
        verify_signature(jws, k->second);
      } catch (const InvalidSessionTokenError&) {
      }
    }
    const vokmar::core::Instant now{std::chrono::seconds(1'790'000'000)};
    (void)identity_from_claims(jws.claims, now);
  } catch (const InvalidSessionTokenError&) {
  }
  return 0;
}
