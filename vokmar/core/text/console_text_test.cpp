#include "vokmar/core/text/console_text.h"

#include <gtest/gtest.h>

namespace vokmar::core::text {
namespace {

TEST(ConsoleTextTest, EveryByteThatIsNoCharacterBecomesAQuestionMark) {
  const std::pair<std::string, std::string> cases[] = {
      {"comando sconosciuto: serve", "comando sconosciuto: serve"},
      {"caff\xc3\xa8 \xe2\x86\x92 \xf0\x9f\x93\xa7", "caff\xc3\xa8 \xe2\x86\x92 \xf0\x9f\x93\xa7"},
      {"a\xff"
       "b",
       "a?b"},
      {"\xe8\xe9", "??"},       // Latin-1 bytes, one mark each
      {"x\xe2\x86", "x??"},     // a sequence cut short
      {"\xed\xa0\x80", "???"},  // an encoded surrogate
      {"\xc0\xaf", "??"},       // an overlong form
      {std::string("\0\n", 2), std::string("\0\n", 2)},
  };
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(console_text(in), expected);
  }
}

}  // namespace
}  // namespace vokmar::core::text
