/*
 * Runs IP literals through parsing and both classifiers, and checks that incomplete or malformed
 * texts are refused. Each table row goes through parse_ip, so a row tests the reading of the text
 * and the range lookup together. Multicast and reachability are expected separately, since an
 * address can be both.
 */
#include "vokmar/core/url/address_scope.h"

#include <gtest/gtest.h>

#include <string>

namespace vokmar::core::url {
namespace {

struct ScopeCase {
  std::string text;
  bool global;
  bool multicast;
};

TEST(AddressScope, RegistryBlocksAndTheirExceptions) {
  const ScopeCase cases[] = {
      {"8.8.8.8", true, false},
      {"0.0.0.0", false, false},
      {"10.0.0.1", false, false},
      {"100.64.0.1", false, false},
      {"100.128.0.1", true, false},
      {"127.0.0.1", false, false},
      {"169.254.169.254", false, false},
      {"172.15.255.255", true, false},
      {"172.16.0.1", false, false},
      {"172.31.255.255", false, false},
      {"172.32.0.0", true, false},
      {"192.0.0.8", false, false},
      {"192.0.0.9", true, false},
      {"192.0.0.10", true, false},
      {"192.0.2.1", false, false},
      {"192.168.1.10", false, false},
      {"198.18.0.1", false, false},
      {"198.19.255.255", false, false},
      {"198.20.0.0", true, false},
      {"198.51.100.7", false, false},
      {"203.0.113.9", false, false},
      {"224.0.0.1", true, true},
      {"239.255.255.255", true, true},
      {"240.0.0.1", false, false},
      {"255.255.255.255", false, false},
      {"2606:4700::1111", true, false},
      {"::1", false, false},
      {"::", false, false},
      {"::ffff:127.0.0.1", false, false},
      {"::ffff:8.8.8.8", true, false},
      {"64:ff9b::a00:1", false, false},
      {"64:ff9b::808:808", true, false},
      {"64:ff9b:1::1", false, false},
      {"100::1", false, false},
      {"2001::1", false, false},
      {"2001:1::1", true, false},
      {"2001:1::3", false, false},
      {"2001:db8::1", false, false},
      {"2002:7f00:1::", false, false},
      {"fc00::1", false, false},
      {"fd12:3456::1", false, false},
      {"fe80::1", false, false},
      {"fe80::1%eth0", false, false},
      {"ff02::1", true, true},
      {"::ffff:224.0.0.1", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = parse_ip(c.text);
    // Stops the test on a failed parse, since the lines below dereference the result.
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(is_globally_reachable(*address), c.global);
    EXPECT_EQ(is_multicast(*address), c.multicast);
  }
}

TEST(AddressScope, OnlyFullLiteralsAreAddresses) {
  // "fe80::1%" has a zone sign with nothing after it, and "[::1]" keeps the URL brackets, which
  // the parser does not take.
  for (const char* text : {"127.1", "010.0.0.1", "1.2.3", "1.2.3.4.", "1.2.3.256", "+1.2.3.4",
                           "1.2.3.4 ", "0x7f.0.0.1", "", "example.com", "fe80::1%", "[::1]",
                           "1::2::3", "12345::1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_ip(text).has_value());
  }
  // The extra parentheses keep the commas of the braced value from splitting the macro's
  // arguments.
  EXPECT_EQ(parse_ipv4("0.0.0.0"), (Ipv4Bytes{0, 0, 0, 0}));
  EXPECT_EQ(parse_ipv4("255.1.20.0"), (Ipv4Bytes{255, 1, 20, 0}));
  EXPECT_FALSE(parse_ipv6("1.2.3.4").has_value());
}

}  // namespace
}  // namespace vokmar::core::url
