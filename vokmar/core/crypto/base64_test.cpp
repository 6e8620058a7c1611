/*
 * Pins the base64 encoders and the forgiving decoder to fixed tables. The RFC vectors run through
 * both encoders and back, a second test covers the two characters in which the alphabets differ,
 * and a third feeds the decoder untidy input, with either the expected bytes or the exact refusal
 * message.
 */
#include "vokmar/core/crypto/base64.h"

#include <gtest/gtest.h>

namespace vokmar::core::crypto::base64 {
namespace {

struct Rfc4648Case {
  const char* raw;
  const char* encoded;
};

// RFC 4648, section 10.
const Rfc4648Case kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsEncodeAndDecode) {
  for (const auto& c : kRfc4648) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(encode(c.raw), c.encoded);
    // None of these vectors uses the values 62 or 63, so both alphabets must give the same text.
    EXPECT_EQ(encode_urlsafe(c.raw), c.encoded);
    EXPECT_EQ(decode_lenient(c.encoded), c.raw);
  }
}

TEST(Base64, UrlsafeAlphabetAndBothAlphabetsOnDecode) {
  // The bits of FB FF BF regroup as 62, 63, 62, 63, so this input consists only of the characters
  // that differ between the alphabets.
  std::string raw("\xfb\xff\xbf", 3);
  EXPECT_EQ(encode(raw), "+/+/");
  EXPECT_EQ(encode_urlsafe(raw), "-_-_");
  EXPECT_EQ(decode_lenient("-_-_"), raw);
  EXPECT_EQ(decode_lenient("+/+/"), raw);
  EXPECT_EQ(decode_lenient("-/+_"), raw);
}

TEST(Base64, LenientDecodingTable) {
  struct Case {
    const char* input;
    const char* expected;  // nullptr: refused
    const char* message;
  };
  const Case cases[] = {
      {" Zm9v\n", "foo", nullptr},
      {"Zm 9v Ym Fy", "foobar", nullptr},
      {"Zm9v!Yg==", "foob", nullptr},
      {"Zm9vYg==trailing garbage", "foob", nullptr},  // input after complete padding is ignored
      {"Zm9vYg=", nullptr, "Incorrect padding"},
      {"Zm9vYg", nullptr, "Incorrect padding"},
      {"Zm9vY", nullptr,
       "Invalid base64-encoded string: number of data characters (5) cannot be 1 more than a multiple of 4"},
      {"=Zm9v", "foo", nullptr},  // a "=" where no padding can stand is skipped
      {"   ", "", nullptr},
      {"\xc3\xa9Zm9v", "foo", nullptr},  // non-ASCII bytes are skipped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    if (c.expected) {
      EXPECT_EQ(decode_lenient(c.input), c.expected);
    } else {
      try {
        decode_lenient(c.input);
        // Reached only when nothing was thrown; the failure is recorded without an exception, so
        // the remaining rows still run.
        ADD_FAILURE() << "accepted";
      } catch (const Base64Error& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

}  // namespace
}  // namespace vokmar::core::crypto::base64
