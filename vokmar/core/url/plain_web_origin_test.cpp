/*
 * Compares the quick reading of a web address in plain_web_origin with the full urlsplit on the
 * same text. Each case states whether the shortcut should answer at all; where it does, scheme and
 * network location must equal those of the split.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vokmar/core/url/url.h"

namespace vokmar::core::url {
namespace {

// Wherever the shortcut answers, it answers what the split gives; it declines every other text.
TEST(PlainWebOrigin, AgreesWithTheSplitOrDeclines) {
  struct Case {
    std::string url;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"https://www.acme.it/chi-siamo", true},
      {"HTTP://User:Pw@Acme.IT:8443/x?y#z", true},
      {"hTtPs://acme.it", true},
      {"https://acme.it?x=1", true},
      {"https://acme.it#top", true},
      {"https://acme.it/perch\u00e9", true},  // what follows the network location does not count
      {"https://acme.it/a\tb", true},
      {"https://", false},
      {"https:///path", false},
      {"https://[::1]:8080/", false},
      {"https://acme[.it/", false},
      {"https://ac\tme.it/", false},
      {"https://caf\u00e9.it/", false},
      {"ftp://acme.it/", false},
      {"//acme.it/", false},
      {"acme.it/chi-siamo", false},
      {" https://acme.it/", false},  // callers strip first
      {"https:/acme.it", false},
  };
  for (const auto& c : cases) {
    const std::optional<WebOrigin> plain = plain_web_origin(c.url);
    EXPECT_EQ(plain.has_value(), c.plain) << c.url;
    // A declined address needs no comparison, and `plain` is dereferenced below.
    if (!plain) continue;
    const std::optional<SplitResult> split = urlsplit(c.url);
    ASSERT_TRUE(split) << c.url;
    std::string scheme(plain->scheme);
    // The shortcut returns the scheme as written in the URL, while the split lowers it, so "HTTP"
    // has to be lowered here before the two can match. The network location keeps its case in
    // both.
    for (char& ch : scheme) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    EXPECT_EQ(scheme, split->scheme) << c.url;
    EXPECT_EQ(plain->netloc, split->netloc) << c.url;
  }
}

}  // namespace
}  // namespace vokmar::core::url
