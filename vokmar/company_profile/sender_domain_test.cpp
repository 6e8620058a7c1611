#include "vokmar/company_profile/sender_domain.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <iterator>
#include <string>

#include "vokmar/core/text/text.h"

namespace vokmar::company_profile {
namespace {

// Web sites with the domain Python's urlsplit gives for them (see make_sender_domains.py).
TEST(SenderDomain, AgreesWithPythonUrlsplit) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/briefs/sender_domains.json", std::ios::binary);
  ASSERT_TRUE(in);
  std::string json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const boost::json::array cases = boost::json::parse(json).as_array();
  ASSERT_GT(cases.size(), 100u);
  for (const auto& value : cases) {
    const auto& c = value.as_object();
    std::string website(c.at("website").as_string());
    SCOPED_TRACE(core::text::py_repr(website) + (c.at("refused").as_bool() ? " (refused by urlsplit)" : ""));
    EXPECT_EQ(sender_domain(website), std::string(c.at("domain").as_string()));
  }
}

// A control character at the start is not skipped: the value has no scheme and no authority.
TEST(SenderDomain, LeadingControlCharacterIsNotSkipped) {
  EXPECT_EQ(sender_domain(std::string("\x01http://example.it", 18)), "");
  EXPECT_EQ(sender_domain(std::string("\x01" "example.it", 11)), std::string("\x01" "example.it", 11));
}

}  // namespace
}  // namespace vokmar::company_profile
