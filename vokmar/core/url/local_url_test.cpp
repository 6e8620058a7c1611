/*
 * Feeds whole URLs to url_is_local and checks the verdict for unsplittable text, IP literals and
 * host names.
 */
#include "vokmar/core/url/local_url.h"

#include <gtest/gtest.h>

namespace vokmar::core::url {
namespace {

TEST(UrlIsLocal, JudgesTheHostOnly) {
  // The names without a dot before "local" or "internal" show that only a whole label counts, not
  // a mere ending. In "[fe80::1%25eth0]" the escape is not decoded: the first percent sign starts
  // the zone, which makes the URL local. Ports and user information must not change the verdict,
  // and the leading blanks in the last row are skipped.
  const struct {
    const char* url;
    bool local;
  } cases[] = {
      {"", true},
      {"vokmar.example/track", true},  // no scheme: no host
      {"http://[::1", true},
      {"http://[fe80::1%25eth0]/", true},
      {"http://[not-an-address]/", true},
      {"http://LOCALHOST:8000", true},
      {"http://a.b.localhost", true},
      {"http://printer.local", true},
      {"http://svc.corp.internal/", true},
      {"http://0.0.0.0", true},
      {"http://10.0.0.5", true},
      {"http://100.64.1.1", true},
      {"http://169.254.10.10", true},
      {"http://127.0.0.1:8000", true},
      {"http://[::1]:8000", true},
      {"http://[fe80::1]", true},
      {"http://[::ffff:127.0.0.1]", true},
      {"http://user:pw@192.168.1.1:80/x", true},
      {"http://8.8.8.8", false},
      {"https://track.vokmar.example", false},
      {"https://notlocal", false},
      {"https://mylocal", false},
      {"https://myinternal", false},
      {"http://127.1", false},       // short form: a name
      {"http://010.0.0.1", false},   // zero-padded: a name
      {"http://224.0.0.1", false},   // multicast counts as public
      {"http://[ff02::1]", false},
      {"http://[2001:4860:4860::8888]", false},
      {"  https://track.vokmar.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_is_local(c.url), c.local) << c.url;
}

}  // namespace
}  // namespace vokmar::core::url
