/*
 * Checks the derivation against the published SHA-256 vectors, with inputs built from byte ranges
 * and expected output decoded from hex.
 */
#include "vokmar/core/crypto/hkdf.h"

#include <gtest/gtest.h>

namespace vokmar::core::crypto {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  // Takes two digits per byte, so "3cb2" becomes 3C B2; a lone last digit would be ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string range_bytes(int from, int to) {
  std::string s;
  // Both ends are included. The int counter can pass 0xff and stop, which an unsigned char could
  // not.
  for (int i = from; i <= to; ++i) s += static_cast<char>(i);
  return s;
}

// RFC 5869, appendix A, test cases 1 to 3 (SHA-256).
TEST(Hkdf, Rfc5869AppendixA) {
  struct Case {
    const char* name;
    std::string ikm, salt, info;
    std::size_t length;
    const char* okm;
  };
  // Lengths 42 and 82 take two and three 32-byte hash blocks, the last cut short. A.3 exercises
  // the branch that leaves the salt out.
  const Case cases[] = {
      {"A.1", std::string(22, '\x0b'), range_bytes(0x00, 0x0c), range_bytes(0xf0, 0xf9), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2", range_bytes(0x00, 0x4f), range_bytes(0x60, 0xaf), range_bytes(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da327"
       "5600c2f09b"
       "8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"A.3", std::string(22, '\x0b'), "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hkdf_sha256(c.ikm, c.salt, c.info, c.length), unhex(c.okm));
  }
}

}  // namespace
}  // namespace vokmar::core::crypto
