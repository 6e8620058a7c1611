/*
 * The validator is checked in three ways: against a fixture of reference answers, against named
 * cases for limits and normalisation, and from several threads at once. An empty optional stands
 * for a refused address throughout, so acceptance and the exact normalised text are checked
 * together.
 */
#include "vokmar/core/ingestion/email_validation.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vokmar::core::ingestion {
namespace {

// If the file cannot be opened the buffer stays empty and parsing throws, so a missing fixture
// fails the test instead of passing unnoticed.
boost::json::value read_fixture(const std::string& name) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/email_validation/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return boost::json::parse(buffer.str());
}

// The inputs and answers of Debian's python3-email-validator where it and our rules agree.
TEST(ValidateEmailAddress, AgreesWithPythonReference) {
  const auto cases = read_fixture("expected.json").as_array();
  // Guards against a nearly empty fixture, with which the loop would pass while checking next to
  // nothing.
  ASSERT_GT(cases.size(), 100u);
  for (const auto& c : cases) {
    const std::string input(c.at("input").as_string());
    const auto& expected = c.at("expected");
    SCOPED_TRACE(input);
    const auto got = validate_email_address(input);
    // A JSON null marks an address that must be refused; otherwise the value is the normalised
    // address.
    if (expected.is_null()) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, std::string(expected.as_string()));
    }
  }
}

struct Case {
  const char* name;
  std::string input;
  std::optional<std::string> expected;
};

class ValidateEmailAddressRules : public testing::TestWithParam<Case> {};

TEST_P(ValidateEmailAddressRules, Normalises) {
  EXPECT_EQ(validate_email_address(GetParam().input), GetParam().expected);
}

// A domain label of this length is refused, but a local part of this length is accepted.
const std::string k64(64, 'a');

// The length cases sit on either side of the cap: "@example.com" takes 12 octets, so 242 more
// reach exactly 254 and 243 exceed it. The case with the NUL byte passes its length, 18,
// explicitly, since a plain literal would end at that byte.
INSTANTIATE_TEST_SUITE_P(
    , ValidateEmailAddressRules,
    testing::Values(
        // The local part has no length limit of its own: only the whole address is capped.
        Case{"LongLocalPart", std::string(100, 'x') + "@example.com", std::string(100, 'x') + "@example.com"},
        Case{"LocalPartFillsAddress", std::string(242, 'x') + "@example.com",
             std::string(242, 'x') + "@example.com"},
        Case{"AddressOver254Octets", std::string(243, 'x') + "@example.com", std::nullopt},
        // Unsafe characters are refused in the domain too, even where the mapping would drop them.
        Case{"ZeroWidthSpaceInDomain", "mario@exa\u200bmple.com", std::nullopt},
        Case{"SoftHyphenInDomain", "mario@exa\u00admple.com", std::nullopt},
        Case{"ByteOrderMarkInLocalPart", "ma\ufeffrio@example.com", std::nullopt},
        // A non-ASCII local part with the ASCII form of the domain must still fit 254 octets:
        // 31 labels "xn--tda" make a 250-character domain.
        Case{"AsciiDomainFormTooLong",
             "\u00e0\u00e0\u00e0\u00e0\u00e0@" +
                 [] {
                   // The local part takes 10 octets in UTF-8, so with the at-sign and the
                   // 250-character ASCII domain the total is 261, over 254. As typed, the address
                   // is only 106 octets, and the domain alone is within its own limit of 253, so
                   // it is the combined check that refuses it.
                   std::string d;
                   for (int i = 0; i < 31; ++i) d += "\u00fc.";
                   return d + "it";
                 }(),
             std::nullopt},
        Case{"InvalidUtf8", "ma\xffrio@example.com", std::nullopt},
        Case{"NulByte", std::string("ma\0rio@example.com", 18), std::nullopt},
        Case{"OnlyWhiteSpace", "\u2028\u3000", std::nullopt},
        Case{"TrailingNewlineStripped", "Info@Azienda.IT\r\n", "info@azienda.it"},
        Case{"SharpSLowerCaseKept", "STRASSE@stra\u00dfe.de", "strasse@stra\u00dfe.de"},
        Case{"DomainCompositionNormalised", "mario@e\u0301cole.fr", "mario@\u00e9cole.fr"},
        Case{"LocalCompositionNormalised", "e\u0301mile@example.fr", "\u00e9mile@example.fr"},
        Case{"UpperCaseALabel", "mario@XN--BCHER-KVA.de", "mario@b\u00fccher.de"},
        Case{"SpecialUseUnderSubdomain", "mario@a.b.onion", std::nullopt},
        Case{"SpecialUseInTheMiddleIsFine", "mario@test.local.it", "mario@test.local.it"},
        Case{"DomainLabel63", "mario@" + std::string(63, 'd') + ".it",
             "mario@" + std::string(63, 'd') + ".it"},
        Case{"DomainLabel64", "mario@" + std::string(64, 'd') + ".it", std::nullopt},
        Case{"LocalPartOf64", k64 + "@example.com", k64 + "@example.com"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Both halves of the address are non-ASCII, so each call goes through the shared normaliser as
// well as the IDNA conversion, and the threads may meet at the normaliser's first use.
TEST(ValidateEmailAddress, SameAnswerFromManyThreads) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed. The elements are separate ints;
  // a vector of bool could pack several into one byte and make the writes collide.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 200; ++i) {
        if (validate_email_address("J\u00f6rg@B\u00dcCHER.de") == "j\u00f6rg@b\u00fccher.de") ++good[t];
      }
    });
  }
  // Joining comes before reading the counts, so every write has finished by then.
  for (auto& th : threads) th.join();
  for (int g : good) EXPECT_EQ(g, 200);
}

}  // namespace
}  // namespace vokmar::core::ingestion
