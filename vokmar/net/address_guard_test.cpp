// The outgoing client's connection guard and cut bodies: which addresses count as public (against
// python3's ipaddress), refusals on every hop, a body kept up to a cap after decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fake_http_server.h"
#include "vokmar/net/http_client.h"

namespace vokmar::net {
namespace {

using testing::FakeHttpServer;

// python3's ipaddress: is_global and not is_multicast, where an IPv4 address carried in
// ::ffff:0:0/96 or 64:ff9b::/96 is judged as itself.
std::vector<std::string> python_verdicts(const std::vector<std::string>& addresses) {
  // The script sits in single quotes for the shell, so its Python strings use double quotes. It
  // prints one line, True or False, for each argument in the order given.
  std::string cmd = testing::python3() +
                    " -c 'import sys, ipaddress\n"
                    "nat64 = ipaddress.ip_network(\"64:ff9b::/96\")\n"
                    "for a in sys.argv[1:]:\n"
                    " ip = ipaddress.ip_address(a)\n"
                    " if ip.version == 6 and ip.ipv4_mapped: ip = ip.ipv4_mapped\n"
                    " elif ip.version == 6 and ip in nat64: ip = ipaddress.IPv4Address(int(ip) & 0xffffffff)\n"
                    " print(ip.is_global and not ip.is_multicast)'";
  // The quoting holds for addresses without a single quote, which is true of the fixed list below.
  for (const auto& a : addresses) cmd += " '" + a + "'";
  std::vector<std::string> lines;
  // Python stops at the first address it cannot parse, which leaves fewer lines than addresses.
  // The caller compares the two counts for that reason.
  std::istringstream out(testing::run_command(cmd).output);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

TEST(AddressGuard, PublicAddressesAsPythonJudgesThem) {
  // Chosen away from the registry exceptions that Debian's python3 3.11.2 does not know yet
  // (192.0.0.9, 192.0.0.10, 2001:1::1, 2001:3::/32, ...), and from 192.88.99.0/24, the deprecated
  // 6to4 relay block, which python3 counts as global and this guard refuses.
  const std::vector<std::string> addresses = {
      "8.8.8.8", "1.1.1.1", "0.0.0.0", "0.1.2.3", "10.0.0.1", "10.255.255.255", "100.64.0.1", "100.127.255.254",
      "127.0.0.1", "127.255.0.9", "169.254.169.254", "172.16.0.1", "172.31.0.1", "172.32.0.1", "192.0.0.1",
      "192.0.2.5", "192.168.1.10", "198.18.0.1", "198.51.100.1", "203.0.113.1", "224.0.0.1",
      "239.1.2.3", "240.0.0.1", "255.255.255.255", "93.184.216.34",
      "::", "::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1", "::ffff:8.8.8.8", "64:ff9b::7f00:1", "64:ff9b::a00:1",
      "64:ff9b::808:808", "64:ff9b::a9fe:a9fe", "fe80::1", "fc00::1", "fd12:3456::1", "ff02::1", "ff0e::1",
      "2001:db8::1", "2001::1", "2002::1", "2606:4700:4700::1111", "2a00:1450:4001::200e", "100::1",
  };
  const std::vector<std::string> want = python_verdicts(addresses);
  // This has to stop the test, since the loop below indexes both lists with the same position.
  ASSERT_EQ(want.size(), addresses.size()) << "python3 did not answer";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto ip = core::url::parse_ip(addresses[i]);
    ASSERT_TRUE(ip) << addresses[i];
    // The guard's bool is turned into the words Python prints for its own, so the two can be
    // compared as text.
    EXPECT_EQ(is_public_address(*ip) ? "True" : "False", want[i]) << addresses[i];
  }
}

TEST(AddressGuard, EveryHopIsChecked) {
  FakeHttpServer target([](const FakeHttpServer::Request&) { return FakeHttpServer::Reply{200, {}, "secret"}; });
  FakeHttpServer start([&](const FakeHttpServer::Request&) {
    return FakeHttpServer::Reply{302, {{"Location", target.base_url() + "/x"}}, ""};
  });
  const int start_port = std::stoi(start.base_url().substr(start.base_url().rfind(':') + 1));
  HttpClientOptions options = options_with_timeout(5);
  // Both servers run on this machine, so the guard tells the hops apart by port. It accepts the
  // first server and refuses the one the redirect leads to.
  options.allow_connection = [start_port](const ConnectTarget& t) { return t.port == start_port; };
  CurlTransport transport(options);
  HttpRequest request{.url = start.base_url() + "/", .follow_redirects = true};
  try {
    transport.send(request);
    FAIL() << "the redirect reached a refused address";
  } catch (const HttpTransportError& e) {
    EXPECT_TRUE(e.address_refused());
  }
  // The refusal comes before a socket exists, so the second server must not have seen a request.
  EXPECT_EQ(target.requests().size(), 0u);
  // Without redirects the first hop's answer comes back.
  request.follow_redirects = false;
  // The same transport and guard now succeed, which shows that the refusal belonged to the second
  // hop.
  EXPECT_EQ(transport.send(request).status, 302);
}

TEST(AddressGuard, ABodyKeptUpToItsCapIsAnAnswer) {
  FakeHttpServer server([](const FakeHttpServer::Request& r) {
    if (r.target == "/hop") return FakeHttpServer::Reply{301, {{"Location", "/body"}}, ""};
    return FakeHttpServer::Reply{200, {{"Content-Type", "text/plain"}}, std::string(100000, 'z')};
  });
  CurlTransport transport(options_with_timeout(5));
  // The caps cover nothing kept, one byte, one byte short of the body, exactly its length, and
  // more than it has. Zero is a real cap here and differs from setting none.
  for (const std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{99999}, std::size_t{100000},
                                std::size_t{200000}}) {
    HttpRequest request{.url = server.base_url() + "/hop", .follow_redirects = true, .keep_body_bytes = cap};
    const HttpResponse r = transport.send(request);
    EXPECT_EQ(r.status, 200);
    // A cap of 99999 keeps 99999 bytes, while 200000 is never reached and the whole 100000 come
    // back.
    EXPECT_EQ(r.body.size(), std::min<std::size_t>(cap, 100000)) << cap;
    // The cut must not hide the redirect: the address reported is that of the final hop.
    EXPECT_EQ(r.effective_url, server.base_url() + "/body");
  }
}

TEST(AddressGuard, NoProxyWhateverTheEnvironmentSays) {
  FakeHttpServer proxy([](const FakeHttpServer::Request&) { return FakeHttpServer::Reply{200, {}, "proxy"}; });
  FakeHttpServer target([](const FakeHttpServer::Request&) { return FakeHttpServer::Reply{200, {}, "site"}; });
  const char* before = std::getenv("http_proxy");
  // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards the
  // pointer serves just to tell whether the variable was set.
  const std::string saved = before ? before : "";
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  HttpClientOptions options = options_with_timeout(5);
  options.no_proxy = true;
  const HttpResponse r = CurlTransport(options).send(HttpRequest{.url = target.base_url() + "/"});
  // The environment belongs to the whole process, so it is put back before the checks. A variable
  // that was not set is removed again, not left empty.
  if (before) ::setenv("http_proxy", saved.c_str(), 1); else ::unsetenv("http_proxy");
  EXPECT_EQ(r.body, "site");
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace vokmar::net
