/*
 * Checks the URL toolkit against recorded results of Python's urllib.parse and against a few
 * literal cases. The table test loads a JSON array, then puts each base and href pair through
 * splitting, host name, joining, unquoting and quoting. A null in the table stands for a refusal
 * and must match an empty optional. The other tests pin down edge cases with the expected values
 * written inline.
 */
#include "vokmar/core/url/url.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <iterator>
#include <string>

#include "vokmar/core/text/text.h"

namespace vokmar::core::url {
namespace {

// A file that cannot be opened records a failure but does not stop here; the empty text then makes
// the JSON parser throw, which ends the test.
boost::json::array load_cases() {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/url/expected.json", std::ios::binary);
  EXPECT_TRUE(in);
  std::string json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return boost::json::parse(json).as_array();
}

// Throws when the value is not a string, so nullable entries are tested with is_null() first.
std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// Every reference of the table (RFC 3986's examples and what pages write in an href) read by the
// toolkit as Python's urllib.parse reads it (see tests/data/url/make_expected.py).
TEST(UrlToolkit, AgreesWithPythonUrllib) {
  const boost::json::array cases = load_cases();
  // Without this floor a truncated or empty table would pass, since the loop would check little or
  // nothing.
  ASSERT_GT(cases.size(), 400u);
  for (const auto& value : cases) {
    const auto& c = value.as_object();
    const std::string base = str(c.at("base")), href = str(c.at("href"));
    SCOPED_TRACE("base " + text::py_repr(base) + " href " + text::py_repr(href));

    const std::optional<SplitResult> split = urlsplit(href);
    if (c.at("split").is_null()) {
      EXPECT_FALSE(split.has_value());
    } else if (!split) {
      ADD_FAILURE() << "refused";
    } else {
      const auto& s = c.at("split").as_object();
      EXPECT_EQ(split->scheme, str(s.at("scheme")));
      EXPECT_EQ(split->netloc, str(s.at("netloc")));
      EXPECT_EQ(split->path, str(s.at("path")));
      EXPECT_EQ(split->query, str(s.at("query")));
      EXPECT_EQ(split->fragment, str(s.at("fragment")));
      // Takes the network location just split, not the expected one, so a wrong split can fail
      // here too.
      EXPECT_EQ(hostname(split->netloc), str(s.at("hostname")));
    }

    const std::optional<std::string> joined = urljoin(base, href);
    // The placeholder turns an unexpected refusal into a readable mismatch.
    if (c.at("join").is_null()) EXPECT_FALSE(joined.has_value());
    else EXPECT_EQ(joined.value_or("<refused>"), str(c.at("join")));

    EXPECT_EQ(unquote(href), str(c.at("unquote")));
    // Each entry is a pair: the safe characters, then the expected quoting of href.
    for (const auto& q : c.at("quote").as_array()) {
      const auto& pair = q.as_array();
      EXPECT_EQ(quote(href, str(pair[0])), str(pair[1])) << "safe " << str(pair[0]);
    }
  }
}

// The reading keeps what it is given at the start: no blank or control character is skipped.
TEST(UrlToolkit, LeadingBlankIsPartOfThePath) {
  // The text before the first ":" is " http", which begins with a blank and so is no scheme.
  const auto split = urlsplit(" http://x.it/a");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->scheme, "");
  EXPECT_EQ(split->netloc, "");
  EXPECT_EQ(split->path, " http://x.it/a");
}

TEST(UrlToolkit, DefaultSchemeAndEmptyArguments) {
  EXPECT_EQ(urlsplit("//x.it/a", "https")->scheme, "https");
  EXPECT_EQ(urlsplit("ftp://x.it/a", "https")->scheme, "ftp");
  EXPECT_EQ(urljoin("", "/a"), "/a");
  EXPECT_EQ(urljoin("http://x.it/a", ""), "http://x.it/a");
  // The unbalanced "[" in the base refuses the join, though "/a" alone is acceptable.
  EXPECT_EQ(urljoin("http://[x/", "/a"), std::nullopt);
  EXPECT_EQ(quote(""), "");
  EXPECT_EQ(unquote(""), "");
}

}  // namespace
}  // namespace vokmar::core::url

namespace vokmar::core::url {
namespace {

// Outputs of python3's urllib.parse.urlencode and quote_plus for the same inputs.
TEST(UrlToolkit, FormEncodingAsPythonWritesIt) {
  // A literal "+" becomes "%2B", which keeps it distinct from the "+" written for a blank; an
  // empty value keeps its "=".
  EXPECT_EQ(urlencode({{"scope", "https://www.googleapis.com/auth/gmail.send https://x/y"},
                       {"a", "b&c=d \xc3\xa9~+"},
                       {"k y", ""}}),
            "scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fgmail.send+https%3A%2F%2Fx%2Fy&a=b%26c%3Dd+%C3%A9~%2B&k+y=");
  EXPECT_EQ(quote_plus("a b/c", "/"), "a+b/c");
  EXPECT_EQ(urlencode({}), "");
}

}  // namespace
}  // namespace vokmar::core::url
