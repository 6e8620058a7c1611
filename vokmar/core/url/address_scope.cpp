/*
 * Reads IP literals into raw network-order bytes and judges those bytes against tables of address
 * prefixes. Text goes through parse_ip, which yields a variant of four or sixteen bytes, and the
 * reachability and multicast tests branch on which one it holds. A match in an exception table
 * wins over a match in the blocked table, and IPv6 addresses that carry an IPv4 address are handed
 * to the IPv4 rules first. The tables are constant, so the functions share no changing state.
 */
#include "vokmar/core/url/address_scope.h"

#include <arpa/inet.h>

#include <string>

namespace vokmar::core::url {

namespace {

// An address range as a prefix and the number of its leading bits that count, from 0 to 8 * N.
template <std::size_t N>
struct Block {
  std::array<std::uint8_t, N> prefix;
  unsigned bits;
};

template <std::size_t N>
bool in_block(const std::array<std::uint8_t, N>& address, const Block<N>& block) {
  unsigned bits = block.bits;
  for (std::size_t i = 0; i < N && bits > 0; ++i) {
    const unsigned take = bits >= 8 ? 8 : bits;
    // Shifting ones down from the high byte and keeping the low byte leaves the top `take` bits
    // set: 8 gives 0xFF, 2 gives 0xC0.
    const auto mask = static_cast<std::uint8_t>(0xFF00u >> take);
    if ((address[i] & mask) != (block.prefix[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

template <std::size_t N, std::size_t M>
bool in_any(const std::array<std::uint8_t, N>& address, const std::array<Block<N>, M>& blocks) {
  for (const auto& block : blocks)
    if (in_block(address, block)) return true;
  return false;
}

using B4 = Block<4>;
using B6 = Block<16>;

// IANA IPv4 special-purpose registry: "Globally Reachable" false.
constexpr std::array<B4, 15> kIpv4NotGlobal{{
    {{0, 0, 0, 0}, 8},          // "this network"
    {{10, 0, 0, 0}, 8},         // private use
    {{100, 64, 0, 0}, 10},      // shared address space
    {{127, 0, 0, 0}, 8},        // loopback
    {{169, 254, 0, 0}, 16},     // link local
    {{172, 16, 0, 0}, 12},      // private use
    {{192, 0, 0, 0}, 24},       // IETF protocol assignments
    {{192, 0, 2, 0}, 24},       // documentation (TEST-NET-1)
    {{192, 88, 99, 0}, 24},     // deprecated 6to4 relay anycast
    {{192, 168, 0, 0}, 16},     // private use
    {{198, 18, 0, 0}, 15},      // benchmarking
    {{198, 51, 100, 0}, 24},    // documentation (TEST-NET-2)
    {{203, 0, 113, 0}, 24},     // documentation (TEST-NET-3)
    {{240, 0, 0, 0}, 4},        // reserved
    {{255, 255, 255, 255}, 32}, // limited broadcast
}};

// Globally reachable exceptions inside the blocks above.
constexpr std::array<B4, 2> kIpv4GlobalExceptions{{
    {{192, 0, 0, 9}, 32},   // port control protocol anycast
    {{192, 0, 0, 10}, 32},  // traversal using relays around NAT anycast
}};

// Writes each group high byte first and leaves the rest zero, so {0x2001, 0xdb8} stands for
// 2001:db8::. At most eight groups fit the sixteen bytes.
constexpr std::array<std::uint8_t, 16> v6(std::initializer_list<std::uint16_t> groups) {
  std::array<std::uint8_t, 16> out{};
  std::size_t i = 0;
  for (auto g : groups) {
    out[i++] = static_cast<std::uint8_t>(g >> 8);
    out[i++] = static_cast<std::uint8_t>(g & 0xFF);
  }
  return out;
}

// IANA IPv6 special-purpose registry: "Globally Reachable" false (the IPv4-mapped and NAT64
// prefixes are handled apart), plus 6to4, which only ever leads to an embedded IPv4 address.
const std::array<B6, 12> kIpv6NotGlobal{{
    {v6({0, 0, 0, 0, 0, 0, 0, 1}), 128},  // loopback
    {v6({0, 0, 0, 0, 0, 0, 0, 0}), 128},  // unspecified
    {v6({0x64, 0xff9b, 1}), 48},          // local-use IPv4/IPv6 translation
    {v6({0x100}), 64},                    // discard-only
    {v6({0x2001}), 23},                   // IETF protocol assignments
    {v6({0x2001, 0xdb8}), 32},            // documentation
    {v6({0x2002}), 16},                   // 6to4
    {v6({0x3fff}), 20},                   // documentation
    {v6({0x5f00}), 16},                   // segment routing SIDs
    {v6({0xfc00}), 7},                    // unique local
    {v6({0xfe80}), 10},                   // link-local unicast
    {v6({0xfec0}), 10},                   // deprecated site-local
}};

// These all lie inside 2001::/23, which the table above blocks, so they take effect only because
// they are looked up first.
const std::array<B6, 6> kIpv6GlobalExceptions{{
    {v6({0x2001, 1, 0, 0, 0, 0, 0, 1}), 128},
    {v6({0x2001, 1, 0, 0, 0, 0, 0, 2}), 128},
    {v6({0x2001, 3}), 32},
    {v6({0x2001, 4, 0x112}), 48},
    {v6({0x2001, 0x20}), 28},
    {v6({0x2001, 0x30}), 28},
}};

const B6 kIpv4Mapped{v6({0, 0, 0, 0, 0, 0xffff}), 96};
const B6 kNat64WellKnown{v6({0x64, 0xff9b}), 96};

// Meaningful only for an address already matched against a 96-bit prefix, which leaves exactly
// these bytes for the IPv4 part.
Ipv4Bytes last_four(const Ipv6Bytes& address) {
  return {address[12], address[13], address[14], address[15]};
}

}  // namespace

std::optional<Ipv4Bytes> parse_ipv4(std::string_view text) {
  Ipv4Bytes out{};
  std::size_t part = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::size_t len = end - pos;
    // The limit of three digits also keeps the sum below at 999 or less, so it cannot overflow.
    if (len == 0 || len > 3 || (len > 1 && text[pos] == '0')) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = pos; i < end; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > 255) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    if (part == 4) return end == text.size() ? std::optional(out) : std::nullopt;
    if (end >= text.size() || text[end] != '.') return std::nullopt;
    pos = end + 1;
  }
}

std::optional<Ipv6Bytes> parse_ipv6(std::string_view text) {
  if (const auto zone = text.find('%'); zone != std::string_view::npos) {
    if (zone + 1 == text.size()) return std::nullopt;
    text = text.substr(0, zone);
  }
  // 45 characters is the longest IPv6 text, six full groups followed by a full dotted quad.
  if (text.empty() || text.size() > 45) return std::nullopt;
  // inet_pton needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  Ipv6Bytes out{};
  if (inet_pton(AF_INET6, copy.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

std::optional<IpBytes> parse_ip(std::string_view text) {
  if (auto v4 = parse_ipv4(text)) return IpBytes{*v4};
  if (auto v6 = parse_ipv6(text)) return IpBytes{*v6};
  return std::nullopt;
}

bool is_globally_reachable(const Ipv4Bytes& address) {
  if (in_any(address, kIpv4GlobalExceptions)) return true;
  return !in_any(address, kIpv4NotGlobal);
}

bool is_globally_reachable(const Ipv6Bytes& address) {
  if (in_block(address, kIpv4Mapped) || in_block(address, kNat64WellKnown))
    return is_globally_reachable(last_four(address));
  if (in_any(address, kIpv6GlobalExceptions)) return true;
  return !in_any(address, kIpv6NotGlobal);
}

bool is_globally_reachable(const IpBytes& address) {
  return std::visit([](const auto& a) { return is_globally_reachable(a); }, address);
}

bool is_multicast(const IpBytes& address) {
  // The top four bits 1110 cover first bytes 224 to 239.
  if (const auto* a4 = std::get_if<Ipv4Bytes>(&address)) return ((*a4)[0] & 0xF0) == 0xE0;
  const auto& a6 = std::get<Ipv6Bytes>(address);
  if (a6[0] == 0xFF) return true;
  if (in_block(a6, kIpv4Mapped) || in_block(a6, kNat64WellKnown)) return (a6[12] & 0xF0) == 0xE0;
  return false;
}

}  // namespace vokmar::core::url
