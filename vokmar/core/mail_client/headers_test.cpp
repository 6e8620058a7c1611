// Header decoding against the table written by tests/data/mail_client/make_oracle.py (python3's
// email package as the oracle; "override" where this system reads a value differently on purpose).
#include "vokmar/core/mail_client/headers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/json.hpp>

namespace vokmar::core::mail_client {
namespace {

namespace json = boost::json;

// A missing file reads as empty text, which json::parse rejects by throwing, so the test fails
// instead of running without cases.
json::value load(const std::string& name) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/mail_client/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str());
}

// Takes two digits per byte, so "E8" becomes the byte 232; an odd last digit is ignored. This lets
// the table carry bytes that are not valid UTF-8.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// A pair becomes a two-element array, name first, to match the table's form.
json::value as_json(const std::pair<std::string, std::string>& p) { return json::array{json::string(p.first), json::string(p.second)}; }
json::value as_json(const std::vector<std::string>& v) {
  json::array a;
  for (const auto& s : v) a.emplace_back(json::string(s));
  return a;
}

TEST(MailClientHeaders, MatchTheOracleTable) {
  const json::array cases = load("headers.json").as_array();
  // Without this check a cut-down or empty table would pass, because the loop below would have
  // little or nothing to compare.
  ASSERT_GT(cases.size(), 40u);
  for (const json::value& c : cases) {
    const json::object& row = c.as_object();
    const std::string kind(row.at("kind").as_string());
    const std::string input = row.contains("hex") ? from_hex(row.at("hex").as_string())
                                                  : std::string(row.at("input").as_string());
    // An override takes precedence over the python result in the same row.
    const json::value& expected = row.contains("override") ? row.at("override") : row.at("python");
    // Stays null for a kind that none of the branches knows, so such a row fails against an
    // expected string or array.
    json::value got;
    if (kind == "decode") got = json::string(decode_mime_header(input));
    if (kind == "address") got = as_json(parse_address(input));
    if (kind == "list") got = as_json(parse_address_list(input));
    if (kind == "date") got = json::string(parse_date_iso(input));
    EXPECT_EQ(got, expected) << kind << " of " << json::serialize(json::string(input));
  }
}

TEST(MailClientHeaders, AbsentValuesGiveEmptyResults) {
  EXPECT_EQ(decode_mime_header(std::nullopt), "");
  EXPECT_EQ(parse_address(std::nullopt), (std::pair<std::string, std::string>{}));
  EXPECT_TRUE(parse_address_list(std::nullopt).empty());
  EXPECT_EQ(parse_date_iso(std::nullopt), "");
}

TEST(MailClientHeaders, NamesAreDecodedAfterTheSplit) {
  // The decoded name holds a comma and angle brackets that would split the mailbox.
  const auto [name, addr] = parse_address("=?utf-8?q?A=2C_B_=3Cx=40y=3E?= <real@example.it>");
  // In the word, =2C is the comma, _ a blank, =3C and =3E the angle brackets and =40 the at sign.
  EXPECT_EQ(name, "A, B <x@y>");
  EXPECT_EQ(addr, "real@example.it");
}

}  // namespace
}  // namespace vokmar::core::mail_client
