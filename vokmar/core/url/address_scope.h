#pragma once
// Whether an IP address can be reached on the public Internet: one table of the blocks that the
// IANA IPv4 and IPv6 special-purpose address registries mark as not globally reachable (private
// networks, loopback, link-local, shared address space, documentation and benchmarking ranges,
// reserved space, ...), with the registries' globally reachable exceptions inside them.
//
// Addresses that embed an IPv4 address and lead to it (IPv4-mapped ::ffff:0:0/96 and the
// well-known NAT64 prefix 64:ff9b::/96) are judged by the IPv4 address they carry.
// Multicast is not special here: callers that refuse it test `is_multicast` themselves.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace vokmar::core::url {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;
using IpBytes = std::variant<Ipv4Bytes, Ipv6Bytes>;

// An IPv4 literal in full dotted-quad form only: four decimal parts of 0-255, no sign, no
// leading zero ("010.0.0.1" and "127.1" are not addresses), as Python's ipaddress reads them.
std::optional<Ipv4Bytes> parse_ipv4(std::string_view text);

// An IPv6 literal (no brackets); a zone after "%" ("fe80::1%eth0") is accepted and ignored.
std::optional<Ipv6Bytes> parse_ipv6(std::string_view text);

// parse_ipv4, else parse_ipv6.
std::optional<IpBytes> parse_ip(std::string_view text);

bool is_globally_reachable(const Ipv4Bytes& address);
bool is_globally_reachable(const Ipv6Bytes& address);
bool is_globally_reachable(const IpBytes& address);

bool is_multicast(const IpBytes& address);

}  // namespace vokmar::core::url
