#include "vokmar/core/text/casefold.h"

#include <string>

#include <gtest/gtest.h>

namespace vokmar::core::text {
namespace {

TEST(Casefold, FullFoldingAsPython) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"UNSUBSCRIBE", "unsubscribe"},
      {"Stra\xc3\x9f" "e", "strasse"},             // ß -> ss
      {"\xe1\xba\x9e", "ss"},                       // capital sharp s
      {"\xef\xac\x81le", "file"},                   // ﬁ ligature
      {"\xce\xa3\xcf\x82", "\xcf\x83\xcf\x83"},     // Σς -> σσ
      {"\xc4\xb0", "i\xcc\x87"},                    // İ -> i + combining dot
      {"\xe2\x84\xaa", "k"},                        // Kelvin sign
      {"Citt\xc3\x80", "citt\xc3\xa0"},
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},     // Deseret capital long I
      {"123 -_", "123 -_"},
  };
  for (const auto& c : cases) EXPECT_EQ(casefold(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vokmar::core::text
