/*
 * Checks the recovery-code functions from the outside: exact vectors for the all-zero and all-ones
 * seeds, random round trips, typing variants and the text of each refusal. Seeds go through
 * encoding, formatting and normalising, and the result is compared with the payload or code it
 * began from. The refusal cases mostly start from the all-zero code, whose check symbol is 0, so
 * one altered character isolates one rule. No state is shared between the tests.
 */
#include "vokmar/security/recovery_code.h"

#include <gtest/gtest.h>

#include "vokmar/core/crypto/crypto_util.h"
#include "vokmar/core/errors.h"

namespace vokmar::security::kdf {
namespace {

// Only core::ValueError is turned into text; another exception type escapes and fails the test.
// The "<no error>" result matches no expected message, so input accepted by mistake shows up as a
// mismatch.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const core::ValueError& e) {
    return e.what();
  }
  return "<no error>";
}

const std::string ZERO_PAYLOAD(26, '0');

// `head` followed by `zeros` zero symbols.
std::string head_then_zeros(const char* head, std::size_t zeros) {
  std::string s(head);
  s.append(zeros, '0');
  return s;
}

TEST(RecoveryCode, AllZeroSeed) {
  EXPECT_EQ(encode_recovery_payload(std::string(16, '\0')), ZERO_PAYLOAD);
  EXPECT_EQ(recovery_checksum_char(ZERO_PAYLOAD), '0');
  EXPECT_EQ(format_recovery_code(ZERO_PAYLOAD), "00000-00000-00000-00000-00000-00");
}

TEST(RecoveryCode, AllOnesSeedUsesTheCheckOfThe128BitValue) {
  std::string payload = encode_recovery_payload(std::string(16, '\xff'));
  // 25 symbols carry 125 bits, which leaves three one bits; two zero padding bits make them 11100,
  // or 28, shown as W.
  EXPECT_EQ(payload, std::string(25, 'Z') + "W");   // 25 symbols of 31, then 28
  // The check covers the 128-bit value without its padding. Taken over the 130 padded bits, the
  // remainder would be 4 * 32 mod 37 = 17, giving H instead of *.
  EXPECT_EQ(recovery_checksum_char(payload), '*');  // (2^128 - 1) mod 37 = 32
  EXPECT_EQ(format_recovery_code(payload), "ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-W*");
}

TEST(RecoveryCode, EncodeDecodeRoundTripAndSeedLength) {
  for (int i = 0; i < 50; ++i) {
    std::string seed = core::crypto::random_bytes(16);
    std::string payload = encode_recovery_payload(seed);
    EXPECT_EQ(payload.size(), 26u);
    // The two padding bits are the low bits of the last symbol, so its value is a multiple of 4:
    // 0, 4, 8, 12, 16, 20, 24 or 28, which are exactly these eight symbols.
    EXPECT_NE(std::string("048CGMRW").find(payload.back()), std::string::npos);
    EXPECT_EQ(decode_recovery_payload(payload), seed);
  }
  for (std::size_t n : {15u, 17u})
    EXPECT_EQ(error_of([&] { encode_recovery_payload(std::string(n, 'x')); }),
              "Il seed deve essere 16 byte (128 bit)");
}

TEST(RecoveryCode, GeneratedCodesHaveTheShapeAndNormaliseBack) {
  for (int i = 0; i < 20; ++i) {
    std::string code = generate_recovery_code();
    ASSERT_EQ(code.size(), 32u);
    // 27 symbols and five hyphens make 32 characters. After each group of five comes a hyphen, so
    // they sit at 5, 11, 17, 23 and 29, leaving 30 for the last payload symbol and 31 for the
    // check.
    for (std::size_t k : {5u, 11u, 17u, 23u, 29u}) EXPECT_EQ(code[k], '-');
    std::string payload = normalize_recovery_code(code);
    EXPECT_EQ(format_recovery_code(payload), code);
  }
}

TEST(RecoveryCode, NormalisationAcceptsTypingVariants) {
  std::string seed = core::crypto::random_bytes(16);
  std::string payload = encode_recovery_payload(seed);
  std::string code = format_recovery_code(payload);
  std::string lower;
  for (char c : code)
    lower += (c == '-') ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Mixes the case and puts separators in the middle of groups, so normalising cannot rely on
  // where the hyphens stand.
  std::string messy;
  for (std::size_t i = 0; i < code.size(); ++i) {
    messy += (i % 3 == 0) ? static_cast<char>(std::tolower(static_cast<unsigned char>(code[i]))) : code[i];
    if (i % 4 == 0) messy += "-\t\r\n ";
  }
  EXPECT_EQ(normalize_recovery_code(lower), payload);
  EXPECT_EQ(normalize_recovery_code(messy), payload);
  // Every o typed, check position included, reads as 0.
  EXPECT_EQ(normalize_recovery_code("ooooo-ooooo-ooooo-ooooo-ooooo-oo"), ZERO_PAYLOAD);
  // I and L read as 1 and the result is shown canonically.
  std::string with_ones = format_recovery_code(head_then_zeros("1", 25));
  std::string typed = with_ones;
  typed[0] = 'l';
  EXPECT_EQ(format_recovery_code(normalize_recovery_code(typed)), with_ones);
  typed[0] = 'I';
  EXPECT_EQ(normalize_recovery_code(typed), head_then_zeros("1", 25));
}

TEST(RecoveryCode, Refusals) {
  std::string zero_code = "00000-00000-00000-00000-00000-00";
  std::string bad_check = zero_code;
  bad_check.back() = '1';
  std::string bad_padding = zero_code;
  // The last symbol becomes 00001. Dropping its two padding bits still leaves the value 0, whose
  // check symbol 0 matches, so only the padding rule can refuse this code.
  bad_padding[30] = '1';  // last payload symbol with a low bit set
  std::string u_first = zero_code;
  // U is a legal check symbol, with value 36, but not one of the 32 payload symbols.
  u_first[0] = 'U';
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  // Length is counted in characters after upper-casing and before symbols are looked at. The
  // non-breaking space is two bytes but one character, so with 26 zeros it reaches 27 and fails as
  // a symbol; sharp s becomes SS and fails at 28. The quote and backslash rows pin how the
  // offending character is quoted and escaped in the message.
  const Case cases[] = {
      {"check symbol changed", bad_check, "Checksum del recovery code non valido (typo?)"},
      {"padding bits", bad_padding, "Bit di padding del recovery code non a zero (corrotto)"},
      {"U in the payload", u_first, "Simbolo Crockford non valido nel recovery code: 'U'"},
      {"empty", "", "Recovery code di lunghezza errata: attesi 27 caratteri (payload+checksum), trovati 0"},
      {"no check symbol", ZERO_PAYLOAD,
       "Recovery code di lunghezza errata: attesi 27 caratteri (payload+checksum), trovati 26"},
      {"one extra", zero_code + "0",
       "Recovery code di lunghezza errata: attesi 27 caratteri (payload+checksum), trovati 28"},
      {"non-breaking space counts", head_then_zeros("\xc2\xa0", 26),
       "Simbolo Crockford non valido nel recovery code: '\\xa0'"},
      {"form feed counts", head_then_zeros("\f", 26),
       "Simbolo Crockford non valido nel recovery code: '\\x0c'"},
      {"sharp s upper-cases to two", head_then_zeros("\xc3\x9f", 26),
       "Recovery code di lunghezza errata: attesi 27 caratteri (payload+checksum), trovati 28"},
      {"quote", head_then_zeros("'", 26), "Simbolo Crockford non valido nel recovery code: \"'\""},
      {"backslash", head_then_zeros("\\", 26), "Simbolo Crockford non valido nel recovery code: '\\\\'"},
      {"check symbol in payload", head_then_zeros("*", 26),
       "Simbolo Crockford non valido nel recovery code: '*'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { normalize_recovery_code(c.input); }), c.message);
  }
  // Both functions check the payload length themselves, as they can be called without normalising
  // first.
  EXPECT_EQ(error_of([&] { decode_recovery_payload("0000"); }), "Payload recovery code: attesi 26 simboli");
  EXPECT_EQ(error_of([&] { format_recovery_code("0000"); }), "Payload recovery code: attesi 26 simboli");
}

// The position decides: * is refused inside the payload but has value 32 as a check symbol, so
// normalising must keep such punctuation and not drop it as a separator.
TEST(RecoveryCode, ExtraCheckSymbolsAreValidInTheCheckPosition) {
  std::string payload = encode_recovery_payload(std::string(16, '\xff'));
  EXPECT_EQ(normalize_recovery_code(format_recovery_code(payload)), payload);  // check symbol '*'
}

}  // namespace
}  // namespace vokmar::security::kdf
