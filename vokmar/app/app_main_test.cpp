/*
 * Checks parse_port against a table of accepted and refused texts, with no server or environment
 * variable involved.
 */
#include "vokmar/app/app_main.h"

#include <gtest/gtest.h>

namespace vokmar::app {
namespace {

TEST(ParsePortTest, Table) {
  // "65535" and "65536" sit on either side of the limit. The twenty-digit row is refused at its
  // fifth digit, long before the running value could overflow.
  const std::pair<const char*, std::optional<unsigned short>> cases[] = {
      {"8000", 8000},
      {" 8001 ", 8001},
      {"\t8002\n", 8002},
      {"+8003", 8003},
      {"8_004", 8004},
      {"0", 0},
      {"-0", 0},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"80 00", std::nullopt},
      {"8__0", std::nullopt},
      {"_80", std::nullopt},
      {"80_", std::nullopt},
      {"-1", std::nullopt},
      {"0x1F", std::nullopt},
      {"8000.0", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_port(text), expected);
  }
}

}  // namespace
}  // namespace vokmar::app
