// The display name derived from an address, against names that Python's str.upper / str.lower
// produce (tests/data/operators/make_operator_names.py).
#include "vokmar/operators/name_rule.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/json.hpp>

namespace vokmar::operators {
namespace {

TEST(OperatorNameRule, MatchesPythonCaseMapping) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/operators/operator_names.json", std::ios::binary);
  ASSERT_TRUE(in) << "fixture missing";
  std::stringstream ss;
  ss << in.rdbuf();
  const auto cases = boost::json::parse(ss.str()).at("cases").as_array();
  ASSERT_GT(cases.size(), 40u);
  for (const auto& c : cases) {
    const std::string email(c.at("email").as_string());
    EXPECT_EQ(derive_operator_name(email), std::string(c.at("name").as_string())) << "address: " << email;
  }
}

}  // namespace
}  // namespace vokmar::operators
