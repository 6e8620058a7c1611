/*
 * Checks bounded_suffix against a table of short, overlong and multi-byte suffixes around the
 * 32-byte limit.
 */
#include "vokmar/files/stored_name.h"

#include <gtest/gtest.h>

namespace vokmar::files {
namespace {

TEST(BoundedSuffix, KeepsShortSuffixesAndCutsLongOnesOnACharacter) {
  const std::string e_grave = "\xC3\xA8";  // two bytes
  struct Case {
    std::string suffix;
    std::string expected;
  };
  // In the last row the dot and 30 letters fill bytes 0 to 30 and the four-byte character takes
  // bytes 31 to 34; a cut at 32 falls inside it and moves back to 31.
  const Case cases[] = {
      {"", ""},
      {".pdf", ".pdf"},
      {"." + std::string(31, 'x'), "." + std::string(31, 'x')},
      {"." + std::string(32, 'x'), "." + std::string(31, 'x')},
      {"." + std::string(300, 'x'), "." + std::string(31, 'x')},
      // 1 + 15 * 2 = 31 bytes fit; the 16th character would end at byte 33.
      {"." +
           [&] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += e_grave;
             return s;
           }(),
       "." +
           [&] {
             std::string s;
             for (int i = 0; i < 15; ++i) s += e_grave;
             return s;
           }()},
      {"." + std::string(30, 'x') + "\xF0\x9F\x98\x80", "." + std::string(30, 'x')},
  };
  for (const Case& c : cases) {
    // Rows have no names, so a failure reports the input's length instead.
    SCOPED_TRACE(c.suffix.size());
    const std::string got = bounded_suffix(c.suffix);
    EXPECT_EQ(got, c.expected);
    EXPECT_LE(got.size(), MAX_STORED_SUFFIX_BYTES);
  }
}

}  // namespace
}  // namespace vokmar::files
